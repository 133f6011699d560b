// Container figures: vertex merging through the point map, face creation,
// compaction and the memory of a 1M-face mesh.
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {

using benchsupport::Wall;

// Returns the process's peak resident set size so far, which can only grow. A difference of two
// reads therefore measures how far the code between them pushed the peak. The caller treats the
// value as KiB and divides by 1024 to get MiB.
long PeakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Scattered distinct points: a shuffled lattice, so the map sees no sorted runs.
std::vector<Point3> DistinctPoints(int n) {
    std::vector<Point3> p(static_cast<size_t>(n));
    // Each i maps to its own base-side digits, so every point is distinct for any side. Rounding
    // the cube root up keeps the lattice roughly cubic: n = 5000000 gives cbrt 170.99…, so side is
    // 171.
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    unsigned s = 12345;
    for (int i = 0; i < n; ++i) {
        p[static_cast<size_t>(i)] = {double(i % side) * 0.1, double((i / side) % side) * 0.1,
                                     double(i / (side * side)) * 0.1};
    }
    // This is a Fisher-Yates shuffle driven by a fixed-seed linear congruential generator that
    // wraps mod 2^32. Every run therefore sees the same scattered order.
    for (int i = n - 1; i > 0; --i) {
        s = s * 1103515245u + 12345u;
        std::swap(p[static_cast<size_t>(i)], p[s % static_cast<unsigned>(i + 1)]);
    }
    return p;
}

// Corners of a closed torus grid with about 2 * nu * nv triangles, in face order.
std::vector<Point3> TorusCorners(int nu, int nv) {
    std::vector<Point3> c;
    c.reserve(static_cast<size_t>(nu) * nv * 6);
    // Indices wrap with %, so i = nu and j = nv give exactly the coordinates of 0. The seam
    // corners are then bitwise equal to the corners they close against.
    auto at = [&](int i, int j) {
        const double u = 2 * M_PI * (i % nu) / nu, v = 2 * M_PI * (j % nv) / nv;
        return Point3{(100 + 30 * std::cos(v)) * std::cos(u), (100 + 30 * std::cos(v)) * std::sin(u), 30 * std::sin(v)};
    };
    for (int i = 0; i < nu; ++i)
        for (int j = 0; j < nv; ++j) {
            Point3 a = at(i, j), b = at(i + 1, j), d = at(i + 1, j + 1), e = at(i, j + 1);
            // Each cell adds two triangles, that is six corners. So 500 x 1000 cells give 1M
            // triangles and 3M corners, and every grid point appears in six of them.
            c.insert(c.end(), {a, b, d, a, d, e});
        }
    return c;
}

void TimeAddV(const char* what, const std::vector<Point3>& pts, double tol) {
    PolySoup m;
    const double t0 = Wall();
    int id = 0;
    // The id written by add_V is not used here. Only liveVertexCount afterwards shows how many
    // vertices the calls left.
    for (const Point3& p : pts) m.add_V(p, tol, id);
    const double t1 = Wall();
    std::printf("add_V %-28s tol=%-6g %8zu calls %8d vertices %7.3f s  (%.0f ns/call)\n", what, tol, pts.size(),
                m.liveVertexCount(), t1 - t0, 1e9 * (t1 - t0) / static_cast<double>(pts.size()));
    // Resets the global tolerance reached through MergeTolerance(), so the next timing starts from
    // zero.
    MergeTolerance() = 0.0;
}

}  // namespace

int main() {
    // The memory figure comes first, while the peak is still this mesh's own.
    // add_F of 1M faces on a torus grid, then CollectGarbage after deleting every second face.
    {
        // Reads the baseline before this block's mesh exists. Because the peak never falls, the
        // later difference counts only what this mesh added above it.
        const long rss0 = PeakRssKiB();
        PolySoup m;
        const int nu = 500, nv = 1000;
        // Holds the vertex id of grid point (i, j) at i * nv + j, for 500 * 1000 = 500000 points.
        std::vector<int> id(static_cast<size_t>(nu) * nv);
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                const double u = 2 * M_PI * i / nu, v = 2 * M_PI * j / nv;
                m.add_V({(100 + 30 * std::cos(v)) * std::cos(u), (100 + 30 * std::cos(v)) * std::sin(u), 30 * std::sin(v)},
                        0.0, id[static_cast<size_t>(i) * nv + j]);
            }
        // Wrapping indices close the grid into a torus. The last row and column reuse the first
        // ones' ids, leaving no border.
        auto at = [&](int i, int j) { return id[static_cast<size_t>(i % nu) * nv + (j % nv)]; };
        double t0 = Wall();
        int f = 0;
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                const int t1[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
                const int t2[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
                // There are two faces per cell, so 2 * 500 * 1000 = 1000000 faces.
                m.add_F(t1, 3, f, 0);
                m.add_F(t2, 3, f, 0);
            }
        double t1 = Wall();
        std::printf("add_F of %d faces: %.3f s\n", m.liveFaceCount(), t1 - t0);
        std::printf("peak RSS growth for a %d-face, %d-vertex mesh: %.1f MiB\n", m.liveFaceCount(), m.liveVertexCount(),
                    (PeakRssKiB() - rss0) / 1024.0);
        // Deletes every odd face id below faceTableSize, so CollectGarbage has about half the
        // table to compact.
        for (int g = 1; g < m.faceTableSize(); g += 2) m.del_F(g);
        t0 = Wall();
        m.CollectGarbage();
        t1 = Wall();
        std::printf("CollectGarbage after deleting every second face: %.3f s (%d faces left)\n", t1 - t0,
                    m.liveFaceCount());
    }
    // Each input runs at tolerance 0 and at 1e-6. The torus corners repeat each point six times,
    // so their vertex count shows how many calls merged.
    for (double tol : {0.0, 1e-6}) {
        TimeAddV("1M distinct points", DistinctPoints(1000000), tol);
        TimeAddV("5M distinct points", DistinctPoints(5000000), tol);
        TimeAddV("corners of 1M triangles", TorusCorners(500, 1000), tol);
    }

    return 0;
}
