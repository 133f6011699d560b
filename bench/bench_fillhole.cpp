// Whole hole fills, refinement and fairing included, of a polar hole cut into
// a sphere.
//
//   bench_fillhole [loop size [word ...]]      (default: 500, words 201 and 73)
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "holefill/FillHole.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {

// A unit sphere of latitude rows with n vertices each, from 30 degrees north
// down to a pole vertex in the south; the cap above the first row is the hole.
// Returns the hole loop in the direction of its neighbours' half-edges.
VertexLoop MakeHoledSphere(PolySoup& m, int n, int rows) {
    const double pi = 3.14159265358979323846;
    const double top = pi / 6, bottom = -85.0 * pi / 180.0;
    std::vector<std::vector<int>> ring(static_cast<std::size_t>(rows), std::vector<int>(static_cast<std::size_t>(n)));
    for (int r = 0; r < rows; ++r) {
        const double lat = top + (bottom - top) * r / (rows - 1);
        for (int k = 0; k < n; ++k) {
            const double lon = 2 * pi * k / n;
            m.cre_V(Point3{std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)},
                    ring[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)]);
        }
    }
    int pole = 0;
    m.cre_V(Point3{0, 0, -1}, pole);
    auto add = [&](int a, int b, int c) {
        const int ids[3] = {a, b, c};
        int f = 0;
        m.add_F(ids, 3, f, 0);
    };
    for (int r = 0; r + 1 < rows; ++r)
        for (int k = 0; k < n; ++k) {
            const auto& up = ring[static_cast<std::size_t>(r)];
            const auto& down = ring[static_cast<std::size_t>(r + 1)];
            const std::size_t a = static_cast<std::size_t>(k), b = static_cast<std::size_t>((k + 1) % n);
            add(up[a], down[a], down[b]);
            add(up[a], down[b], up[b]);
        }
    const auto& last = ring[static_cast<std::size_t>(rows - 1)];
    for (int k = 0; k < n; ++k) add(last[static_cast<std::size_t>(k)], pole, last[static_cast<std::size_t>((k + 1) % n)]);

    const auto& hole = ring[0];
    VertexLoop loop{hole[0]};
    for (int k = n - 1; k >= 1; --k) loop.push_back(hole[static_cast<std::size_t>(k)]);
    return loop;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 500;
    std::vector<int> words;
    for (int k = 2; k < argc; ++k) words.push_back(std::atoi(argv[k]));
    if (words.empty()) words = {201, 73};
    if (n < 3) {
        std::fprintf(stderr, "loop size must be at least 3\n");
        return 2;
    }

    std::printf("cores: %d, threads: %d, loop: %d vertices\n", omp_get_num_procs(), omp_get_max_threads(), n);
    std::printf("%5s %7s %8s %9s %9s %9s %9s %9s\n", "word", "status", "faces", "wall s", "fill s", "remesh s",
                "fair s", "total s");
    int failures = 0;
    for (int word : words) {
        PolySoup m;
        const VertexLoop loop = MakeHoledSphere(m, n, 40);
        FillHole fill(m, loop, false);
        IdList out;
        const double start = omp_get_wtime();
        const int status = fill.Fill(word, &out, false);
        const double wall = omp_get_wtime() - start;
        if (status != 0) ++failures;
        // The phase times are the calling thread's CPU time.
        std::printf("%5d %7d %8zu %9.3f %9.3f %9.3f %9.3f %9.3f\n", word, status, out.size(), wall, fill.fillTime,
                    fill.remeshTime, fill.fairTime, fill.totalTime);
    }
    return failures == 0 ? 0 : 1;
}
