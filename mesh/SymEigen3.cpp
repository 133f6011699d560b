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

void SymEigen3::Solve(const double packed[6], double tolerance, double d[3], double (*v)[3]) {
    double a[3][3];
    {
        int k = 0;
        for (int i = 0; i < 3; ++i)
            for (int j = i; j < 3; ++j, ++k) a[i][j] = a[j][i] = packed[k];
    }
    if (v)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) v[i][j] = i == j ? 1.0 : 0.0;

    double b[3], z[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = d[i] = a[i][i];
        z[i] = 0.0;
    }

    for (int s = 0; s < kMaxSweeps; ++s) {
        const double sum = std::fabs(a[0][1]) + std::fabs(a[0][2]) + std::fabs(a[1][2]);
        if (sum < tolerance) break;
        const double threshold = s < 3 ? 0.2 * sum / 9.0 : tolerance;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                const double g = 100.0 * std::fabs(a[p][q]);
                if (s > 3 && NegligibleInFloat(std::fabs(d[p]), g) && NegligibleInFloat(std::fabs(d[q]), g)) {
                    a[p][q] = 0.0;
                } else if (std::fabs(a[p][q]) > threshold) {
                    double h = d[q] - d[p];
                    double t;
                    if (NegligibleInFloat(std::fabs(h), g)) {
                        t = a[p][q] / h;
                    } else {
                        const double theta = 0.5 * h / a[p][q];
                        t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                        if (theta < 0.0) t = -t;
                    }
                    const double cs = 1.0 / std::sqrt(t * t + 1.0);
                    const double sn = t * cs;
                    const double tau = sn / (1.0 + cs);
                    h = t * a[p][q];
                    z[p] -= h;
                    z[q] += h;
                    d[p] -= h;
                    d[q] += h;
                    a[p][q] = 0.0;
                    for (int j = 0; j < p; ++j) Rotate(a[j][p], a[j][q], sn, tau);
                    for (int j = p + 1; j < q; ++j) Rotate(a[p][j], a[j][q], sn, tau);
                    for (int j = q + 1; j < 3; ++j) Rotate(a[p][j], a[q][j], sn, tau);
                    if (v)
                        for (int j = 0; j < 3; ++j) Rotate(v[j][p], v[j][q], sn, tau);
                }
            }
        }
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
