// The sparse-matrix layer: CSR products against dense arithmetic, the direct
// solver's phases, its failure paths and the exported symbols.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "holefill/MtxlSparseRowMatrix.h"
#include "holefill/mtxl.h"

using Vornmesh::ExtractCSRBlock;
using Vornmesh::SparseRowMatrix;

namespace {

using Dense = std::vector<std::vector<double>>;

// One-based three-array CSR of the non-zero entries of a dense matrix.
struct Csr {
    std::vector<double> val;
    std::vector<int> col;
    std::vector<int> row;  // rows + 1 entries
};

// Builds one-based three-array CSR row by row. Exact zeros are dropped, columns get j + 1, and
// after each row, row[] gains the position one past its last stored entry. For kSquare row 0 (4,
// -1, 0, 2.5, 0) that gives val 4, -1, 2.5, col 1, 2, 4 and row 1, 4. An empty matrix yields row =
// {1}.
Csr ToCsr(const Dense& d) {
    Csr c;
    // The first row begins at position 1, so row[i + 1] - row[i] is the entry count of row i and
    // the last element is nnz + 1.
    c.row.push_back(1);
    for (const auto& r : d) {
        for (std::size_t j = 0; j < r.size(); ++j)
            if (r[j] != 0.0) {
                c.val.push_back(r[j]);
                c.col.push_back(int(j) + 1);
            }
        c.row.push_back(int(c.val.size()) + 1);
    }
    return c;
}

// Reads d[0] for the column count, so d must hold at least one row, and every row must be as long
// as the first.
Dense Transpose(const Dense& d) {
    Dense t(d[0].size(), std::vector<double>(d.size(), 0.0));
    for (std::size_t i = 0; i < d.size(); ++i)
        for (std::size_t j = 0; j < d[i].size(); ++j) t[j][i] = d[i][j];
    return t;
}

// The matrix a descriptor makes of the stored entries, written out by its
// mathematical definition.
Dense EffectiveMatrix(const Dense& stored, int kind, int lower, int unit) {
    // Kind codes are 0 general, 1 and 2 symmetric, 3 triangular and 4 antisymmetric. Any other
    // kind, such as 5, matches no case and keeps only the diagonal, which is how the diagonal
    // descriptor is modelled. lower picks the part strictly below the diagonal, otherwise strictly
    // above.
    const std::size_t n = stored.size();
    if (kind == 0) return stored;
    Dense e(n, std::vector<double>(n, 0.0));
    // Strict triangles only: the diagonal is set after the column loop, so i == j is never in
    // either triangle.
    auto inTriangle = [&](std::size_t i, std::size_t j) { return lower ? j < i : j > i; };
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            // Entries of the other triangle are read but never copied. For kind 1 with lower 0,
            // kSquare's 0.5 at (1, 0) is discarded, and (1, 0) receives the mirrored -1 from (0,
            // 1) at i = 0.
            const double v = stored[i][j];
            switch (kind) {
            case 1: case 2:  // symmetric: the triangle and its mirror
                if (inTriangle(i, j)) e[i][j] = e[j][i] = v;
                break;
            case 3:  // triangular
                if (inTriangle(i, j)) e[i][j] = v;
                break;
            case 4:  // antisymmetric
                if (inTriangle(i, j)) {
                    e[i][j] = v;
                    e[j][i] = -v;
                }
                break;
            }
        }
        // kind 4 has a zero diagonal; every other kind takes it as stored or unit
        if (kind != 4) e[i][i] = unit ? 1.0 : stored[i][i];
    }
    return e;
}

// Plain dense a·x. It walks x.size() columns of each row, so every row of a must be at least that
// long, and the result has one entry per row of a.
std::vector<double> DenseProduct(const Dense& a, const std::vector<double>& x) {
    std::vector<double> y(a.size(), 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < x.size(); ++j) y[i] += a[i][j] * x[j];
    return y;
}

// Mixed relative and absolute check: entry i may differ by tol · (1 + |want[i]|), so tol 0 demands
// exact equality. The ASSERT on sizes only returns from this helper, so the calling test goes on
// after a size mismatch.
void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], tol * (1.0 + std::fabs(want[i]))) << what << " entry " << i;
}

// Unsymmetric, with zeros on both sides of the diagonal and none on it. Every choice of triangle,
// mirror, sign and unit diagonal therefore gives a different effective matrix. All kinds read this
// full storage and must ignore the parts they do not use.
const Dense kSquare = {
    {4.0, -1.0, 0.0, 2.5, 0.0},
    {0.5, 3.0, -2.0, 0.0, 1.0},
    {0.0, 7.0, -6.0, 1.5, 0.0},
    {-3.0, 0.0, 0.25, 2.0, -1.0},
    {1.0, 0.0, 0.0, 8.0, 5.0},
};

// --- mtxlcsrmv ---------------------------------------------------------------

TEST(MtxlCsrmv, EveryDescriptorMatchesDenseProduct) {
    const Csr c = ToCsr(kSquare);
    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0, -1.5};
    const std::vector<double> y0 = {0.25, -1.0, 2.0, 4.0, -3.0};
    const double alpha = 1.5, beta = -0.5;
    // Six kinds × two triangle codes × two diagonal codes × two transpose flags make 48 calls,
    // each checked against the dense reference y = alpha · op(E) · x + beta · y0.
    for (int kind = 0; kind <= 5; ++kind)
        for (int lower = 0; lower <= 1; ++lower)
            for (int unit = 0; unit <= 1; ++unit)
                for (int trans = 0; trans <= 1; ++trans) {
                    const int descr[3] = {kind, lower, unit};
                    // Codes a kind does not read count as 0 (general) by definition.
                    const int usedLower = (kind >= 1 && kind <= 4) ? lower : 0;
                    const int usedUnit = (kind != 0 && kind != 4) ? unit : 0;
                    // The reference matrix is built from the stored kSquare with the normalised
                    // codes and transposed when trans is 1. beta · y0 uses the untouched start
                    // vector because y is a fresh copy on each pass.
                    Dense e = EffectiveMatrix(kSquare, kind, usedLower, usedUnit);
                    if (trans) e = Transpose(e);
                    std::vector<double> want = DenseProduct(e, x);
                    for (std::size_t i = 0; i < want.size(); ++i) want[i] = alpha * want[i] + beta * y0[i];
                    std::vector<double> y = y0;
                    // Passing row and row + 1 as the begin and end arrays turns three-array CSR
                    // into the four-array form that mtxlcsrmv reads: row i spans pntrb[i] to
                    // pntre[i] - 1.
                    ASSERT_EQ(mtxlcsrmv(trans, 5, 5, alpha, descr, c.val.data(), c.col.data(), c.row.data(),
                                        c.row.data() + 1, x.data(), beta, y.data()),
                              0);
                    ExpectNear(y, want, 1e-14,
                               "kind " + std::to_string(kind) + " lower " + std::to_string(lower) + " unit " +
                                   std::to_string(unit) + " trans " + std::to_string(trans));
                }
}

