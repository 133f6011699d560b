// Minimum-weight triangulation of planar and wavy hole loops, on one thread
// and on every core.
//
//   bench_triangulate [size ...]      (default: 200 1000 3000)
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "holefill/FillHole.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {

// A hole of n vertices in an annulus of 2n triangles; the wavy rim rises and
// falls five times around the loop.
VertexLoop MakeHole(PolySoup& m, int n, bool wavy) {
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
    VertexLoop hole{inner[0]};
    for (int k = n - 1; k >= 1; --k) hole.push_back(inner[static_cast<std::size_t>(k)]);
    return hole;
}

// Wall-clock seconds of one triangulation, and its status.
double TimeOne(int n, bool wavy, int threads, int& status, std::size_t& faces) {
    PolySoup m;
    const VertexLoop hole = MakeHole(m, n, wavy);
    omp_set_num_threads(threads);
    IdList out;
    const double start = omp_get_wtime();
    status = TriangulateLoop(&out, m, hole, false);
    const double seconds = omp_get_wtime() - start;
    faces = out.size();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int k = 1; k < argc; ++k) sizes.push_back(std::atoi(argv[k]));
    if (sizes.empty()) sizes = {200, 1000, 3000};
    const int cores = omp_get_num_procs();
    std::printf("cores: %d\n", cores);
    std::printf("%-7s %6s %12s %12s %9s %11s\n", "loop", "n", "1 thread s", "all cores s", "speed-up", "per core");
    int failures = 0;
    for (int n : sizes) {
        for (bool wavy : {false, true}) {
            int s1 = 0, sN = 0;
            std::size_t f1 = 0, fN = 0;
            const double t1 = TimeOne(n, wavy, 1, s1, f1);
            const double tN = TimeOne(n, wavy, cores, sN, fN);
            if (s1 != 0 || sN != 0 || f1 != static_cast<std::size_t>(n - 2) || fN != f1) ++failures;
            const double speedUp = tN > 0 ? t1 / tN : 0.0;
            std::printf("%-7s %6d %12.4f %12.4f %9.2f %11.2f\n", wavy ? "wavy" : "planar", n, t1, tN, speedUp,
                        speedUp / cores);
            std::fflush(stdout);
        }
    }
    if (failures) std::printf("%d runs failed\n", failures);
    return failures ? 1 : 0;
}
