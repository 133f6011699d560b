/*
 * Tests the Point3 arithmetic helpers against hand-computed values and algebraic identities, and
 * tests SymEigen3, which decomposes a symmetric 3x3 matrix given as its packed upper triangle, row
 * by row. The matrix is packed as a11 a12 a13 a22 a23 a33, which differs from the order used by
 * zbev01. ExpectEigenDecomposition checks only properties any correct decomposition has, so random
 * inputs need no reference solver. Diagonal and tied inputs pin the exact column order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mesh/Point3.h"
#include "mesh/SymEigen3.h"

using namespace Vornmesh;

namespace {

// EXPECT_DOUBLE_EQ allows a few units in the last place, unlike the exact EXPECT_EQ in
// ExpectColumn.
void ExpectPoint(const Point3& p, double x, double y, double z) {
    EXPECT_DOUBLE_EQ(p.x, x);
    EXPECT_DOUBLE_EQ(p.y, y);
    EXPECT_DOUBLE_EQ(p.z, z);
}

// Full symmetric matrix from the packed upper triangle.
void Unpack(const std::vector<double>& packed, double a[3][3]) {
    // k runs 0..5 over (0,0) (0,1) (0,2) (1,1) (1,2) (2,2), so {2,1,0,2,0,5} is
    // [[2,1,0],[1,2,0],[0,0,5]].
    int k = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j, ++k) a[i][j] = a[j][i] = packed[static_cast<size_t>(k)];
}

// Exact comparison, used only where no rotation should have touched the values.
void ExpectColumn(const SymEigen3& e, int k, double x, double y, double z) {
    const std::vector<double> v = e.eigenVector(k);
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], x) << "column " << k;
    EXPECT_EQ(v[1], y) << "column " << k;
    EXPECT_EQ(v[2], z) << "column " << k;
}

// The defining properties of the result, independent of how it was found:
// A v = lambda v, orthonormal columns, descending order, trace preserved.
void ExpectEigenDecomposition(const std::vector<double>& packed, double tol) {
    // tol bounds the residual and the trace check. Orthonormality keeps a fixed 1e-12 whatever tol
    // is.
    double a[3][3];
    Unpack(packed, a);
    const SymEigen3 e(packed);
    ASSERT_EQ(e.n, 3);
    ASSERT_EQ(e.eigenvalues.size(), 3u);
    ASSERT_EQ(e.eigenvectors.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        const std::vector<double> v = e.eigenVector(k);
        for (int r = 0; r < 3; ++r) {
            double av = 0.0;
            for (int c = 0; c < 3; ++c) av += a[r][c] * v[static_cast<size_t>(c)];
            EXPECT_NEAR(av, e.eigenvalues[static_cast<size_t>(k)] * v[static_cast<size_t>(r)], tol)
                << "row " << r << " of A v = lambda v, column " << k;
        }
        for (int j = 0; j < 3; ++j) {
            const std::vector<double> w = e.eigenVector(j);
            const double dot = v[0] * w[0] + v[1] * w[1] + v[2] * w[2];
            EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-12) << "columns " << k << ", " << j;
        }
    }
    // Descending order is required with no slack, even for repeated eigenvalues.
    EXPECT_GE(e.eigenvalues[0], e.eigenvalues[1]);
    EXPECT_GE(e.eigenvalues[1], e.eigenvalues[2]);
    EXPECT_NEAR(e.eigenvalues[0] + e.eigenvalues[1] + e.eigenvalues[2], a[0][0] + a[1][1] + a[2][2], tol);
}

}  // namespace

// Hand values: |(1,2,3)-(4,6,3)| = sqrt(9+16) = 5, and |(2,3,6)| = 7. Also (1,2,3) x (4,5,6) =
// (2*6-3*5, 3*4-1*6, 1*5-2*4) = (-3,6,-3), and (3,0,4)/5 = (0.6,0,0.8).
TEST(PointArith, HandComputedValues) {
    const Point3 a{1, 2, 3}, b{4, 6, 3};
    EXPECT_DOUBLE_EQ(PointDistance(a, b), 5.0);
    EXPECT_DOUBLE_EQ(PointSquaredDistance(a, b), 25.0);
    EXPECT_DOUBLE_EQ(PointLength(Point3{2, 3, 6}), 7.0);
    ExpectPoint(PointScale(a, -2.0), -2, -4, -6);
    ExpectPoint(PointDivide(a, 4.0), 0.25, 0.5, 0.75);
    ExpectPoint(PointDifference(a, b), -3, -4, 0);
    ExpectPoint(PointSum(a, b), 5, 8, 6);
    ExpectPoint(PointCross(a, Point3{4, 5, 6}), -3, 6, -3);
    ExpectPoint(PointCross(Point3{1, 0, 0}, Point3{0, 1, 0}), 0, 0, 1);
    ExpectPoint(PointNegate(a), -1, -2, -3);
    Point3 n{3, 0, 4};
    PointNormalize(n);
    ExpectPoint(n, 0.6, 0.0, 0.8);
    // Arguments are read, not changed.
    ExpectPoint(a, 1, 2, 3);
    ExpectPoint(b, 4, 6, 3);
}

TEST(PointArith, CrossProductInvariants) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> u(-10.0, 10.0);
    for (int i = 0; i < 200; ++i) {
        const Point3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)};
        const Point3 c = PointCross(a, b);
        const double scale = PointLength(a) * PointLength(b);
        // The dot product grows with |a||b||a|, so the allowed error is scaled the same way
        // instead of being a fixed absolute bound.
        EXPECT_NEAR(PointDot(c, a), 0.0, 1e-12 * scale * PointLength(a));
        EXPECT_NEAR(PointDot(c, b), 0.0, 1e-12 * scale * PointLength(b));
        // Lagrange's identity: |a x b|^2 + (a.b)^2 = |a|^2 |b|^2.
        const double lhs = PointDot(c, c) + PointDot(a, b) * PointDot(a, b);
        EXPECT_NEAR(lhs, scale * scale, 1e-12 * scale * scale);
        const Point3 back = PointSum(PointDifference(a, b), b);
        EXPECT_NEAR(back.x, a.x, 1e-14);
        EXPECT_NEAR(back.y, a.y, 1e-14);
        EXPECT_NEAR(back.z, a.z, 1e-14);
        Point3 n = c;
        PointNormalize(n);
        EXPECT_NEAR(PointLength(n), 1.0, 1e-15);
        EXPECT_NEAR(PointDistance(a, b), PointLength(PointDifference(b, a)), 1e-12);
    }
}

// {1,0,0,2,0,3} is diag(1,2,3). Eigenvalue 3 belongs to the z axis, so column 0 is (0,0,1).
// tolerance and values report the stopping limit and the untouched input.
TEST(SymEigen3, DiagonalMatrixIsSortedWithoutRotation) {
    const SymEigen3 e(std::vector<double>{1, 0, 0, 2, 0, 3});
    EXPECT_EQ(e.eigenvalues, (std::vector<double>{3, 2, 1}));
    ExpectColumn(e, 0, 0, 0, 1);
    ExpectColumn(e, 1, 0, 1, 0);
    ExpectColumn(e, 2, 1, 0, 0);
    EXPECT_EQ(e.tolerance, 1e-12);
    EXPECT_EQ(e.values, (std::vector<double>{1, 0, 0, 2, 0, 3}));
}

// With all three equal, the columns come out in the order z, x, y.
TEST(SymEigen3, EqualDiagonalKeepsTieOrder) {
    // Ties go to the highest index, which fixes the column order.
    for (double s : {0.0, 1.0, -2.5, 1e6}) {
        const double packed[6] = {s, 0, 0, s, 0, s};
        const SymEigen3 e(packed);
        EXPECT_EQ(e.eigenvalues, (std::vector<double>{s, s, s})) << s;
        ExpectColumn(e, 0, 0, 0, 1);
        ExpectColumn(e, 1, 1, 0, 0);
        ExpectColumn(e, 2, 0, 1, 0);
    }
}

// 3e-13 * 3 = 9e-13 is below the limit. In the second matrix 6e-13 + 0 + 6e-13 = 1.2e-12 is above
// it.
TEST(SymEigen3, NegligibleOffDiagonalIsIgnored) {
    // |a12| + |a13| + |a23| < 1e-12: the diagonal comes back untouched.
    const SymEigen3 e(std::vector<double>{5, 3e-13, -3e-13, 7, 3e-13, -1});
    EXPECT_EQ(e.eigenvalues, (std::vector<double>{7, 5, -1}));
    ExpectColumn(e, 0, 0, 1, 0);
    ExpectColumn(e, 1, 1, 0, 0);
    ExpectColumn(e, 2, 0, 0, 1);
    // Just above the limit the rotation is made.
    const SymEigen3 f(std::vector<double>{5, 6e-13, 0, 7, 6e-13, -1});
    EXPECT_NE(f.eigenvectors[0][1], 0.0);
}

// The residual and orthonormality are checked here rather than exact vectors, because each
// column's sign is free.
TEST(SymEigen3, HandComputedBlock) {
    // [[2,1,0],[1,2,0],[0,0,5]]: eigenvalues 5, 3, 1 with (0,0,1), (1,1,0)/sqrt2, (1,-1,0)/sqrt2.
    const SymEigen3 e(std::vector<double>{2, 1, 0, 2, 0, 5});
    EXPECT_NEAR(e.eigenvalues[0], 5.0, 1e-14);
    EXPECT_NEAR(e.eigenvalues[1], 3.0, 1e-14);
    EXPECT_NEAR(e.eigenvalues[2], 1.0, 1e-14);
    const double r = 1.0 / std::sqrt(2.0);
    const std::vector<double> v0 = e.eigenVector(0), v1 = e.eigenVector(1), v2 = e.eigenVector(2);
    EXPECT_NEAR(std::fabs(v0[2]), 1.0, 1e-14);
    EXPECT_NEAR(std::fabs(v1[0] + v1[1]), 2 * r, 1e-14);  // sign is free
    EXPECT_NEAR(std::fabs(v2[0] - v2[1]), 2 * r, 1e-14);
    ExpectEigenDecomposition({2, 1, 0, 2, 0, 5}, 1e-12);
}

// With a repeated eigenvalue any basis of its plane is valid, so only the defining properties are
// checked.
TEST(SymEigen3, RepeatedEigenvalueStillGivesOrthonormalBasis) {
    // 2I + ones: eigenvalues 5, 2, 2.
    const SymEigen3 e(std::vector<double>{3, 1, 1, 3, 1, 3});
    EXPECT_NEAR(e.eigenvalues[0], 5.0, 1e-13);
    EXPECT_NEAR(e.eigenvalues[1], 2.0, 1e-13);
    EXPECT_NEAR(e.eigenvalues[2], 2.0, 1e-13);
    ExpectEigenDecomposition({3, 1, 1, 3, 1, 3}, 1e-12);
    ExpectEigenDecomposition({1, 0, 0, 4, 0, 4}, 1e-12);
    ExpectEigenDecomposition({-1, 2, 2, -1, 2, -1}, 1e-12);  // eigenvalues 3, -3, -3
}

TEST(SymEigen3, RandomSymmetricMatrices) {
    // From the fifth sweep on, an off-diagonal entry that cannot change the
    // diagonal at single precision is dropped without a rotation, so the
    // residual is bounded by float rounding of the diagonal (about 1e-9 for
    // entries in [-1, 1]), not by the 1e-12 stopping sum.
    std::mt19937 rng(2024);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        std::vector<double> packed(6);
        for (double& x : packed) x = u(rng);
        ExpectEigenDecomposition(packed, 2e-9);
        // HasFailure is cumulative for the test, so the loop stops at the first bad matrix and
        // reports its index instead of flooding the log.
        if (HasFailure()) {
            ADD_FAILURE() << "matrix " << i;
            break;
        }
    }
}

// The array and vector constructors must produce identical fields down to the last bit.
TEST(SymEigen3, BothConstructorsAgree) {
    const double packed[6] = {0.3, -0.7, 0.2, 1.1, 0.05, -0.4};
    const SymEigen3 a(packed);
    const SymEigen3 b(std::vector<double>(packed, packed + 6));
    EXPECT_EQ(a.eigenvalues, b.eigenvalues);
    EXPECT_EQ(a.eigenvectors, b.eigenvectors);
    EXPECT_EQ(a.values, b.values);
}

// {4,0,0} is read as a11 = 4, a12 = 0, a13 = 0 with the rest zero, giving eigenvalues 4, 0, 0. A
// column index outside 0..2 yields a zero vector.
TEST(SymEigen3, ShortInputAndBadColumnAreSafe) {
    // Missing entries count as zero rather than being read past the end.
    const SymEigen3 e(std::vector<double>{4, 0, 0});
    EXPECT_EQ(e.eigenvalues, (std::vector<double>{4, 0, 0}));
    EXPECT_EQ(e.eigenVector(3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(e.eigenVector(-1), (std::vector<double>{0, 0, 0}));
}
