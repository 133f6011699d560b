// The allocation-free eigen solve against the textbook Jacobi loop it
// unrolls: the same bits for every matrix, eigenvalues with and without
// eigenvectors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "mesh/SymEigen3.h"

using namespace Vornmesh;

namespace {

// True when adding g to magnitude leaves it unchanged once both are rounded to float, so a term
// counts as negligible at single precision even though the arithmetic is in double. For example,
// magnitude 1.0 and g 1e-9 give true.
bool FloatNegligible(double magnitude, double g) {
    return static_cast<float>(magnitude + g) == static_cast<float>(magnitude);
}

// Both old values are copied first because each new value reads the other's old one. With tau =
// sn/(1+cs), x - sn*(y + x*tau) works out to cs*x - sn*y, and the second line to cs*y + sn*x.
void Rot(double& x, double& y, double sn, double tau) {
    const double ox = x, oy = y;
    x = ox - sn * (oy + ox * tau);
    y = oy + sn * (ox - oy * tau);
}

// Cyclic Jacobi over a full matrix with loops, then the selection sort.
void ReferenceSolve(const double packed[6], double d[3], double v[3][3]) {
    // The packed input is the upper triangle row by row (a00, a01, a02, a11, a12, a22); for
    // example k = 1 fills both a[0][1] and a[1][0].
    double a[3][3];
    int k = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = i; j < 3; ++j, ++k) a[i][j] = a[j][i] = packed[k];
    // v starts as the identity and collects every rotation in its columns, so column i ends as the
    // eigenvector of d[i].
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;
    // b holds the diagonal as it stood at the start of the sweep and z holds the sweep's shifts. d
    // is updated step by step inside a sweep and reset from b afterwards.
    double b[3], z[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = d[i] = a[i][i];
        z[i] = 0.0;
    }
    // At most 50 sweeps; the loop stops early once the absolute off-diagonal sum drops below this
    // fixed, unscaled tolerance.
    const double tol = 1e-12;
    for (int s = 0; s < 50; ++s) {
        const double sum = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
        if (sum < tol) break;
        // The first three sweeps (s = 0, 1, 2) rotate only entries above a fifth of the mean
        // off-diagonal size over the nine entries; later sweeps rotate anything above tol.
        const double threshold = s < 3 ? 0.2 * sum / 9.0 : tol;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                const double g = 100.0 * std::fabs(a[p][q]);
                // From the fifth sweep on, an entry whose hundredfold is lost against both
                // diagonals in float is zeroed with no rotation.
                if (s > 3 && FloatNegligible(std::fabs(d[p]), g) && FloatNegligible(std::fabs(d[q]), g)) {
                    a[p][q] = 0.0;
                } else if (std::fabs(a[p][q]) > threshold) {
                    double h = d[q] - d[p];
                    double t;
                    // When the entry is tiny next to the diagonal gap, t is taken as a[p][q]/h
                    // directly instead of solving for theta.
                    if (FloatNegligible(std::fabs(h), g)) {
                        t = a[p][q] / h;
                    } else {
                        const double theta = 0.5 * h / a[p][q];
                        // This is the smaller-magnitude root of t^2 + 2*theta*t - 1 = 0, with the
                        // sign of theta. Equal diagonals give h = 0, theta = 0 and t = 1, a
                        // 45-degree turn with cs = sn = 1/sqrt(2).
                        t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                        if (theta < 0.0) t = -t;
                    }
                    const double cs = 1.0 / std::sqrt(t * t + 1.0);
                    const double sn = t * cs;
                    const double tau = sn / (1.0 + cs);
                    // h becomes the amount that moves from d[p] to d[q]; z records it so that b +
                    // z gives the same diagonal at the end of the sweep.
                    h = t * a[p][q];
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    a[p][q] = 0.0;
                    // Only the upper triangle is kept current after unpacking. The three ranges j
                    // < p, p < j < q and j > q pick whichever of a[j][p] or a[p][j] (and a[j][q]
                    // or a[q][j]) lies on or above the diagonal.
                    for (int j = 0; j < p; ++j) Rot(a[j][p], a[j][q], sn, tau);
                    for (int j = p + 1; j < q; ++j) Rot(a[p][j], a[j][q], sn, tau);
                    for (int j = q + 1; j < 3; ++j) Rot(a[p][j], a[q][j], sn, tau);
                    for (int j = 0; j < 3; ++j) Rot(v[j][p], v[j][q], sn, tau);
                }
            }
        // The bits of d after each sweep come from this b += z accumulation, not from the
        // step-by-step updates, so the solver under test must do the same.
        for (int i = 0; i < 3; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0;
        }
    }
    // Selection sort into descending order. Because of <=, ties pick the later index: with d = {2,
    // 2, 2}, step i = 0 ends at 2 and swaps columns 0 and 2 of v, which moves the vector bits.
    for (int i = 0; i < 2; ++i) {
        double best = d[i];
        int at = i;
        for (int j = i + 1; j < 3; ++j)
            if (best <= d[j]) {
                best = d[j];
                at = j;
            }
        if (at != i) {
            d[at] = d[i];
            d[i] = best;
            for (int r = 0; r < 3; ++r) std::swap(v[r][i], v[r][at]);
        }
    }
}

