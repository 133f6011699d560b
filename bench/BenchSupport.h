// What the file benchmarks share: wall time, a closed torus of any size, a
// timer of one call and of repeated reads, and a scratch directory.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "formats/MeshFileInfo.h"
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

// Torus grid of about the requested number of triangles (two per quad).
inline void TorusGrid(long faces, int& nu, int& nv) {
    long quads = faces / 2;
    nv = static_cast<int>(std::max(3.0, std::floor(std::sqrt(quads / 2.0))));
    nu = static_cast<int>(std::max(3L, quads / nv));
}

// A fresh directory name_XXXXXX under $TMPDIR (or /tmp); empty, with the
// reason on stderr, when it cannot be made.
inline std::string MakeScratchDir(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "_XXXXXX";
    if (!mkdtemp(&dir[0])) {
        std::perror("mkdtemp");
        return std::string();
    }
    return dir;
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

// Best of runs reads into a fresh mesh (the mesh's teardown is not timed); a
// failed read is returned at once. The counts are those of the last read.
template <class Read>
inline Timing BestRead(int runs, Read&& read, int* vertices, int* faces) {
    Timing best;
    for (int run = 0; run < runs; ++run) {
        PolySoup mesh;
        Timing t = Time([&] {
            MeshFileInfo* info = nullptr;
            int st = read(info, mesh);
            delete info;
            return st;
        });
        if (vertices) *vertices = mesh.liveVertexCount();
        if (faces) *faces = mesh.liveFaceCount();
        if (run == 0 || t.wall < best.wall) best = t;
        if (t.status != 0) return t;
    }
    return best;
}

}  // namespace benchsupport
