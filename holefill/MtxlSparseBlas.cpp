// CSR matrix-vector products of the sparse-matrix layer.
#include <cstddef>

#include "holefill/MtxlBackend.h"

namespace Vornmesh::mtxl {
namespace {

// Which stored entries a descriptor uses and how the diagonal is treated.
struct EntryFilter {
    char kind = 'G';
    bool upper = true;
    bool unitDiagonal = false;

    bool Uses(int row, int col) const {
        switch (kind) {
        case 'G': return true;
        case 'D': return row == col && !unitDiagonal;
        case 'A': return upper ? col > row : col < row;
        default:  // S, H, T
            if (row == col) return !unitDiagonal;
            return upper ? col > row : col < row;
        }
    }
};

// The row pointers of every row must describe a valid range and every column
// index in it must name a column of the matrix. Lengths of val/indx are not
// known here; the caller vouches for the positions the row pointers name.
bool ValidRows(int rows, int cols, const int* begin, const int* end, const int* indx) {
    for (int i = 0; i < rows; ++i) {
        if (begin[i] < 1 || end[i] < begin[i]) return false;
        for (std::ptrdiff_t p = std::ptrdiff_t(begin[i]) - 1; p < std::ptrdiff_t(end[i]) - 1; ++p)
            if (indx[p] < 1 || indx[p] > cols) return false;
    }
    return true;
}

}  // namespace

int SparseMultiply(const char* transa, const int* m, const int* k, const double* alpha,
                   const char* matdescra, const double* val, const int* indx, const int* pntrb,
                   const int* pntre, const double* x, const double* beta, double* y) {
    if (!transa || !m || !k || !alpha || !matdescra || !val || !indx || !pntrb || !pntre || !x ||
        !beta || !y)
        return -1;
    const char t = transa[0];
    if (t != 'N' && t != 'T') return -1;
    const int rows = *m, cols = *k;
    if (rows < 1 || cols < 1) return -1;

    EntryFilter f;
    f.kind = matdescra[0];
    switch (f.kind) {
    case 'G': break;
    case 'S': case 'H': case 'T': case 'A': case 'D':
        // These kinds mirror or pick entries across the diagonal.
        if (rows != cols) return -1;
        break;
    default: return -1;
    }
    if (f.kind == 'S' || f.kind == 'H' || f.kind == 'T' || f.kind == 'A') {
        if (matdescra[1] != 'U' && matdescra[1] != 'L') return -1;
        f.upper = matdescra[1] == 'U';
    }
    if (f.kind == 'S' || f.kind == 'H' || f.kind == 'T' || f.kind == 'D') {
        if (matdescra[2] != 'N' && matdescra[2] != 'U') return -1;
        f.unitDiagonal = matdescra[2] == 'U';
    }
    if (!ValidRows(rows, cols, pntrb, pntre, indx)) return -1;

    const bool trans = t == 'T';
    const int outLen = trans ? cols : rows;
    const double al = *alpha, be = *beta;

    // General, not transposed: one gather per row, y read only when beta != 0.
    if (f.kind == 'G' && !trans) {
        for (int i = 0; i < rows; ++i) {
            double s = 0.0;
            for (std::ptrdiff_t p = std::ptrdiff_t(pntrb[i]) - 1; p < std::ptrdiff_t(pntre[i]) - 1; ++p)
                s += val[p] * x[indx[p] - 1];
            y[i] = be == 0.0 ? al * s : al * s + be * y[i];
        }
        return 0;
    }

    for (int i = 0; i < outLen; ++i) y[i] = be == 0.0 ? 0.0 : be * y[i];
    if (al == 0.0) return 0;

    // Antisymmetric: A = B - B^T for the stored strict triangle B, and A^T = -A.
    const double skewSign = trans ? -1.0 : 1.0;
    for (int i = 0; i < rows; ++i) {
        for (std::ptrdiff_t p = std::ptrdiff_t(pntrb[i]) - 1; p < std::ptrdiff_t(pntre[i]) - 1; ++p) {
            const int j = indx[p] - 1;
            if (!f.Uses(i, j)) continue;
            const double v = al * val[p];
            switch (f.kind) {
            case 'G':  // transposed
                y[j] += v * x[i];
                break;
            case 'S': case 'H':
                y[i] += v * x[j];
                if (i != j) y[j] += v * x[i];
                break;
            case 'T':
                if (trans) y[j] += v * x[i];
                else y[i] += v * x[j];
                break;
            case 'A':
                y[i] += skewSign * v * x[j];
                y[j] -= skewSign * v * x[i];
                break;
            case 'D':
                y[i] += v * x[i];
                break;
            }
        }
    }
    if (f.unitDiagonal)
        for (int i = 0; i < rows; ++i) y[i] += al * x[i];
    return 0;
}

int SymmetricMultiply(const char* uplo, const int* m, const double* a, const int* ia,
                      const int* ja, const double* x, double* y) {
    if (!uplo || !m || !a || !ia || !ja || !x || !y) return -1;
    if (uplo[0] != 'U' && uplo[0] != 'L') return -1;
    const int n = *m;
    if (n < 1) return -1;
    if (!ValidRows(n, n, ia, ia + 1, ja)) return -1;

    EntryFilter f;
    f.kind = 'S';
    f.upper = uplo[0] == 'U';
    for (int i = 0; i < n; ++i) y[i] = 0.0;
    for (int i = 0; i < n; ++i) {
        for (std::ptrdiff_t p = std::ptrdiff_t(ia[i]) - 1; p < std::ptrdiff_t(ia[i + 1]) - 1; ++p) {
            const int j = ja[p] - 1;
            if (!f.Uses(i, j)) continue;
            y[i] += a[p] * x[j];
            if (i != j) y[j] += a[p] * x[i];
        }
    }
    return 0;
}

}  // namespace Vornmesh::mtxl