// Bitwise comparison treats identical NaNs as equal and tells -0.0 from 0.0, where == would get
// both wrong.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Compares three routes against the reference: Solve with vectors, Solve with a null vector output
// (eigenvalues only), and the constructor.
void ExpectSame(const double packed[6], const char* what, int index) {
    double rd[3], rv[3][3], d[3], v[3][3], dOnly[3];
    ReferenceSolve(packed, rd, rv);
    SymEigen3::Solve(packed, SymEigen3::kTolerance, d, v);
    SymEigen3::Solve(packed, SymEigen3::kTolerance, dOnly, nullptr);
    const SymEigen3 object(packed);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(SameBits(d[i], rd[i])) << what << " " << index << " value " << i;
        ASSERT_TRUE(SameBits(dOnly[i], rd[i])) << what << " " << index << " value " << i;
        ASSERT_TRUE(SameBits(object.eigenvalues[static_cast<size_t>(i)], rd[i])) << what << " " << index;
        for (int j = 0; j < 3; ++j) {
            ASSERT_TRUE(SameBits(v[i][j], rv[i][j])) << what << " " << index << " vector " << i << j;
            ASSERT_TRUE(SameBits(object.eigenvectors[static_cast<size_t>(i)][static_cast<size_t>(j)], rv[i][j]));
        }
    }
}

}  // namespace

TEST(SymEigen3Unrolled, SameBitsAsTheTextbookLoop) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // General symmetric matrices over several scales.
    for (int i = 0; i < 20000; ++i) {
        // i % 13 runs 0..12, so the scale runs from 1e-6 to 1e6 in decades.
        const double scale = std::pow(10.0, static_cast<double>(i % 13) - 6.0);
        double p[6];
        for (double& x : p) x = u(rng) * scale;
        ExpectSame(p, "random", i);
    }
    // Normal tensors: area-weighted sums of outer products of unit normals,
    // the matrices the smoother and the decimation solve.
    for (int i = 0; i < 20000; ++i) {
        double p[6] = {0, 0, 0, 0, 0, 0}, total = 0;
        // One to eight faces. A spread of 0 makes every normal (0, 0, 1), which gives a rank-one
        // tensor with a double zero eigenvalue.
        const int faces = 1 + i % 8;
        const double spread = (i % 5) * 0.3;
        for (int f = 0; f < faces; ++f) {
            double n[3] = {spread * u(rng), spread * u(rng), 1.0};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& c : n) c /= len;
            const double a = 0.1 + std::fabs(u(rng));
            total += a;
            p[0] += a * n[0] * n[0];
            p[1] += a * n[0] * n[1];
            p[2] += a * n[0] * n[2];
            p[3] += a * n[1] * n[1];
            p[4] += a * n[1] * n[2];
            p[5] += a * n[2] * n[2];
        }
        // The normals are unit length, so dividing by the summed weights makes the trace exactly 1
        // in exact arithmetic.
        for (double& x : p) x /= total;
        ExpectSame(p, "tensor", i);
    }
    // Diagonal, repeated and degenerate cases.
    const double special[][6] = {
        {1, 0, 0, 2, 0, 3}, {2, 0, 0, 2, 0, 2}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1e-13, 0, 1, 0, 1},
        {1, 0, 0, 0, 0, 0}, {0.5, 0.5, 0, 0.5, 0, 0}, {1e300, 1e300, 0, 1e300, 0, 1}, {-1, 2, -3, 4, -5, 6},
        {NAN, 0, 0, 1, 0, 1}, {1, NAN, 0, 1, 0, 1}, {INFINITY, 1, 0, 1, 0, 1},
    };
    for (int i = 0; i < static_cast<int>(sizeof special / sizeof special[0]); ++i) ExpectSame(special[i], "special", i);
}
