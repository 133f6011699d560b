#include "mesh/SymEigen3.h"

#include <cmath>

namespace Vornmesh {

namespace {

constexpr int kMaxSweeps = 50;

// True when adding g to |x| changes nothing at single precision: the
// convergence tests of the rotation are deliberately coarse.
bool NegligibleInFloat(double magnitude, double g) {
    return static_cast<float>(magnitude + g) == static_cast<float>(magnitude);
}

inline void Rotate(double& x, double& y, double sn, double tau) {
    const double ox = x, oy = y;
    x = ox - sn * (oy + ox * tau);
    y = oy + sn * (ox - oy * tau);
}

}  // namespace

SymEigen3::SymEigen3(const std::vector<double>& packed) : n(3), values(packed), tolerance(kTolerance) {
    // A short vector would make the unpacking read past its end.
    if (values.size() < 6) values.resize(6, 0.0);
    init();
}

SymEigen3::SymEigen3(const double packed[6]) : n(3), values(packed, packed + 6), tolerance(kTolerance) { init(); }

void SymEigen3::init() {
    eigenvalues.assign(3, 0.0);
    eigenvectors.assign(3, std::vector<double>(3, 0.0));
    solve();
}

namespace {

// One Jacobi rotation on the pair (p, q): apq is the off-diagonal entry of the
// pair, x and y the one other pair of off-diagonal entries the rotation mixes.
// The pairs are unrolled so the matrix stays in registers; the arithmetic is
// that of the textbook loop, operation for operation.
template <int p, int q>
inline void JacobiRotation(int sweep, double threshold, double& apq, double& x, double& y, double d[3], double z[3],
                           double (*v)[3]) {
    const double g = 100.0 * std::fabs(apq);
    if (sweep > 3 && NegligibleInFloat(std::fabs(d[p]), g) && NegligibleInFloat(std::fabs(d[q]), g)) {
        apq = 0.0;
    } else if (std::fabs(apq) > threshold) {
        double h = d[q] - d[p];
        double t;
        if (NegligibleInFloat(std::fabs(h), g)) {
            t = apq / h;
        } else {
            const double theta = 0.5 * h / apq;
            t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
            if (theta < 0.0) t = -t;
        }
        const double cs = 1.0 / std::sqrt(t * t + 1.0);
        const double sn = t * cs;
        const double tau = sn / (1.0 + cs);
        h = t * apq;
        z[p] -= h;
        z[q] += h;
        d[p] -= h;
        d[q] += h;
        apq = 0.0;
        Rotate(x, y, sn, tau);
        if (v)
            for (int j = 0; j < 3; ++j) Rotate(v[j][p], v[j][q], sn, tau);
    }
}

}  // namespace

void SymEigen3::Solve(const double packed[6], double tolerance, double d[3], double (*v)[3]) {
    // Upper triangle: a01, a02, a12 off the diagonal.
    double a01 = packed[1], a02 = packed[2], a12 = packed[4];
    if (v)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;

    double b[3] = {packed[0], packed[3], packed[5]};
    double z[3] = {0.0, 0.0, 0.0};
    d[0] = b[0];
    d[1] = b[1];
    d[2] = b[2];

    for (int s = 0; s < kMaxSweeps; ++s) {
        const double sum = std::fabs(a01) + std::fabs(a02) + std::fabs(a12);
        if (sum < tolerance) break;
        const double threshold = s < 3 ? 0.2 * sum / 9.0 : tolerance;
        JacobiRotation<0, 1>(s, threshold, a01, a02, a12, d, z, v);
        JacobiRotation<0, 2>(s, threshold, a02, a01, a12, d, z, v);
        JacobiRotation<1, 2>(s, threshold, a12, a01, a02, d, z, v);
        for (int i = 0; i < 3; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0;
        }
    }
    // Running out of sweeps is not an error: the current estimate is kept.
    SortDescending(d, v);
}

void SymEigen3::SortDescending(double d[3], double (*v)[3]) {
    for (int i = 0; i < 2; ++i) {
        double best = d[i];
        int at = i;
        // "<=" lets the last of equal values win; callers see that column order.
        for (int j = i + 1; j < 3; ++j) {
            if (best <= d[j]) {
                best = d[j];
                at = j;
            }
        }
        if (at != i) {
            d[at] = d[i];
            d[i] = best;
            if (v)
                for (int r = 0; r < 3; ++r) {
                    const double tmp = v[r][i];
                    v[r][i] = v[r][at];
                    v[r][at] = tmp;
                }
        }
    }
}

void SymEigen3::solve() {
    double d[3], v[3][3];
    Solve(values.data(), tolerance, d, v);
    for (int i = 0; i < 3; ++i) {
        eigenvalues[static_cast<std::size_t>(i)] = d[i];
        for (int j = 0; j < 3; ++j) eigenvectors[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v[i][j];
    }
}

void SymEigen3::sortDescending() {
    double d[3], v[3][3];
    for (int i = 0; i < 3; ++i) {
        d[i] = eigenvalues[static_cast<std::size_t>(i)];
        for (int j = 0; j < 3; ++j) v[i][j] = eigenvectors[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
    }
    SortDescending(d, v);
    for (int i = 0; i < 3; ++i) {
        eigenvalues[static_cast<std::size_t>(i)] = d[i];
        for (int j = 0; j < 3; ++j) eigenvectors[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v[i][j];
    }
}

std::vector<double> SymEigen3::eigenVector(int k) const {
    std::vector<double> out(static_cast<std::size_t>(n), 0.0);
    if (k < 0 || k >= n) return out;  // no such column: a zero vector, not a stray read
    for (int r = 0; r < n; ++r)
        out[static_cast<std::size_t>(r)] = eigenvectors[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)];
    return out;
}

}  // namespace Vornmesh
