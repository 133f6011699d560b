// What the file benchmarks share: wall time, a closed torus of any size, and
// a timer of one call.
#pragma once

#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

#include "mesh/PolySoup.h"

namespace benchsupport {

using Vornmesh::Point3;
using Vornmesh::PolySoup;

inline double Wall() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Closed torus of nu x nv quads, each cut into two triangles, facing outward.
inline void MakeTorus(PolySoup& m, int nu, int nv) {
    const double R = 10.0, r = 3.0, pi = std::acos(-1.0);
    std::vector<int> id(static_cast<std::size_t>(nu) * nv);
    for (int i = 0; i < nu; ++i) {
        double u = 2 * pi * i / nu;
        for (int j = 0; j < nv; ++j) {
            double v = 2 * pi * j / nv;
            Point3 p{(R + r * std::cos(v)) * std::cos(u), (R + r * std::cos(v)) * std::sin(u), r * std::sin(v)};
            m.cre_V(p, id[static_cast<std::size_t>(i) * nv + j]);
        }
    }
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(i % nu) * nv + (j % nv)]; };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            int a[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            int b[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            int f;
            m.add_F(a, 3, f, 0);
            m.add_F(b, 3, f, 0);
        }
}

struct Timing {
    double cpu = 0, wall = 0;
    int status = 0;
};

template <class F>
inline Timing Time(F&& f) {
    Timing t;
    double c0 = Vornmesh::CpuTime(), w0 = Wall();
    t.status = f();
    t.cpu = Vornmesh::CpuTime() - c0;
    t.wall = Wall() - w0;
    return t;
}

}  // namespace benchsupport
