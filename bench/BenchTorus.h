// Torus meshes as plain arrays, shared by the nearest-point benchmark and its
// peer program (which links nothing of this project).
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace benchtorus {

struct Arrays {
    std::vector<std::array<double, 3>> points;
    std::vector<std::array<int, 3>> triangles;  // 0-based
};

// nu by nv grid on a torus of radii R and r, centred at (cx, 0, 0), each cell
// cut into two triangles: 2 * nu * nv faces, nu * nv vertices.
inline Arrays Torus(int nu, int nv, double R, double r, double cx = 0.0) {
    Arrays a;
    const double pi = 3.141592653589793;
    a.points.reserve(static_cast<std::size_t>(nu) * nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            const double u = 2 * pi * i / nu, v = 2 * pi * j / nv;
            a.points.push_back({cx + (R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v)});
        }
    auto at = [&](int i, int j) { return (i % nu) * nv + (j % nv); };
    a.triangles.reserve(static_cast<std::size_t>(2) * nu * nv);
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            a.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            a.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    return a;
}

}  // namespace benchtorus
