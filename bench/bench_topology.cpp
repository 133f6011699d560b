// Times shell splitting on a 200k-triangle soup and the loop search on a border of 100k edges.
#include <chrono>
#include <cstdio>
#include <vector>

#include <omp.h>

#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {

double WallSeconds() {
    using Clock = std::chrono::steady_clock;
    // Seconds since the epoch of steady_clock; only differences between readings are meaningful.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// A flat nx by ny grid of squares cut into two triangles each, shifted by (ox, oy).
void AddGrid(PolySoup& m, int nx, int ny, double ox, double oy) {
    // Grid vertex ids are stored row by row, nx + 1 to a row.
    std::vector<int> id(static_cast<std::size_t>((nx + 1) * (ny + 1)));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.cre_V(Point3{ox + i, oy + j, 0.0}, id[static_cast<std::size_t>(j * (nx + 1) + i)]);
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j * (nx + 1) + i)]; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const int t1[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const int t2[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            int f = 0;
            m.add_F(t1, 3, f, 0);
            m.add_F(t2, 3, f, 0);
        }
}

template <typename Run>
void Time(const char* what, Run run) {
    const double w0 = WallSeconds(), c0 = CpuTime();
    const int status = run();
    std::printf("%-46s status %d  wall %.3f s  cpu %.3f s\n", what, status, WallSeconds() - w0, CpuTime() - c0);
}

}  // namespace

int main() {
    std::printf("threads: %d\n", omp_get_max_threads());
    {
        // 100 pieces of 2000 triangles.
        PolySoup soup;
        // 40 by 25 cells give 2000 triangles per grid. The grids are spaced 50 apart, more than
        // their 40 by 25 extent, so the 100 pieces never touch.
        for (int k = 0; k < 100; ++k) AddGrid(soup, 40, 25, (k % 10) * 50.0, (k / 10) * 50.0);
        std::printf("soup: %d faces\n", soup.liveFaceCount());
        IdList shells;
        Time("SplitToShells", [&] { return soup.SplitToShells(shells); });
        std::printf("  shells: %zu\n", shells.size());
        // Each id that SplitToShells put in shells is passed to del_L before the timings that
        // follow.
        for (int l : shells) soup.del_L(l);
        std::vector<Edge> edges;
        Time("CollectEdges", [&] { return soup.CollectEdges(edges, 0); });
        int count = 0;
        Time("CountInvalidNormalOrientation", [&] { return soup.CountInvalidNormalOrientation(count, nullptr); });
    }
    {
        // A strip of 50000 squares: one loop of 100002 border edges.
        PolySoup strip;
        // One row of 50000 cells has 50000 edges on each long side and 2 end edges, which makes
        // 100002 border edges in a single loop.
        AddGrid(strip, 50000, 1, 0.0, 0.0);
        std::printf("strip: %d faces\n", strip.liveFaceCount());
        HalfEdgeLoops loops;
        Time("SearchOuterLoops", [&] { return strip.SearchOuterLoops(loops, 0); });
        std::size_t n = 0;
        // Adds up the loop lengths; the total is the number of border half-edges found.
        for (const auto& l : loops) n += l.size();
        std::printf("  loops: %zu, border half-edges: %zu\n", loops.size(), n);
        // A second timing at one thread, for comparison with the default team; loops is reused.
        omp_set_num_threads(1);
        Time("SearchOuterLoops, one thread", [&] { return strip.SearchOuterLoops(loops, 0); });
    }
    return 0;
}
