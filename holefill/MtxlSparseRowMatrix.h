// Sparse matrix assembled row by row (entries may arrive in any order) and cut
// into one-based CSR blocks for the sparse-matrix layer.
#pragma once

#include <map>
#include <vector>

namespace Vornmesh {

struct SparseRowMatrix {
    SparseRowMatrix() = default;
    explicit SparseRowMatrix(int rowCount) : N(rowCount < 0 ? 0 : rowCount), rows(std::size_t(N)) {}

    int N = 0;                                // row count
    std::vector<std::map<int, double>> rows;  // per row: column -> value
};

// Rows r0 ... r0+nr-1 and columns c0 ... c0+nc-1 of m as one-based CSR:
// values, column indices (1 for column c0) and row pointers (one entry more
// than rows emitted). Rows outside the matrix are not emitted. The outputs are
// emptied first. Throws std::bad_alloc when memory runs out.
void ExtractCSRBlock(const SparseRowMatrix& m, int r0, int c0, int nr, int nc,
                     std::vector<double>& values, std::vector<int>& columns,
                     std::vector<int>& rowPointers);

}  // namespace Vornmesh
