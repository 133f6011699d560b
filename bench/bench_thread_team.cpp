// Where a thread team starts to pay, loop by loop: wall time of each parallel
// loop of the mesh core and hole filling at growing sizes, on the calling
// thread, with a full team (the size rule switched off) and under the size
// rule, best of several runs. The per-member minimums in the code come from
// these figures. Run it as the program runs, with OMP_WAIT_POLICY=passive.
//
//   bench_thread_team [threads (default: all processors)]
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BenchHoles.h"
#include "holefill/FillHole.h"
#include "mesh/PolySoup.h"
#include "mesh/ThreadTeam.h"

using namespace Vornmesh;

namespace {

// Open w x h grid of quads cut into triangles, gently curved.
void MakeGrid(PolySoup& m, int w, int h) {
    std::vector<int> id(static_cast<std::size_t>(w + 1) * (h + 1));
    for (int j = 0; j <= h; ++j)
        for (int i = 0; i <= w; ++i)
            m.cre_V(Point3{double(i), double(j), 0.01 * std::sin(i * 0.3) * std::cos(j * 0.2)},
                    id[static_cast<std::size_t>(j) * (w + 1) + i]);
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j) * (w + 1) + i]; };
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            int f;
            const int a[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const int b[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            m.add_F(a, 3, f, 0);
            m.add_F(b, 3, f, 0);
        }
}

double Best(int runs, const std::function<void()>& f) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const double t0 = omp_get_wtime();
        f();
        best = std::min(best, omp_get_wtime() - t0);
    }
    return best;
}

void Row(const char* what, long long size, double one, double team, double rule, int threads) {
    std::printf("%-21s %8lld  1 thread %9.1f us  %d threads %9.1f us (%5.2f)  size rule %9.1f us (%5.2f)\n", what,
                size, one * 1e6, threads, team * 1e6, team / one, rule * 1e6, rule / one);
    std::fflush(stdout);
}


}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : omp_get_num_procs();
    SetFullTeamsForTesting(true);
    std::printf("processors %d, team %d, free now %d\n", omp_get_num_procs(), threads, FreeProcessors());
    auto both = [&](const char* what, long long size, int runs, const std::function<void()>& f) {
        omp_set_num_threads(1);
        const double one = Best(runs, f);
        omp_set_num_threads(threads);
        const double team = Best(runs, f);
        SetFullTeamsForTesting(false);
        const double rule = Best(runs, f);
        SetFullTeamsForTesting(true);
        Row(what, size, one, team, rule, threads);
    };
    for (int side : {16, 32, 64, 128, 256, 512}) {
        PolySoup m;
        MakeGrid(m, side, side);
        const long long faces = m.liveFaceCount();
        const int runs = faces < 100000 ? 30 : 5;
        both("UpdateFaceNormals", faces, runs, [&] { m.UpdateFaceNormals(); });
        both("UpdateFaceAreas", faces, runs, [&] { m.UpdateFaceAreas(); });
        both("UpdateVertexNormals", m.liveVertexCount(), runs, [&] { m.UpdateVertexNormals(3); });
        std::vector<Edge> edges;
        both("CollectEdges", faces, runs, [&] { m.CollectEdges(edges, 0); });
        HalfEdgeLoops loops;
        both("SearchOuterLoops", faces, runs, [&] { m.SearchOuterLoops(loops, 0); });
    }
    for (int n : {32, 64, 96, 128, 192, 256, 400}) {
        const int runs = n < 200 ? 10 : 3;
        both("TriangulateLoop", n, runs, [&] {
            PolySoup m;
            const VertexLoop hole = benchholes::MakeHole(m, n, true);
            IdList out;
            TriangulateLoop(&out, m, hole, false);
        });
    }
    // Tangential relaxation of the patch that centroid refinement made.
    for (int n : {24, 48, 96, 192, 384}) {
        PolySoup m;
        const VertexLoop hole = benchholes::MakeHole(m, n, true);
        FillHole fill(m, hole, false);
        IdList out;
        if (fill.Fill(1, &out, false) != 0) continue;
        const long long inner = static_cast<long long>(fill.InnerVertices().size());
        both("TangentialRelaxation", inner, 20, [&] { TangentialRelaxation(fill); });
    }
    return 0;
}
