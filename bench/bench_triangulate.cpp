// Minimum-weight triangulation of planar and wavy hole loops, on one thread
// and on every core.
//
//   bench_triangulate [size ...]      (default: 200 1000 3000)
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchHoles.h"
#include "holefill/FillHole.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {


// Wall-clock seconds of one triangulation, and its status.
double TimeOne(int n, bool wavy, int threads, int& status, std::size_t& faces) {
    // A new mesh and hole are built for each run, so every thread count triangulates the same
    // input; building the hole stays outside the timed span.
    PolySoup m;
    const VertexLoop hole = benchholes::MakeHole(m, n, wavy);
    // Sets the team size used by any parallel region that TriangulateLoop opens on this thread.
    omp_set_num_threads(threads);
    IdList out;
    const double start = omp_get_wtime();
    // Only this call is timed; main counts a non-zero status as a failure.
    status = TriangulateLoop(&out, m, hole, false);
    const double seconds = omp_get_wtime() - start;
    faces = out.size();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    // atoi gives 0 for an argument that is not a number, and that size is run as it stands.
    for (int k = 1; k < argc; ++k) sizes.push_back(std::atoi(argv[k]));
    if (sizes.empty()) sizes = {200, 1000, 3000};
    const int cores = omp_get_num_procs();
    // One thread, every power of two below the core count, and all cores.
    std::vector<int> teams{1};
    // For example, 12 cores give the teams 1, 2, 4, 8, 12, and 8 cores give 1, 2, 4, 8; a single
    // core gives only 1.
    for (int t = 2; t < cores; t *= 2) teams.push_back(t);
    if (cores > 1) teams.push_back(cores);

    std::printf("cores: %d\n", cores);
    std::printf("%-7s %6s %8s %10s %9s %9s\n", "loop", "n", "threads", "seconds", "speed-up", "per core");
    int failures = 0;
    for (int n : sizes) {
        for (bool wavy : {false, true}) {
            double single = 0.0;
            std::size_t firstFaces = 0;
            for (int threads : teams) {
                int status = 0;
                std::size_t faces = 0;
                const double t = TimeOne(n, wavy, threads, status, faces);
                // The one-thread run comes first in teams, so single and firstFaces are set before
                // any other run is compared with them.
                if (threads == 1) {
                    single = t;
                    firstFaces = faces;
                }
                // A loop of n vertices triangulates into n - 2 faces (200 gives 198), and every
                // team must give the same count as one thread.
                if (status != 0 || faces != static_cast<std::size_t>(n - 2) || faces != firstFaces) ++failures;
                // Per core is the speed-up divided by the thread count: 6.0 on 8 threads gives
                // 0.75.
                const double speedUp = t > 0 ? single / t : 0.0;
                std::printf("%-7s %6d %8d %10.4f %9.2f %9.2f\n", wavy ? "wavy" : "planar", n, threads, t, speedUp,
                            speedUp / threads);
                std::fflush(stdout);
            }
        }
    }
    if (failures) std::printf("%d runs failed\n", failures);
    return failures ? 1 : 0;
}