TEST(MtxlCsrmv, RectangularGeneralBothWays) {
    // A x = (1·1 + 2·3, -3·2) = (7, -6). Then 2 Aᵀ(2, -1) = 2 · (2, 3, 4) = (4, 6, 8), and adding
    // the ones already in yt gives (5, 7, 9). Small integers keep both products exact, hence
    // tolerance 0.
    const Dense a = {{1.0, 0.0, 2.0}, {0.0, -3.0, 0.0}};  // 2 x 3
    const Csr c = ToCsr(a);
    const int descr[3] = {0, 0, 0};
    std::vector<double> y(2, 0.0);
    const std::vector<double> x3 = {1.0, 2.0, 3.0};
    ASSERT_EQ(mtxlcsrmv(0, 2, 3, 1.0, descr, c.val.data(), c.col.data(), c.row.data(), c.row.data() + 1,
                        x3.data(), 0.0, y.data()),
              0);
    ExpectNear(y, {7.0, -6.0}, 0, "A x");
    // With trans 1 the result has k = 3 entries and x has m = 2, the reverse of the plain product.
    std::vector<double> yt(3, 1.0);
    const std::vector<double> x2 = {2.0, -1.0};
    ASSERT_EQ(mtxlcsrmv(1, 2, 3, 2.0, descr, c.val.data(), c.col.data(), c.row.data(), c.row.data() + 1,
                        x2.data(), 1.0, yt.data()),
              0);
    ExpectNear(yt, {5.0, 7.0, 9.0}, 0, "2 A^T x + y");
}

TEST(MtxlCsrmv, FourArrayRowsInAnyOrderOfStorage) {
    // Row 1 is stored before row 0, and a gap separates them.
    const double val[] = {5.0, 6.0, -99.0, 1.0, 2.0};
    const int indx[] = {1, 2, 1, 2, 3};
    // Row 0 uses positions 4 and 5 (values 1 and 2 at columns 2 and 3): 1·10 + 2·100 = 210. Row 1
    // uses positions 1 and 2 (values 5 and 6 at columns 1 and 2): 5·1 + 6·10 = 65. Position 3, the
    // -99, lies in no row's span; reading it would change either sum.
    const int pntrb[] = {4, 1};
    const int pntre[] = {6, 3};
    const int descr[3] = {0, 0, 0};
    const double x[] = {1.0, 10.0, 100.0};
    double y[2];
    ASSERT_EQ(mtxlcsrmv(0, 2, 3, 1.0, descr, val, indx, pntrb, pntre, x, 0.0, y), 0);
    EXPECT_EQ(y[0], 210.0);
    EXPECT_EQ(y[1], 65.0);
}

TEST(MtxlCsrmv, BetaZeroDoesNotReadY) {
    const Csr c = ToCsr(kSquare);
    const std::vector<double> x(5, 1.0);
    for (int kind : {0, 1}) {
        for (int trans : {0, 1}) {
            const int descr[3] = {kind, 0, 0};
            // NaN times 0 is NaN, so finite results after beta = 0 show y was assigned rather than
            // scaled and added. This is checked for the general and the symmetric path in both
            // directions.
            std::vector<double> y(5, std::numeric_limits<double>::quiet_NaN());
            ASSERT_EQ(mtxlcsrmv(trans, 5, 5, 1.0, descr, c.val.data(), c.col.data(), c.row.data(),
                                c.row.data() + 1, x.data(), 0.0, y.data()),
                      0);
            for (double v : y) EXPECT_TRUE(std::isfinite(v)) << "kind " << kind << " trans " << trans;
        }
    }
}

TEST(MtxlCsrmv, InvalidArgumentsTouchNothing) {
    const Csr c = ToCsr(kSquare);
    const std::vector<double> x(5, 1.0);
    struct Case {
        const char* what;
        int trans, m, k;
        int descr[3];
        int nullArg;  // 0 none, 1 val, 2 descr, 3 indx, 4 pntrb, 5 pntre, 6 x, 7 y
        int expect;
    };
    // Every refused call returns -1. The last three succeed because their out-of-range codes sit
    // in descriptor slots that the kind does not read, the same rule the dense reference applies.
    const Case cases[] = {
        {"trans 2", 2, 5, 5, {0, 0, 0}, 0, -1},
        {"trans -1", -1, 5, 5, {0, 0, 0}, 0, -1},
        {"m 0", 0, 0, 5, {0, 0, 0}, 0, -1},
        {"k 0", 0, 5, 0, {0, 0, 0}, 0, -1},
        {"null val", 0, 5, 5, {0, 0, 0}, 1, -1},
        {"null descr", 0, 5, 5, {0, 0, 0}, 2, -1},
        {"null indx", 0, 5, 5, {0, 0, 0}, 3, -1},
        {"null pntrb", 0, 5, 5, {0, 0, 0}, 4, -1},
        {"null pntre", 0, 5, 5, {0, 0, 0}, 5, -1},
        {"null x", 0, 5, 5, {0, 0, 0}, 6, -1},
        {"null y", 0, 5, 5, {0, 0, 0}, 7, -1},
        {"kind 6", 0, 5, 5, {6, 0, 0}, 0, -1},
        {"kind -1", 0, 5, 5, {-1, 0, 0}, 0, -1},
        {"symmetric triangle 2", 0, 5, 5, {1, 2, 0}, 0, -1},
        {"triangular diagonal 2", 0, 5, 5, {3, 0, 2}, 0, -1},
        {"diagonal diagonal -1", 0, 5, 5, {5, 0, -1}, 0, -1},
        {"antisymmetric triangle 3", 0, 5, 5, {4, 3, 0}, 0, -1},
        {"symmetric but not square", 0, 4, 5, {1, 0, 0}, 0, -1},
        // Codes a kind does not read are not examined.
        {"general ignores codes 1 and 2", 0, 5, 5, {0, 7, -7}, 0, 0},
        {"antisymmetric ignores code 2", 0, 5, 5, {4, 1, 9}, 0, 0},
        {"diagonal ignores code 1", 0, 5, 5, {5, 9, 1}, 0, 0},
    };
    for (const Case& t : cases) {
        // Filled with 42 so that any write made before a refusal shows up; values are not checked
        // for the success cases.
        std::vector<double> y(5, 42.0);
        // nullArg picks the one pointer replaced by nullptr. The others stay valid, so a refusal
        // can only come from that argument.
        const int* descr = t.nullArg == 2 ? nullptr : t.descr;
        const int st = mtxlcsrmv(t.trans, t.m, t.k, 1.0, descr, t.nullArg == 1 ? nullptr : c.val.data(),
                                 t.nullArg == 3 ? nullptr : c.col.data(), t.nullArg == 4 ? nullptr : c.row.data(),
                                 t.nullArg == 5 ? nullptr : c.row.data() + 1, t.nullArg == 6 ? nullptr : x.data(),
                                 0.0, t.nullArg == 7 ? nullptr : y.data());
        EXPECT_EQ(st, t.expect) << t.what;
        if (t.expect != 0) {
            for (double v : y) EXPECT_EQ(v, 42.0) << t.what;
        }
    }
}

TEST(MtxlCsrmv, IndicesOutsideTheArraysAreRefused) {
    // 2 x 3 matrix; each case breaks one index.
    struct Case {
        const char* what;
        std::vector<int> indx, pntrb, pntre;
    };
    // The valid form of this 2 × 3 matrix would be indx {1, 2}, pntrb {1, 2}, pntre {2, 3}: entry
    // 1 in row 0 at column 1 and entry 2 in row 1 at column 2. Column k + 1 is 4, a row start of 0
    // lies before the one-based first position, and pntre 1 against pntrb 2 gives a negative span.
    const Case cases[] = {
        {"column 0", {1, 0}, {1, 2}, {2, 3}},
        {"column k + 1", {1, 4}, {1, 2}, {2, 3}},
        {"negative column", {-5, 1}, {1, 2}, {2, 3}},
        {"row start 0", {1, 2}, {0, 2}, {2, 3}},
        {"row end before start", {1, 2}, {2, 2}, {1, 3}},
    };
    const double val[] = {1.0, 2.0};
    const double x[] = {1.0, 1.0, 1.0};
    const int descr[3] = {0, 0, 0};
    for (const Case& t : cases)
        for (int trans : {0, 1}) {
            // Three entries because trans 1 writes k = 3 results; only the first two are checked
            // for staying at 7.
            double y[3] = {7.0, 7.0, 7.0};
            EXPECT_EQ(mtxlcsrmv(trans, 2, 3, 1.0, descr, val, t.indx.data(), t.pntrb.data(), t.pntre.data(), x,
                                0.0, y),
                      -1)
                << t.what << " trans " << trans;
            EXPECT_EQ(y[0], 7.0) << t.what;
            EXPECT_EQ(y[1], 7.0) << t.what;
        }
}

