// Hole fixtures shared by the benchmarks.
#pragma once

#include <cmath>
#include <vector>

#include "holefill/FillHole.h"
#include "mesh/PolySoup.h"

namespace benchholes {

// A hole of n vertices in an annulus of 2n triangles; the wavy rim rises and
// falls five times around the loop.
inline Vornmesh::VertexLoop MakeHole(Vornmesh::PolySoup& m, int n, bool wavy) {
    using Vornmesh::Point3;
    const double pi = 3.14159265358979323846;
    std::vector<int> inner(static_cast<std::size_t>(n)), outer(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * pi * k / n;
        const double z = wavy ? 0.3 * std::sin(5.0 * t) : 0.0;
        m.add_V(Point3{std::cos(t), std::sin(t), z}, 0.0, inner[static_cast<std::size_t>(k)]);
        m.add_V(Point3{1.2 * std::cos(t), 1.2 * std::sin(t), 0.8 * z}, 0.0, outer[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < n; ++k) {
        const std::size_t a = static_cast<std::size_t>(k), b = static_cast<std::size_t>((k + 1) % n);
        int f = 0;
        const int t1[3] = {inner[a], outer[a], outer[b]};
        const int t2[3] = {inner[a], outer[b], inner[b]};
        m.add_F(t1, 3, f, 0);
        m.add_F(t2, 3, f, 0);
    }
    Vornmesh::VertexLoop hole{inner[0]};
    for (int k = n - 1; k >= 1; --k) hole.push_back(inner[static_cast<std::size_t>(k)]);
    return hole;
}

}  // namespace benchholes
