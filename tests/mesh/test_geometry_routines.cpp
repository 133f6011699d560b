/*
 * Checks the eigen solver zbev01, a single Jacobi rotation, row rotation, point-to-plane and
 * point-to-line projection, stepping along a line, and small vector helpers. Expected values are
 * worked by hand or come from independent references in this file. Random matrices are compared
 * with a closed-form eigenvalue solver and checked for residual, orthonormality and a right-handed
 * basis. Several tests capture standard error and read WalkbackDepth afterwards, so each routine
 * must leave the walkback stack empty whether it succeeds or fails.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "mesh/GeometryRoutines.h"

using namespace Vornmesh;

namespace {

// Some tests compare VecAngle and SignedAngle results to this with EXPECT_EQ, so it must be the
// double nearest pi, not an approximation.
constexpr double kPi = 3.141592653589793;

// Full matrix from the packing a11 a22 a33 a12 a13 a23.
void Unpack(const double* s, double a[3][3]) {
    // Diagonal first, then off-diagonals. For example {1,2,3,0,0,0} gives diag(1,2,3), the same
    // layout the zbev01 and JacobiRotate tests pass in.
    a[0][0] = s[0];
    a[1][1] = s[1];
    a[2][2] = s[2];
    a[0][1] = a[1][0] = s[3];
    a[0][2] = a[2][0] = s[4];
    a[1][2] = a[2][1] = s[5];
}

// Eigenvalues of a symmetric 3x3 matrix from the trigonometric solution of
// its characteristic cubic, largest first: independent of any rotation scheme.
void ClosedFormEigenvalues(const double a[3][3], double out[3]) {
    // If p1 is zero the matrix is already diagonal and the diagonal, sorted, is the answer.
    // Returning early also avoids p = 0 below when all three diagonal entries are equal, which
    // would divide by zero when forming b.
    const double p1 = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
    const double q = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
    if (p1 == 0.0) {
        double d[3] = {a[0][0], a[1][1], a[2][2]};
        std::sort(d, d + 3, [](double x, double y) { return x > y; });
        for (int i = 0; i < 3; ++i) out[i] = d[i];
        return;
    }
    // p2 is the trace of (A - qI)^2, so B = (A - qI)/p has eigenvalues 2cos(phi + 2k*pi/3) and
    // det(B)/2 = cos(3 phi).
    const double p2 = (a[0][0] - q) * (a[0][0] - q) + (a[1][1] - q) * (a[1][1] - q) + (a[2][2] - q) * (a[2][2] - q) + 2 * p1;
    const double p = std::sqrt(p2 / 6.0);
    double b[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) b[i][j] = (a[i][j] - (i == j ? q : 0.0)) / p;
    const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) - b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                       b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
    // Rounding can push det/2 just outside [-1, 1], where acos would return NaN.
    const double r = std::fmax(-1.0, std::fmin(1.0, det / 2.0));
    const double phi = std::acos(r) / 3.0;
    // phi lies in [0, pi/3], so cos(phi) gives the largest root and cos(phi + 2pi/3) the smallest.
    // The middle root comes from the trace, 3q, instead of a third cosine.
    out[0] = q + 2 * p * std::cos(phi);
    out[2] = q + 2 * p * std::cos(phi + 2 * kPi / 3);
    out[1] = 3 * q - out[0] - out[2];
}

// Uses googletest's internal capture, so output printed by the routine under test can be compared
// exactly, for example with the "Error walkback called" line.
std::string CaptureStderr(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

// The expected third vector (-1,0,0) equals (0,0,1) x (0,1,0), so the result must be a
// right-handed basis even for an input that is already diagonal.
TEST(Zbev01, DiagonalMatrixSortsThreeTimesAndTurnsRightHanded) {
    const double s[6] = {1, 2, 3, 0, 0, 0};
    double val[3], v1[3], v2[3], v3[3];
    ASSERT_EQ(zbev01(s, 1e-8, val, v1, v2, v3), 0);
    EXPECT_EQ(val[0], 3);
    EXPECT_EQ(val[1], 2);
    EXPECT_EQ(val[2], 1);
    EXPECT_EQ(v1[0], 0); EXPECT_EQ(v1[1], 0); EXPECT_EQ(v1[2], 1);
    EXPECT_EQ(v2[0], 0); EXPECT_EQ(v2[1], 1); EXPECT_EQ(v2[2], 0);
    EXPECT_EQ(v3[0], -1); EXPECT_EQ(v3[1], 0); EXPECT_EQ(v3[2], 0);
    EXPECT_EQ(WalkbackDepth(), 0);
}

// The values come back as 5, 1, 1+1e-9, not strictly descending. Values closer than eps are not
// swapped.
TEST(Zbev01, CloseEigenvaluesKeepTheirOrder) {
    // diag(5, 1, 1 + 1e-9): the last two are within eps and stay as they are.
    const double s[6] = {5, 1, 1 + 1e-9, 0, 0, 0};
    double val[3], v1[3], v2[3], v3[3];
    ASSERT_EQ(zbev01(s, 1e-8, val, v1, v2, v3), 0);
    EXPECT_EQ(val[0], 5);
    EXPECT_EQ(val[1], 1);
    EXPECT_EQ(val[2], 1 + 1e-9);
}

// 500 matrices from a fixed seed, with entries in [-10, 10], so failures are reproducible by trial
// number.
TEST(Zbev01, RandomMatricesAgainstTheClosedForm) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-10, 10);
    for (int trial = 0; trial < 500; ++trial) {
        double s[6];
        for (double& x : s) x = u(rng);
        double a[3][3];
        Unpack(s, a);
        double val[3], vec[3][3];
        ASSERT_EQ(zbev01(s, 1e-8, val, vec[0], vec[1], vec[2]), 0) << trial;
        double ref[3];
        ClosedFormEigenvalues(a, ref);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(val[k], ref[k], 1e-8) << trial;
            // Residual A v = lambda v.
            for (int r = 0; r < 3; ++r) {
                double av = 0;
                for (int c = 0; c < 3; ++c) av += a[r][c] * vec[k][c];
                EXPECT_NEAR(av, val[k] * vec[k][r], 1e-7) << trial;
            }
            for (int j = 0; j < 3; ++j) {
                const double dot = vec[k][0] * vec[j][0] + vec[k][1] * vec[j][1] + vec[k][2] * vec[j][2];
                EXPECT_NEAR(dot, k == j ? 1.0 : 0.0, 1e-12) << trial;
            }
        }
        // c = vec0 x vec1. For orthonormal vectors its dot with vec2 is +1 or -1, so a value above
        // 0.99 means vec2 = vec0 x vec1.
        const double c[3] = {vec[0][1] * vec[1][2] - vec[0][2] * vec[1][1], vec[0][2] * vec[1][0] - vec[0][0] * vec[1][2],
                             vec[0][0] * vec[1][1] - vec[0][1] * vec[1][0]};
        EXPECT_GT(c[0] * vec[2][0] + c[1] * vec[2][1] + c[2] * vec[2][2], 0.99) << trial;
        // Ordering may be off by up to eps, because near-equal values keep their input order.
        EXPECT_GE(val[0] + 1e-8, val[1]);
        EXPECT_GE(val[1] + 1e-8, val[2]);
    }
}

// The no-convergence status 1 is not reported as an error: nothing reaches stderr and the walkback
// stack stays empty.
TEST(Zbev01, ThousandRotationsWithoutConvergenceGiveOne) {
    // eps 0 can never be reached strictly: the loop runs out and renormalises.
    const double s[6] = {2, 1, 3, 0.5, 0.25, 0.125};
    double val[3], v1[3], v2[3], v3[3];
    std::string err = CaptureStderr([&] { EXPECT_EQ(zbev01(s, 0.0, val, v1, v2, v3), 1); });
    EXPECT_EQ(err, "");
    EXPECT_NEAR(v1[0] * v1[0] + v1[1] * v1[1] + v1[2] * v1[2], 1.0, 1e-15);
    EXPECT_EQ(WalkbackDepth(), 0);
}

// For each off-diagonal slot 3..5 in turn, starting from a fresh copy and an identity V, one
// rotation must zero exactly that entry and preserve the similarity.
TEST(JacobiRotate, ZeroesTheChosenElementAndKeepsTheSpectrum) {
    const double s0[6] = {4, 1, -2, 1.5, -0.5, 0.75};
    for (int k = 3; k <= 5; ++k) {
        double s[6];
        for (int i = 0; i < 6; ++i) s[i] = s0[i];
        double V[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        ASSERT_EQ(JacobiRotate(V, s, k), 0);
        EXPECT_EQ(s[k], 0.0);
        EXPECT_NEAR(s[0] + s[1] + s[2], s0[0] + s0[1] + s0[2], 1e-14);
        // Frobenius norm is invariant under the rotation.
        auto fro = [](const double* m) { return m[0] * m[0] + m[1] * m[1] + m[2] * m[2] + 2 * (m[3] * m[3] + m[4] * m[4] + m[5] * m[5]); };
        EXPECT_NEAR(fro(s), fro(s0), 1e-12);
        // V^T A0 V equals the rotated matrix.
        double a[3][3], r[3][3];
        Unpack(s0, a);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int p = 0; p < 3; ++p)
                    for (int q = 0; q < 3; ++q) sum += V[3 * p + i] * a[p][q] * V[3 * q + j];
                r[i][j] = sum;
            }
        double b[3][3];
        Unpack(s, b);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], b[i][j], 1e-12) << "k " << k;
    }
}

// With count 2, each three-value row of in is taken as a row vector times row-major R. The second
// row is (-1,0,4), so out[3] = -1*1 + 0*4 + 4*7 = 27.
TEST(RotateRows, EachRowTimesR) {
    const double in[6] = {1, 2, 3, -1, 0, 4};
    const double R[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    double out[6];
    ASSERT_EQ(RotateRows(2, in, R, out), 0);
    EXPECT_EQ(out[0], 1 * 1 + 2 * 4 + 3 * 7);
    EXPECT_EQ(out[1], 1 * 2 + 2 * 5 + 3 * 8);
    EXPECT_EQ(out[2], 1 * 3 + 2 * 6 + 3 * 9);
    EXPECT_EQ(out[3], -1 + 4 * 7);
    EXPECT_EQ(out[5], -3 + 4 * 9);
}

// Plane through (0,0,1) with normal +z. Status is 1 when |distance| is within told 0.01, else 0.
// The foot point keeps the query's x and y and has z = 1. d starts at 7 so that a missing write
// would show.
TEST(Zhpi, SignedAndUnsignedPlaneDistance) {
    const double pl[3] = {0, 0, 1}, n[3] = {0, 0, 1};
    struct Case {
        double p[3];
        int status;
        double signedD, unsignedD;
    } cases[] = {
        {{3, 4, 1}, 1, 0, 0},          // on the plane
        {{3, 4, 3}, 0, 2, 2},          // the side the normal points to
        {{3, 4, -2}, 0, -3, 3},        // the other side
        {{0, 0, 1.005}, 1, 0.005, 0.005},  // within told
    };
    for (const Case& c : cases) {
        double h[3], d = 7;
        EXPECT_EQ(zhpi01(c.p, pl, n, 0.01, h, &d), c.status);
        EXPECT_NEAR(d, c.signedD, 1e-15);
        EXPECT_EQ(h[0], c.p[0]);
        EXPECT_EQ(h[1], c.p[1]);
        EXPECT_NEAR(h[2], 1.0, 1e-15);
        EXPECT_EQ(zhpi00(c.p, pl, n, 0.01, h, &d), c.status);
        EXPECT_NEAR(d, c.unsignedD, 1e-15);
    }
    EXPECT_EQ(WalkbackDepth(), 0);
}

// The foot point is on a + t*dir with t = (p-a).dir / |dir|^2 = 6/4 = 1.5, giving h = (3,0,0) and
// d = 2. The table then ties a told to the shortest usable direction length. At or below that
// length the result is -9, one stderr line is printed, and the outputs preset to 9 stay untouched.
TEST(Zhpl00, FootPointParameterAndUnusableDirection) {
    const double p[3] = {3, 2, 0}, a[3] = {0, 0, 0}, dir[3] = {2, 0, 0};
    double h[3], t, d;
    ASSERT_EQ(zhpl00(p, a, dir, 0.01, h, &t, &d), 0);
    EXPECT_EQ(t, 1.5);  // beyond the end of the segment: not clamped
    EXPECT_EQ(h[0], 3);
    EXPECT_EQ(h[1], 0);
    EXPECT_EQ(d, 2);

    struct Case {
        double told, len;
        int status;
    } cases[] = {
        {1.0, 1.1e-5, 0}, {1.0, 1e-5, -9},   // told 1: eps 1e-5
        {1e-4, 1.1e-6, 0}, {1e-4, 1e-6, -9}, // told 1e-4: eps 1e-6
        {0.01, 0.0, -9},
    };
    for (const Case& c : cases) {
        const double dd[3] = {c.len, 0, 0};
        double hh[3] = {9, 9, 9}, tt = 9, ds = 9;
        std::string err = CaptureStderr([&] { EXPECT_EQ(zhpl00(p, a, dd, c.told, hh, &tt, &ds), c.status); });
        if (c.status == -9) {
            EXPECT_EQ(err, "Error walkback called. status=-9\n");
            EXPECT_EQ(hh[0], 9);
            EXPECT_EQ(tt, 9);
            EXPECT_EQ(ds, 9);
        } else {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_EQ(WalkbackDepth(), 0);
}

// The point returned is lp + prm*dir: (1,1,1) + 1.5*(0,0,1) = (1,1,2.5).
TEST(Zlpa00, MovesAlongTheLine) {
    const double lp[3] = {1, 1, 1}, dir[3] = {0, 0, 1}, p1[3] = {5, 5, 3};
    double out[3], prm = 7;
    ASSERT_EQ(zlpa00(lp, dir, p1, -0.5, out, &prm), 0);
    EXPECT_EQ(prm, 1.5);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 2.5);
}

// For n from 1 to 5 the helpers must equal straightforward loops exactly. For n <= 0 they return
// -1, except VecAngle, which returns -2. VecDot still zeroes its result, while VecNorm leaves it
// alone.
TEST(VectorOps, DimensionsAndDegenerateInput) {
    const double a[5] = {1, 2, 3, 4, 5}, b[5] = {5, 4, 3, 2, 1};
    double out[5], s = 9;
    for (int n : {1, 2, 3, 4, 5}) {
        ASSERT_EQ(VecDiff(n, a, b, out), 0);
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], a[i] - b[i]);
        ASSERT_EQ(VecDot(n, a, b, &s), 0);
        double ref = 0;
        for (int i = 0; i < n; ++i) ref += a[i] * b[i];
        EXPECT_EQ(s, ref);
        ASSERT_EQ(VecNorm(n, a, &s), 0);
        ref = 0;
        for (int i = 0; i < n; ++i) ref += a[i] * a[i];
        EXPECT_EQ(s, std::sqrt(ref));
    }
    s = 9;
    EXPECT_EQ(VecDot(0, a, b, &s), -1);
    EXPECT_EQ(s, 0);
    s = 9;
    EXPECT_EQ(VecNorm(-1, a, &s), -1);
    EXPECT_EQ(s, 9);
    EXPECT_EQ(VecDiff(0, a, b, out), -1);
    EXPECT_EQ(VecAngle(0, a, b, &s), -2);

    const double x[3] = {1, 0, 0}, x2[3] = {3, 0, 0}, mx[3] = {-2, 0, 0}, zero[3] = {0, 0, 0};
    const double tiny[3] = {1e-160, 0, 0};
    double ang = 9;
    ASSERT_EQ(VecAngle(3, x, x2, &ang), 0);
    EXPECT_EQ(ang, 0);
    ASSERT_EQ(VecAngle(3, x, mx, &ang), 0);
    EXPECT_EQ(ang, kPi);
    ang = 9;
    // Zero-length input, or lengths whose product underflows below the smallest normal, returns -2
    // and leaves ang as it was.
    EXPECT_EQ(VecAngle(3, x, zero, &ang), -2);
    EXPECT_EQ(VecAngle(3, tiny, tiny, &ang), -2);  // product of lengths below the smallest normal
    EXPECT_EQ(ang, 9);
    // A cosine rounded above 1 still gives 0.
    const double p[3] = {0.1, 0.2, 0.3}, q[3] = {0.30000000000000004, 0.6000000000000001, 0.9};
    ASSERT_EQ(VecAngle(3, p, q, &ang), 0);
    EXPECT_GE(ang, 0.0);
    EXPECT_LT(ang, 1e-7);
}

// (3,0,0) x (0,1,0) = (0,0,3), so len is 3 and u is +z. Parallel or coincident inputs return 1
// with a zero length.
TEST(VectorOps, UnitCrossDirectionSignedAngle) {
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, x3[3] = {3, 0, 0};
    double u[3], len = 9;
    ASSERT_EQ(UnitCross(x3, y, u, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(u[2], 1);
    EXPECT_EQ(UnitCross(x, x3, u, &len), 1);
    EXPECT_EQ(len, 0);

    double d = 9;
    ASSERT_EQ(UnitDirection(x, x3, u, &d), 0);
    EXPECT_EQ(d, 2);
    EXPECT_EQ(u[0], 1);
    EXPECT_EQ(UnitDirection(x, x, u, &d), 1);
    EXPECT_EQ(d, 0);

    const double up[3] = {0, 0, 1}, down[3] = {0, 0, -1}, zero[3] = {0, 0, 0};
    double a = 9;
    // Seen from the normal, turning x toward y measures -pi/2. Flipping the normal flips the sign.
    // A zero vector returns 1 and sets 0.
    ASSERT_EQ(SignedAngle(x, y, up, &a), 0);
    EXPECT_EQ(a, -kPi / 2);
    ASSERT_EQ(SignedAngle(x, y, down, &a), 0);
    EXPECT_EQ(a, kPi / 2);
    a = 9;
    EXPECT_EQ(SignedAngle(x, zero, up, &a), 1);
    EXPECT_EQ(a, 0);
}

// Covers successful calls and the failing zero-direction call. Both depth and top id must return
// to 0, and captured stderr keeps the expected error line out of the test log.
TEST(Walkback, EveryRoutineLeavesTheStackAsItFoundIt) {
    EXPECT_EQ(WalkbackDepth(), 0);
    EXPECT_EQ(WalkbackTopId(), 0);
    const double p[3] = {1, 2, 3}, n[3] = {0, 0, 1}, z[3] = {0, 0, 0};
    double h[3], d, t;
    zhpi00(p, z, n, 0.01, h, &d);
    zhpl00(p, z, n, 0.01, h, &t, &d);
    CaptureStderr([&] { zhpl00(p, z, z, 0.01, h, &t, &d); });
    zlpa00(z, n, p, 1.0, h, &t);
    EXPECT_EQ(WalkbackDepth(), 0);
    EXPECT_EQ(WalkbackTopId(), 0);
}