// --- mtxlcsrsymv -------------------------------------------------------------

TEST(MtxlCsrsymv, EitherTriangleMatchesDenseProduct) {
    const std::vector<double> x = {1.0, -2.0, 0.5, 3.0, -1.5};
    for (int uplo : {0, 1}) {
        // The full stored matrix: entries of the other triangle must be ignored.
        const Csr c = ToCsr(kSquare);
        std::vector<double> y(5, 123.0);
        // mtxlcsrsymv takes the row pointers before the columns, the reverse of mtxlcsrmv, and has
        // no alpha or beta. y starts at 123 yet must equal the plain product, so it is
        // overwritten.
        ASSERT_EQ(mtxlcsrsymv(uplo, 5, c.val.data(), c.row.data(), c.col.data(), x.data(), y.data()), 0);
        // The reference is kind 1 with unit 0: the chosen strict triangle mirrored, plus kSquare's
        // own diagonal. uplo 0 reads the upper triangle and uplo 1 the lower.
        ExpectNear(y, DenseProduct(EffectiveMatrix(kSquare, 1, uplo, 0), x), 1e-14, "uplo " + std::to_string(uplo));
    }
}

TEST(MtxlCsrsymv, InvalidArgumentsAndIndices) {
    const Csr c = ToCsr(kSquare);
    const std::vector<double> x(5, 1.0);
    std::vector<double> y(5, 9.0);
    // Refusals in order: uplo 2, n 0, then each of the five pointers set to null.
    EXPECT_EQ(mtxlcsrsymv(2, 5, c.val.data(), c.row.data(), c.col.data(), x.data(), y.data()), -1);
    EXPECT_EQ(mtxlcsrsymv(0, 0, c.val.data(), c.row.data(), c.col.data(), x.data(), y.data()), -1);
    EXPECT_EQ(mtxlcsrsymv(0, 5, nullptr, c.row.data(), c.col.data(), x.data(), y.data()), -1);
    EXPECT_EQ(mtxlcsrsymv(0, 5, c.val.data(), nullptr, c.col.data(), x.data(), y.data()), -1);
    EXPECT_EQ(mtxlcsrsymv(0, 5, c.val.data(), c.row.data(), nullptr, x.data(), y.data()), -1);
    EXPECT_EQ(mtxlcsrsymv(0, 5, c.val.data(), c.row.data(), c.col.data(), nullptr, y.data()), -1);
    EXPECT_EQ(mtxlcsrsymv(0, 5, c.val.data(), c.row.data(), c.col.data(), x.data(), nullptr), -1);
    // Column 6 exceeds n = 5 on the last stored entry.
    std::vector<int> badCol = c.col;
    badCol.back() = 6;
    EXPECT_EQ(mtxlcsrsymv(0, 5, c.val.data(), c.row.data(), badCol.data(), x.data(), y.data()), -1);
    // Row 1 now ends one before it starts. This is checked with uplo 1, so the lower-triangle path
    // must also validate row spans.
    std::vector<int> badRow = c.row;
    badRow[2] = badRow[1] - 1;
    EXPECT_EQ(mtxlcsrsymv(1, 5, c.val.data(), badRow.data(), c.col.data(), x.data(), y.data()), -1);
    // None of the refused calls wrote to y.
    for (double v : y) EXPECT_EQ(v, 9.0);
}

// --- the direct solver -------------------------------------------------------

// The umbrella operator of a grid graph squared, as fairing builds it: rows of
// the free vertices, the fixed ones (two outer rings) moved to the right side.
struct FairSystem {
    // freeCount sizes the free × free block A; fixedCount is the column range of the free × fixed
    // block B. Both blocks are one-based CSR produced by ExtractCSRBlock.
    int freeCount = 0, fixedCount = 0;
    std::vector<double> aVal, bVal;
    std::vector<int> aCol, aRow, bCol, bRow;
    std::vector<double> fixedCoords;  // x block, y block, z block
};

// Numbers the fixed vertices 0 .. fixedCount - 1 first and the free ones after them, so the free
// rows and columns of the squared operator form one contiguous block. For side 12: n = 16, with
// 256 vertices, 144 free and 112 fixed.
FairSystem MakeGridFairing(int side, double (*height)(double, double)) {
    // Two rings because the squared operator reaches two steps. Every vertex within one step of a
    // free one then lies inside the outer ring and has all six neighbours, so each free row is a
    // full stencil.
    const int n = side + 4;  // two fixed rings around side x side free vertices
    auto isFree = [&](int i, int j) { return i >= 2 && j >= 2 && i < n - 2 && j < n - 2; };
    std::vector<int> local(std::size_t(n) * n);
    int fixedCount = 0, freeCount = 0;
    // Two passes in the same grid order assign fixed indices first, then free ones continuing from
    // fixedCount.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!isFree(i, j)) local[i * n + j] = fixedCount++;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (isFree(i, j)) local[i * n + j] = fixedCount + freeCount++;
    const int total = fixedCount + freeCount;
    // Triangulated grid: six neighbours inside, inverse-degree weights.
    std::vector<std::vector<int>> nbr(static_cast<std::size_t>(total));
    // Six directions of a triangulated grid: the four axis steps plus the diagonals (1, 1) and
    // (-1, -1). Outer-ring vertices get fewer neighbours because steps off the grid are skipped.
    const int di[] = {1, -1, 0, 0, 1, -1}, dj[] = {0, 0, 1, -1, 1, -1};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int d = 0; d < 6; ++d) {
                const int a = i + di[d], b = j + dj[d];
                if (a >= 0 && b >= 0 && a < n && b < n) nbr[local[i * n + j]].push_back(local[a * n + b]);
            }
    SparseRowMatrix lap(total);
    for (int v = 0; v < total; ++v) {
        // Umbrella row: -1 on the diagonal and 1 / degree per neighbour, so each row sums to zero,
        // which the planar test relies on.
        lap.rows[v][v] = -1.0;
        for (int u : nbr[v]) lap.rows[v][u] += 1.0 / double(nbr[v].size());
    }
    SparseRowMatrix m(total);
    // Only free rows are formed, m[v][g] = Σ_i lap[v][i] · lap[i][g]. The weights are inverse
    // degrees of the row vertex, so the values are not symmetric, but the pattern is, since the
    // neighbour relation is symmetric.
    for (int v = fixedCount; v < total; ++v)
        for (const auto& [i, lvi] : lap.rows[v])
            for (const auto& [g, lig] : lap.rows[i]) m.rows[v][g] += lvi * lig;
    FairSystem s;
    s.fixedCount = fixedCount;
    s.freeCount = freeCount;
    // B is free rows × fixed columns (0 .. fixedCount - 1) and A is free rows × free columns. Each
    // has its columns renumbered from 1 within the block.
    ExtractCSRBlock(m, fixedCount, 0, freeCount, fixedCount, s.bVal, s.bCol, s.bRow);
    ExtractCSRBlock(m, fixedCount, fixedCount, freeCount, freeCount, s.aVal, s.aCol, s.aRow);
    // Fixed coordinates go in three consecutive blocks of fixedCount: grid row i as x, grid column
    // j as y and height(i, j) as z.
    s.fixedCoords.assign(std::size_t(3) * fixedCount, 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (!isFree(i, j)) {
                const int k = local[i * n + j];
                s.fixedCoords[k] = i;
                s.fixedCoords[fixedCount + k] = j;
                s.fixedCoords[2 * fixedCount + k] = height(i, j);
            }
    return s;
}

