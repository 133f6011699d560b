/*
 * Copies a rectangular window of a row-map matrix into one-based CSR arrays. Each row in range is
 * scanned in column order from c0 up to the window's end. A row pointer is pushed before every
 * emitted row, and one closing pointer follows the last.
 */
#include "holefill/MtxlSparseRowMatrix.h"

#include <algorithm>
#include <cstdint>

namespace Vornmesh {

void ExtractCSRBlock(const SparseRowMatrix& m, int r0, int c0, int nr, int nc,
                     std::vector<double>& values, std::vector<int>& columns,
                     std::vector<int>& rowPointers) {
    values.clear();
    columns.clear();
    rowPointers.clear();
    // 64-bit bounds: r0 + nr and c0 + nc must not wrap.
    const std::int64_t rowCount = std::min<std::int64_t>(m.N, std::int64_t(m.rows.size()));
    const std::int64_t rowEnd = std::min<std::int64_t>(std::int64_t(r0) + std::max(nr, 0), rowCount);
    const std::int64_t colEnd = std::int64_t(c0) + std::max(nc, 0);
    for (std::int64_t r = std::max<std::int64_t>(r0, 0); r < rowEnd; ++r) {
        rowPointers.push_back(int(values.size()) + 1);
        const std::map<int, double>& row = m.rows[std::size_t(r)];
        for (auto it = row.lower_bound(c0); it != row.end() && it->first < colEnd; ++it) {
            // Column indices are relative to c0 and one-based: column 7 with c0 = 5 is written as
            // 3.
            columns.push_back(int(it->first - std::int64_t(c0) + 1));
            values.push_back(it->second);
        }
    }
    rowPointers.push_back(int(values.size()) + 1);
}

}  // namespace Vornmesh