// TiltedPlane is affine, so its boundary reproduces exactly in the interior. Bump is not, so it
// gives a curved, non-trivial right-hand side.
double TiltedPlane(double x, double y) { return 0.3 * x - 0.2 * y + 1.0; }
double Bump(double x, double y) { return std::sin(x) * std::cos(0.5 * y); }

// b = -B · fixed for each coordinate, giving three right-hand sides laid out like fixedCoords but
// with freeCount entries each. Because beta is 0, b needs no initial values.
std::vector<double> RightHandSide(const FairSystem& s) {
    std::vector<double> b(std::size_t(3) * s.freeCount);
    const int descr[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(mtxlcsrmv(0, s.freeCount, s.fixedCount, -1.0, descr, s.bVal.data(), s.bCol.data(), s.bRow.data(),
                            s.bRow.data() + 1, s.fixedCoords.data() + std::size_t(c) * s.fixedCount, 0.0,
                            b.data() + std::size_t(c) * s.freeCount),
                  0);
    return b;
}

// Starts from an all-zero handle, which lets the solver tell a fresh handle from one holding state
// (see the hand-set pt case below). It then sets one factor slot, factor 1, the matrix type, the
// order, the CSR arrays and the number of right-hand sides.
mtxlprdsHandle MakeHandle(int mtype, int n, const double* a, const int* ia, const int* ja, int nrhs) {
    mtxlprdsHandle h;
    std::memset(&h, 0, sizeof h);
    h.maxfct = 1;
    h.mnum = 1;
    h.mtype = mtype;
    h.n = n;
    h.a = a;
    h.ia = ia;
    h.ja = ja;
    h.nrhs = nrhs;
    h.iparm[0] = 1;
    h.iparm[1] = 2;
    // Under this iparm[7] the refinement test below expects iparm[6] within 0 .. 2.
    // MatricesThatNeedRowInterchanges sets it to 0 to run without refinement.
    h.iparm[7] = 2;
    h.iparm[9] = 13;
    h.iparm[10] = 1;
    return h;
}

// The fairing matrix has unsymmetric values on a symmetric pattern, hence mtype 1. Its three
// right-hand sides are the x, y and z blocks.
mtxlprdsHandle FairHandle(const FairSystem& s) {
    return MakeHandle(1, s.freeCount, s.aVal.data(), s.aRow.data(), s.aCol.data(), 3);
}

// An all-null pt is the released state. The tests expect it after mtxlprdsM1 and after every
// failing call that releases the handle.
bool PtIsZero(const mtxlprdsHandle& h) {
    for (void* p : h.pt)
        if (p) return false;
    return true;
}

// Largest |A x - b| relative to |b| over all right-hand sides.
double Residual(const FairSystem& s, const std::vector<double>& x, const std::vector<double>& b) {
    const int descr[3] = {0, 0, 0};
    double worst = 0.0, scale = 0.0;
    for (int c = 0; c < 3; ++c) {
        // r starts as coordinate c's block of b, so beta = -1 turns it into A x - b in place.
        std::vector<double> r(b.begin() + std::ptrdiff_t(c) * s.freeCount,
                              b.begin() + std::ptrdiff_t(c + 1) * s.freeCount);
        EXPECT_EQ(mtxlcsrmv(0, s.freeCount, s.freeCount, 1.0, descr, s.aVal.data(), s.aCol.data(), s.aRow.data(),
                            s.aRow.data() + 1, x.data() + std::size_t(c) * s.freeCount, -1.0, r.data()),
                  0);
        for (std::size_t i = 0; i < r.size(); ++i) {
            worst = std::max(worst, std::fabs(r[i]));
            scale = std::max(scale, std::fabs(b[c * s.freeCount + i]));
        }
    }
    // Both maxima run over all three coordinates, giving one relative figure for the whole solve.
    return worst / scale;
}

TEST(MtxlSolver, PhaseSequenceMatchesOneCall) {
    const FairSystem s = MakeGridFairing(12, Bump);
    const std::vector<double> b = RightHandSide(s);

    mtxlprdsHandle one = FairHandle(s);
    std::vector<double> x13(b.size(), 0.0);
    // mtxlprds13 does the whole solve in one call. b needs const_cast because this entry point
    // takes a writable b.
    ASSERT_EQ(mtxlprds13(&one, const_cast<double*>(b.data()), x13.data()), 0);
    EXPECT_EQ(mtxlprdsM1(&one), 0);
    // Releasing after mtxlprds13 zeroes pt, so the one-call path leaves live state until
    // mtxlprdsM1.
    EXPECT_TRUE(PtIsZero(one));
    EXPECT_LT(Residual(s, x13, b), 1e-12);

    mtxlprdsHandle h = FairHandle(s);
    std::vector<double> bb = b;
    ASSERT_EQ(mtxlprds11(&h), 0);
    // After analysis alone the handle already holds solver state.
    EXPECT_FALSE(PtIsZero(h));
    int out = -7;
    // For this unsymmetric type mtxlprds22 reports 0 through out; the symmetric indefinite test
    // shows it counting negative pivots.
    ASSERT_EQ(mtxlprds22(&h, &out), 0);
    EXPECT_EQ(out, 0);
    std::vector<double> x1(b.size(), 0.0), x2(b.size(), 0.0);
    ASSERT_EQ(mtxlprds33(&h, bb.data(), x1.data()), 0);
    // A second solve with the same factor must reproduce the first bit for bit, and both must
    // equal the one-call result exactly, not just within tolerance.
    ASSERT_EQ(mtxlprds33(&h, bb.data(), x2.data()), 0);
    EXPECT_EQ(mtxlprdsM1(&h), 0);
    EXPECT_TRUE(PtIsZero(h));
    EXPECT_EQ(x1, x13);
    EXPECT_EQ(x2, x13);
    EXPECT_EQ(bb, b);  // b is input only unless iparm[5] asks otherwise
}

TEST(MtxlSolver, PlanarBoundaryGivesPlanarSolution) {
    // Rows of the umbrella operator sum to zero, so the distance to the plane
    // of the fixed vertices is the same constant in the solution.
    const FairSystem s = MakeGridFairing(15, TiltedPlane);
    std::vector<double> b = RightHandSide(s);
    mtxlprdsHandle h = FairHandle(s);
    std::vector<double> x(b.size());
    ASSERT_EQ(mtxlprds13(&h, b.data(), x.data()), 0);
    ASSERT_EQ(mtxlprdsM1(&h), 0);
    const int f = s.freeCount;
    // Each free vertex's z must equal the plane at its own solved x and y. The x and y blocks are
    // themselves solutions, not grid positions.
    for (int k = 0; k < f; ++k) EXPECT_NEAR(x[2 * f + k], TiltedPlane(x[k], x[f + k]), 1e-9) << k;
}

TEST(MtxlSolver, SameResultForAnyThreadCount) {
    const FairSystem s = MakeGridFairing(20, Bump);
    std::vector<double> b = RightHandSide(s);
    std::vector<double> x1(b.size()), x8(b.size());
    // The thread count is process-wide OpenMP state, so it is saved and restored. Each run is
    // factored under its own count with a fresh handle.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    mtxlprdsHandle h1 = FairHandle(s);
    ASSERT_EQ(mtxlprds13(&h1, b.data(), x1.data()), 0);
    mtxlprdsM1(&h1);
    omp_set_num_threads(8);
    mtxlprdsHandle h8 = FairHandle(s);
    ASSERT_EQ(mtxlprds13(&h8, b.data(), x8.data()), 0);
    mtxlprdsM1(&h8);
    omp_set_num_threads(saved);
    // Exact equality: the solution must not depend on how the work is split among threads.
    EXPECT_EQ(x1, x8);
}

TEST(MtxlSolver, SymmetricTypesSolveAndReportInertia) {
    // Upper triangle of [4 1 0 0; 1 -3 2 0; 0 2 5 1; 0 0 1 -2].
    const double a[] = {4, 1, -3, 2, 5, 1, -2};
    const int ja[] = {1, 2, 2, 3, 3, 4, 4};
    const int ia[] = {1, 3, 5, 7, 8};
    const Dense full = {{4, 1, 0, 0}, {1, -3, 2, 0}, {0, 2, 5, 1}, {0, 0, 1, -2}};
    const std::vector<double> want = {1.0, -1.0, 2.0, 0.5};
    // b = full · want = (3, 8, 8.5, 1), so the solve should return want.
    std::vector<double> b = DenseProduct(full, want);

    // mtype -2 takes only the upper triangle given above; the rows hold 2, 2, 2 and 1 entries.
    mtxlprdsHandle h = MakeHandle(-2, 4, a, ia, ja, 1);
    ASSERT_EQ(mtxlprds11(&h), 0);
    int negative = -1;
    ASSERT_EQ(mtxlprds22(&h, &negative), 0);
    // Leading minors 4, -13, -81, 175: pivots +, -, +, - (Sylvester's law).
    EXPECT_EQ(negative, 2);
    // iparm[21] must agree with the count returned through out.
    EXPECT_EQ(h.iparm[21], 2);
    std::vector<double> x(4);
    ASSERT_EQ(mtxlprds33(&h, b.data(), x.data()), 0);
    ExpectNear(x, want, 1e-12, "indefinite");
    EXPECT_EQ(mtxlprdsM1(&h), 0);

    // Symmetric positive definite: [4 1 0; 1 3 1; 0 1 2].
    const double spd[] = {4, 1, 3, 1, 2};
    const int sja[] = {1, 2, 2, 3, 3};
    const int sia[] = {1, 3, 5, 6};
    std::vector<double> sb = {6.0, 10.0, 8.0};  // x = (1, 2, 3)
    // mtype 2 with the same upper-triangle layout, for the Cholesky path.
    mtxlprdsHandle p = MakeHandle(2, 3, spd, sia, sja, 1);
    std::vector<double> sx(3);
    ASSERT_EQ(mtxlprds13(&p, sb.data(), sx.data()), 0);
    ExpectNear(sx, {1.0, 2.0, 3.0}, 1e-13, "spd");
    EXPECT_EQ(mtxlprdsM1(&p), 0);

    // The indefinite matrix is no Cholesky candidate.
    mtxlprdsHandle q = MakeHandle(2, 4, a, ia, ja, 1);
    // Under mtype 2 the indefinite matrix fails with -9, and the handle comes back released.
    EXPECT_EQ(mtxlprds13(&q, b.data(), x.data()), -9);
    EXPECT_TRUE(PtIsZero(q));
}

TEST(MtxlSolver, SolutionIntoRightHandSideAndRefinementCount) {
    const FairSystem s = MakeGridFairing(8, Bump);
    const std::vector<double> b0 = RightHandSide(s);
    std::vector<double> b = b0, x(b.size());
    mtxlprdsHandle h = FairHandle(s);
    // iparm[5] = 1 asks for the solution to be written into b as well, so b and x must match
    // afterwards.
    h.iparm[5] = 1;
    ASSERT_EQ(mtxlprds13(&h, b.data(), x.data()), 0);
    EXPECT_EQ(b, x);
    // The refinement count in iparm[6] must lie within 0 .. 2 under MakeHandle's iparm[7]. The
    // residual is measured against the saved b0, since b was overwritten.
    EXPECT_GE(h.iparm[6], 0);
    EXPECT_LE(h.iparm[6], 2);
    EXPECT_LT(Residual(s, x, b0), 1e-12);
    mtxlprdsM1(&h);
}

TEST(MtxlSolver, MatricesThatNeedRowInterchanges) {
    // Only zero or tiny diagonal entries, in any symmetric order: LU without
    // interchanges would divide by them. Without refinement to hide it, both
    // unsymmetric types must still solve these to full accuracy.
    struct Case {
        const char* what;
        std::vector<double> a;
        std::vector<int> ia, ja;
        std::vector<double> want;
    };
    // "zero diagonal" is [0 1; 1 0] with want (2, -3), so b = (-3, 2). "tiny pivots" puts 1e-20 on
    // the diagonal of a 2 × 2 of ones. "large multipliers" is a 3 × 3 of ones with 1e-9 on the
    // diagonal, where elimination without interchanges would need multipliers near 1e9.
    const Case cases[] = {
        {"zero diagonal", {1, 1}, {1, 2, 3}, {2, 1}, {2.0, -3.0}},
        {"tiny pivots", {1e-20, 1, 1, 1e-20}, {1, 3, 5}, {1, 2, 1, 2}, {1.0, 2.0}},
        {"large multipliers", {1e-9, 1, 1, 1, 1e-9, 1, 1, 1, 1e-9}, {1, 4, 7, 10}, {1, 2, 3, 1, 2, 3, 1, 2, 3},
         {1.0, -1.0, 0.5}},
    };
    for (const Case& t : cases)
        for (int mtype : {1, 11}) {
            // ia has n + 1 entries; the dense copy expands the one-based CSR to build the
            // reference b.
            const int n = int(t.ia.size()) - 1;
            Dense full(n, std::vector<double>(n, 0.0));
            for (int r = 0; r < n; ++r)
                for (int p = t.ia[r] - 1; p < t.ia[r + 1] - 1; ++p) full[r][t.ja[p] - 1] = t.a[p];
            std::vector<double> b = DenseProduct(full, t.want), x(n);
            mtxlprdsHandle h = MakeHandle(mtype, n, t.a.data(), t.ia.data(), t.ja.data(), 1);
            // Refinement is off, so only the factorisation's own pivoting decides the accuracy.
            h.iparm[7] = 0;
            ASSERT_EQ(mtxlprds13(&h, b.data(), x.data()), 0) << t.what << " mtype " << mtype;
            ExpectNear(x, t.want, 1e-12, std::string(t.what) + " mtype " + std::to_string(mtype));
            EXPECT_EQ(mtxlprdsM1(&h), 0);
        }
}

TEST(MtxlSolver, StructurallySymmetricAndUnsymmetricAgree) {
    const FairSystem s = MakeGridFairing(16, Bump);
    std::vector<double> b = RightHandSide(s);
    std::vector<double> x1(b.size()), x11(b.size());
    mtxlprdsHandle h1 = FairHandle(s);
    ASSERT_EQ(mtxlprds13(&h1, b.data(), x1.data()), 0);
    mtxlprdsM1(&h1);
    mtxlprdsHandle h11 = FairHandle(s);
    // Same arrays and right-hand sides; only the type changes to 11. The two results must agree
    // within 1e-10, and each must meet the residual bound.
    h11.mtype = 11;
    ASSERT_EQ(mtxlprds13(&h11, b.data(), x11.data()), 0);
    mtxlprdsM1(&h11);
    ExpectNear(x1, x11, 1e-10, "mtype 1 vs 11");
    EXPECT_LT(Residual(s, x1, b), 1e-12);
    EXPECT_LT(Residual(s, x11, b), 1e-12);
}

TEST(MtxlSolver, SingularMatrixFailsAndReleases) {
    // An all-zero matrix, for each unsymmetric type and the symmetric ones.
    for (int mtype : {1, 11, 2, -2}) {
        const double none[] = {0.0};
        // ia {1, 1, 1} gives both rows zero entries, so no value is read and ja's single element
        // goes unused. The matrix is zero, singular under every type.
        const int ia[] = {1, 1, 1}, ja[] = {1};
        double b[2] = {1, 1}, x[2] = {7, 7};
        mtxlprdsHandle h = MakeHandle(mtype, 2, none, ia, ja, 1);
        EXPECT_EQ(mtxlprds13(&h, b, x), -9) << mtype;
        EXPECT_TRUE(PtIsZero(h)) << mtype;
        // x keeps its 7s: a failed solve hands out nothing.
        EXPECT_EQ(x[0], 7.0) << mtype;
    }

    // Row 2 is twice row 1.
    const double a[] = {1, 2, 2, 4, 1};
    // [1 2 0; 2 4 0; 0 0 1] in CSR. The type 11 one-call path fails with -9 and releases the
    // handle.
    const int ja[] = {1, 2, 1, 2, 3};
    const int ia[] = {1, 3, 5, 6};
    double b[3] = {1, 2, 3}, x[3] = {-1, -1, -1};
    mtxlprdsHandle h = MakeHandle(11, 3, a, ia, ja, 1);
    EXPECT_EQ(mtxlprds13(&h, b, x), -9);
    EXPECT_TRUE(PtIsZero(h));
    EXPECT_EQ(x[0], -1.0);  // no solution is handed out

    // The same singular matrix through the split phases. Analysis succeeds on the pattern; the
    // failure comes from mtxlprds22, which leaves out untouched and releases the handle.
    mtxlprdsHandle g = MakeHandle(1, 3, a, ia, ja, 1);
    ASSERT_EQ(mtxlprds11(&g), 0);
    int out = 5;
    EXPECT_EQ(mtxlprds22(&g, &out), -9);
    EXPECT_EQ(out, 5);
    EXPECT_TRUE(PtIsZero(g));
    // The released handle serves a new problem.
    const double ok[] = {2, 1, 1, 3, 1};
    // Values of [2 1 0; 1 3 0; 0 0 1] on the same pattern. b is still (1, 2, 3), so the first two
    // rows form a 2 × 2 system and x[2] = 3.
    g.a = ok;
    ASSERT_EQ(mtxlprds13(&g, b, x), 0);
    EXPECT_NEAR(2 * x[0] + x[1], 1.0, 1e-14);
    EXPECT_NEAR(x[0] + 3 * x[1], 2.0, 1e-14);
    EXPECT_NEAR(x[2], 3.0, 1e-14);
    EXPECT_EQ(mtxlprdsM1(&g), 0);
}

TEST(MtxlSolver, NonFiniteSolutionIsAFailure) {
    // Factorisable, but the solution overflows; and a NaN among the values.
    const int ja[] = {1, 2};
    const int ia[] = {1, 2, 3};
    // diag(1e-300, 1) with b0 = 1e300: x0 would be 1e600, beyond double range. The factor is
    // finite, but the solution is infinite and must be refused.
    const double tiny[] = {1e-300, 1.0};
    // NaN as the first diagonal value. With the ia and ja above, both cases are diagonal 2 × 2
    // matrices.
    const double withNan[] = {std::numeric_limits<double>::quiet_NaN(), 1.0};
    for (int mtype : {1, 11})
        for (const double* a : {tiny, withNan}) {
            double b[2] = {1e300, 1.0}, x[2] = {0.0, 0.0};
            mtxlprdsHandle h = MakeHandle(mtype, 2, a, ia, ja, 1);
            EXPECT_EQ(mtxlprds13(&h, b, x), -9) << mtype;
            EXPECT_TRUE(PtIsZero(h));
            // x stays at 0, so nothing non-finite reaches the caller.
            EXPECT_EQ(x[0], 0.0);
        }
    // A non-finite right-hand side, through the stored factor.
    const double one[] = {1.0, 1.0};
    // The identity under type 11: factorisation succeeds, only the infinite b0 makes the solve
    // fail, and the handle is then released.
    mtxlprdsHandle h = MakeHandle(11, 2, one, ia, ja, 1);
    int out = 0;
    ASSERT_EQ(mtxlprds11(&h), 0);
    ASSERT_EQ(mtxlprds22(&h, &out), 0);
    double b[2] = {std::numeric_limits<double>::infinity(), 1.0}, x[2];
    EXPECT_EQ(mtxlprds33(&h, b, x), -9);
    EXPECT_TRUE(PtIsZero(h));
}

TEST(MtxlSolver, InvalidMatrixDataIsASolverError) {
    // Each case spoils one part of a valid 3 x 3 system; the solver refuses it
    // without reading out of range and the handle comes back released.
    struct Case {
        const char* what;
        int mtype, n, nrhs, maxfct, mnum, iparm4;
        std::vector<int> ia, ja;
        bool nullA, nullIa;
    };
    // The baseline is [2 1 0; 1 3 0; 0 0 1], the same system used in the later tests; each case
    // changes one field of it.
    const std::vector<int> ia = {1, 3, 5, 6}, ja = {1, 2, 1, 2, 3};
    // "lower entry for symmetric" gives mtype 2 the full pattern, with entries below the diagonal.
    // "mnum beyond maxfct" asks for factor 2 of 1, and "user permutation asked" sets iparm[4] to
    // 2. Each case must fail with -9, not -1, and release the handle.
    const Case cases[] = {
        {"n 0", 11, 0, 1, 1, 1, 0, ia, ja, false, false},
        {"n -3", 11, -3, 1, 1, 1, 0, ia, ja, false, false},
        {"row pointers from 0", 11, 3, 1, 1, 1, 0, {0, 2, 4, 5}, ja, false, false},
        {"decreasing row pointers", 11, 3, 1, 1, 1, 0, {1, 3, 2, 6}, ja, false, false},
        {"column 0", 11, 3, 1, 1, 1, 0, ia, {1, 2, 0, 2, 3}, false, false},
        {"column n + 1", 11, 3, 1, 1, 1, 0, ia, {1, 2, 1, 2, 4}, false, false},
        {"unsorted columns", 11, 3, 1, 1, 1, 0, ia, {2, 1, 1, 2, 3}, false, false},
        {"repeated column", 11, 3, 1, 1, 1, 0, ia, {1, 1, 1, 2, 3}, false, false},
        {"lower entry for symmetric", 2, 3, 1, 1, 1, 0, ia, ja, false, false},
        {"nrhs 0", 11, 3, 0, 1, 1, 0, ia, ja, false, false},
        {"mnum beyond maxfct", 11, 3, 1, 1, 2, 0, ia, ja, false, false},
        {"maxfct 0", 11, 3, 1, 0, 1, 0, ia, ja, false, false},
        {"user permutation asked", 11, 3, 1, 1, 1, 2, ia, ja, false, false},
        {"null values", 11, 3, 1, 1, 1, 0, ia, ja, true, false},
        {"null row pointers", 11, 3, 1, 1, 1, 0, ia, ja, false, true},
    };
    const double a[] = {2, 1, 1, 3, 1};
    for (const Case& t : cases) {
        mtxlprdsHandle h = MakeHandle(t.mtype, t.n, t.nullA ? nullptr : a, t.nullIa ? nullptr : t.ia.data(),
                                      t.ja.data(), t.nrhs);
        // maxfct, mnum and iparm[4] are applied after MakeHandle because it sets fixed values for
        // them.
        h.maxfct = t.maxfct;
        h.mnum = t.mnum;
        h.iparm[4] = t.iparm4;
        double b[3] = {1, 2, 3}, x[3] = {0, 0, 0};
        EXPECT_EQ(mtxlprds13(&h, b, x), -9) << t.what;
        EXPECT_TRUE(PtIsZero(h)) << t.what;
        // x[0] stays at 0: no partial result is written on refusal.
        EXPECT_EQ(x[0], 0.0) << t.what;
    }
}

TEST(MtxlSolver, ArgumentChecks) {
    const double a[] = {2, 1, 1, 3, 1};
    const int ia[] = {1, 3, 5, 6}, ja[] = {1, 2, 1, 2, 3};
    double b[3] = {1, 2, 3}, x[3] = {0, 0, 0};
    int out = 0;
    // All five entry points refuse a null handle with -1.
    EXPECT_EQ(mtxlprds11(nullptr), -1);
    EXPECT_EQ(mtxlprds13(nullptr, b, x), -1);
    EXPECT_EQ(mtxlprds22(nullptr, &out), -1);
    EXPECT_EQ(mtxlprds33(nullptr, b, x), -1);
    EXPECT_EQ(mtxlprdsM1(nullptr), -1);

    mtxlprdsHandle h = MakeHandle(11, 3, a, ia, ja, 1);
    ASSERT_EQ(mtxlprds11(&h), 0);
    // A null out to mtxlprds22, or a null b or x to mtxlprds33, returns -1 without touching the
    // stored factor, so the handle stays usable for the following calls.
    EXPECT_EQ(mtxlprds22(&h, nullptr), -1);  // refused before the solver runs
    ASSERT_EQ(mtxlprds22(&h, &out), 0);
    EXPECT_EQ(mtxlprds33(&h, nullptr, x), -1);
    EXPECT_EQ(mtxlprds33(&h, b, nullptr), -1);
    EXPECT_FALSE(PtIsZero(h));  // those refusals kept the factor
    ASSERT_EQ(mtxlprds33(&h, b, x), 0);
    EXPECT_EQ(mtxlprdsM1(&h), 0);
    EXPECT_EQ(mtxlprdsM1(&h), 0);  // releasing twice is harmless

    // mtxlprds13 leaves b and x to the solver, which refuses null ones.
    mtxlprdsHandle n13 = MakeHandle(11, 3, a, ia, ja, 1);
    // Unlike mtxlprds33, mtxlprds13 passes b and x through, so a null one is a solver error: -9
    // with the handle released. The released handle is then reused for the second case.
    EXPECT_EQ(mtxlprds13(&n13, nullptr, x), -9);
    EXPECT_TRUE(PtIsZero(n13));
    EXPECT_EQ(mtxlprds13(&n13, b, nullptr), -9);
    EXPECT_TRUE(PtIsZero(n13));
}

TEST(MtxlSolver, UnsupportedMatrixTypesAreRefused) {
    const double a[] = {2, 1, 1, 3, 1};
    const int ia[] = {1, 3, 5, 6}, ja[] = {1, 2, 1, 2, 3};
    // Types other than the 1, 2, -2 and 11 used throughout the other tests.
    for (int mtype : {0, 3, 4, 6, 13, -4}) {
        mtxlprdsHandle h = MakeHandle(mtype, 3, a, ia, ja, 1);
        // Byte copy of the handle: refusals with -1 must leave every byte, pt and iparm included,
        // unchanged.
        const mtxlprdsHandle before = h;
        double b[3] = {1, 2, 3}, x[3] = {0, 0, 0};
        int out = 3;
        EXPECT_EQ(mtxlprds11(&h), -1) << mtype;
        EXPECT_EQ(mtxlprds13(&h, b, x), -1) << mtype;
        EXPECT_EQ(mtxlprds22(&h, &out), -1) << mtype;
        EXPECT_EQ(mtxlprds33(&h, b, x), -1) << mtype;
        EXPECT_EQ(std::memcmp(&h, &before, sizeof h), 0) << mtype;
        EXPECT_EQ(out, 3);
        // Release still returns 0 on such a handle, whose pt is still all null.
        EXPECT_EQ(mtxlprdsM1(&h), 0) << mtype;
    }
}

TEST(MtxlSolver, MisusedHandlesFailCleanly) {
    const double a[] = {2, 1, 1, 3, 1};
    const int ia[] = {1, 3, 5, 6}, ja[] = {1, 2, 1, 2, 3};
    double b[3] = {1, 2, 3}, x[3];
    int out = 0;
    // Solve or factorise before any analysis.
    mtxlprdsHandle h = MakeHandle(11, 3, a, ia, ja, 1);
    // Without analysis there is no state to use: both phases fail with -9 and pt stays null.
    EXPECT_EQ(mtxlprds33(&h, b, x), -9);
    EXPECT_EQ(mtxlprds22(&h, &out), -9);
    EXPECT_TRUE(PtIsZero(h));
    // A pattern that differs from the analysed one.
    ASSERT_EQ(mtxlprds11(&h), 0);
    // Row 0 now points at column 3 instead of 2, with the same entry count. mtxlprds22 must notice
    // the pattern no longer matches the analysis, fail with -9 and release the handle.
    const int otherJa[] = {1, 3, 1, 2, 3};
    h.ja = otherJa;
    EXPECT_EQ(mtxlprds22(&h, &out), -9);
    EXPECT_TRUE(PtIsZero(h));
    // A handle whose pt was never zeroed is not followed.
    mtxlprdsHandle junk = MakeHandle(11, 3, a, ia, ja, 1);
    // A non-null pt word that the solver never stored; both the one-call solve and the release
    // must refuse it with -9.
    junk.pt[0] = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(mtxlprds13(&junk, b, x), -9);
    EXPECT_EQ(mtxlprdsM1(&junk), -9);
}

TEST(MtxlSolver, IndependentHandlesAndFactors) {
    const double a1[] = {2, 1, 1, 3, 1}, a2[] = {5, 0.5, 2, 1, 4};
    const int ia[] = {1, 3, 5, 6}, ja[] = {1, 2, 1, 2, 3};
    mtxlprdsHandle h1 = MakeHandle(11, 3, a1, ia, ja, 1);
    mtxlprdsHandle h2 = MakeHandle(11, 3, a2, ia, ja, 1);
    int out = 0;
    ASSERT_EQ(mtxlprds11(&h1), 0);
    ASSERT_EQ(mtxlprds11(&h2), 0);
    // h2 is factored before h1, and each solve checks its own matrix's first row, so neither
    // handle's state can stand in for the other's.
    ASSERT_EQ(mtxlprds22(&h2, &out), 0);
    ASSERT_EQ(mtxlprds22(&h1, &out), 0);
    double b[3] = {1, 1, 1}, x1[3], x2[3];
    ASSERT_EQ(mtxlprds33(&h1, b, x1), 0);
    ASSERT_EQ(mtxlprds33(&h2, b, x2), 0);
    EXPECT_NEAR(2 * x1[0] + x1[1], 1.0, 1e-14);
    EXPECT_NEAR(5 * x2[0] + 0.5 * x2[1], 1.0, 1e-14);
    // A second factor in the same handle, for new values of the same pattern.
    h1.maxfct = 2;
    h1.mnum = 2;
    h1.a = a2;
    ASSERT_EQ(mtxlprds22(&h1, &out), 0);
    double y2[3], y1[3];
    ASSERT_EQ(mtxlprds33(&h1, b, y2), 0);
    h1.mnum = 1;
    h1.a = a1;
    ASSERT_EQ(mtxlprds33(&h1, b, y1), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(y2[i], x2[i], 1e-14);
        EXPECT_NEAR(y1[i], x1[i], 1e-14);
    }
    EXPECT_EQ(mtxlprdsM1(&h1), 0);
    EXPECT_EQ(mtxlprdsM1(&h2), 0);
}

TEST(MtxlSolver, OutOfMemoryIsReportedAndReleased) {
    const FairSystem s = MakeGridFairing(6, Bump);
    std::vector<double> b = RightHandSide(s);
    std::vector<double> want(b.size());
    {
        mtxlprdsHandle h = FairHandle(s);
        ASSERT_EQ(mtxlprds13(&h, b.data(), want.data()), 0);
        mtxlprdsM1(&h);
    }
    int failures = 0;
    // n counts the allocations allowed before the injected failure, as the failure message reads.
    // It grows until a run completes, so each allocation point in mtxlprds13 gets a failing run.
    for (long n = 0;; ++n) {
        mtxlprdsHandle h = FairHandle(s);
        std::vector<double> x(b.size(), 0.0);
        int st;
        {
            // The failure scope closes before the checks, so gtest's own allocations in EXPECT and
            // ASSERT are not affected.
            testsupport::ScopedAllocFailure fail(n);
            st = mtxlprds13(&h, b.data(), x.data());
        }
        if (st == 0) {
            EXPECT_EQ(x, want);
            mtxlprdsM1(&h);
            break;
        }
        // Every failure must report -2 and leave pt null, so no partial state outlives an
        // out-of-memory error.
        ASSERT_EQ(st, -2) << "after " << n << " allocations";
        EXPECT_TRUE(PtIsZero(h));
        ++failures;
        // Bounds the loop in case success never comes.
        ASSERT_LT(n, 100000);
    }
    // At least one run must have failed, which shows the injection reached the solver at all.
    EXPECT_GT(failures, 0);
}

// --- ExtractCSRBlock ---------------------------------------------------------

TEST(MtxlExtractCSRBlock, BlocksOfASmallMatrix) {
    // Rows are indexed by column and visited in increasing column order, as the expected arrays
    // below show.
    SparseRowMatrix m(4);
    m.rows[0] = {{0, 1.0}, {2, 2.0}};
    m.rows[1] = {{1, 3.0}};
    // row 2 empty
    m.rows[3] = {{0, 4.0}, {1, 5.0}, {3, 6.0}};
    struct Case {
        const char* what;
        int r0, c0, nr, nc;
        std::vector<double> val;
        std::vector<int> col, row;
    };
    // Columns are renumbered from 1 relative to c0. In "column window" (c0 = 1, nc = 2), row 0
    // keeps column 2 and rows 1 and 3 keep column 1, giving col {2, 1, 1}. "rows past the end"
    // asks for five rows from row 2, but only rows 2 and 3 exist, so row has three entries.
    // Requests holding no rows yield row = {1}.
    const Case cases[] = {
        {"whole", 0, 0, 4, 4, {1, 2, 3, 4, 5, 6}, {1, 3, 2, 1, 2, 4}, {1, 3, 4, 4, 7}},
        {"column window", 0, 1, 4, 2, {2, 3, 5}, {2, 1, 1}, {1, 2, 3, 3, 4}},
        {"rows past the end", 2, 0, 5, 4, {4, 5, 6}, {1, 2, 4}, {1, 1, 4}},
        {"no rows", 1, 0, 0, 4, {}, {}, {1}},
        {"start past the end", 9, 0, 2, 4, {}, {}, {1}},
        {"lower right", 3, 3, 1, 1, {6}, {1}, {1, 2}},
    };
    for (const Case& t : cases) {
        // Pre-filled with 99, so the expected results also show that the output vectors are
        // replaced, not appended to.
        std::vector<double> val = {99.0};
        std::vector<int> col = {99}, row = {99};
        ExtractCSRBlock(m, t.r0, t.c0, t.nr, t.nc, val, col, row);
        EXPECT_EQ(val, t.val) << t.what;
        EXPECT_EQ(col, t.col) << t.what;
        EXPECT_EQ(row, t.row) << t.what;
    }
}

TEST(MtxlExtractCSRBlock, BlocksRecombineToTheFullProduct) {
    // M x = M[:, :c] x[:c] + M[:, c:] x[c:] for every split column c.
    const int n = 7;
    SparseRowMatrix m(n);
    // About a quarter of the positions stay empty: those where 3r + 5c is a multiple of 4, such as
    // (0, 0) and (1, 1). The values depend on both r and c.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if ((r * 3 + c * 5) % 4 != 0) m.rows[r][c] = 0.5 * r - c + 1.25;
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 1.0 + i * i;
    // want is the direct product over the row maps, independent of CSR and mtxlcsrmv.
    std::vector<double> want(n, 0.0);
    for (int r = 0; r < n; ++r)
        for (const auto& [c, v] : m.rows[r]) want[r] += v * x[c];
    const int descr[3] = {0, 0, 0};
    for (int split = 1; split < n; ++split) {
        std::vector<double> left, right;
        std::vector<int> lc, lr, rc, rr;
        ExtractCSRBlock(m, 0, 0, n, split, left, lc, lr);
        // The right block's columns restart at 1, so its product reads x from position split
        // onward, and beta 1 adds it to the left block's result already in y.
        ExtractCSRBlock(m, 0, split, n, n - split, right, rc, rr);
        std::vector<double> y(n, 0.0);
        ASSERT_EQ(mtxlcsrmv(0, n, split, 1.0, descr, left.data(), lc.data(), lr.data(), lr.data() + 1, x.data(), 0.0,
                            y.data()),
                  0);
        ASSERT_EQ(mtxlcsrmv(0, n, n - split, 1.0, descr, right.data(), rc.data(), rr.data(), rr.data() + 1,
                            x.data() + split, 1.0, y.data()),
                  0);
        ExpectNear(y, want, 1e-14, "split " + std::to_string(split));
    }
}

// --- what other programs see -------------------------------------------------

std::set<std::string> DefinedDynamicSymbols(const std::string& file) {
    std::set<std::string> names;
    // nm -D --defined-only lists the symbols the file defines in its dynamic table. The path is
    // single-quoted for the shell, and error output is discarded.
    const std::string cmd = "nm -D --defined-only '" + file + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    // If the command cannot start, the set is empty, and every export check below then fails.
    if (!p) return names;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        char addr[64], type[8], name[4000];
        // Keeps lines with address, type and name where the type is T, a global symbol in the text
        // section. The field widths stay within the buffer sizes, and lines with fewer than three
        // fields are skipped.
        if (std::sscanf(line, "%63s %7s %3999s", addr, type, name) == 3 && std::string(type) == "T")
            names.insert(name);
    }
    pclose(p);
    return names;
}

// The seven entry points: the two CSR products and the five solver phases exercised above.
const char* const kExports[] = {"mtxlcsrmv",  "mtxlcsrsymv", "mtxlprds11", "mtxlprds13",
                                "mtxlprds22", "mtxlprds33",  "mtxlprdsM1"};

TEST(MtxlExports, ExecutableExportsTheSevenFunctions) {
    const std::set<std::string> names = DefinedDynamicSymbols(TRELVIX_EXE);
    // The executable must define each of the seven; other symbols are allowed there.
    for (const char* e : kExports) EXPECT_EQ(names.count(e), 1u) << e;
}

TEST(MtxlExports, SharedLibraryExportsOnlyTheSevenFunctions) {
    std::set<std::string> names = DefinedDynamicSymbols(TRELVIX_MTXL_LIBRARY);
    // erase returns 1 only if the name was present; whatever remains afterwards is an extra
    // export.
    for (const char* e : kExports) EXPECT_EQ(names.erase(e), 1u) << e;
    EXPECT_TRUE(names.empty()) << "also exported: " << *names.begin();
}

}  // namespace
