// Times the three bulk cache loops (face normals, face areas, vertex normals)
// on a 5M-face mesh, on one thread and on all cores.
//
// Usage: bench_bulk_loops [faces]   (default 5000000)
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mesh/PolySoup.h"

using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace {

// A bumpy grid of n by n squares, two triangles each.
bool BuildGrid(PolySoup& m, int n) {
    // Room for (n+1)² vertices and 2n² faces is reserved up front. Any failing call makes the
    // build return false.
    const long long nv = static_cast<long long>(n + 1) * (n + 1);
    if (m.Reserve(nv, 2LL * n * n) != 0) return false;
    std::vector<int> id(static_cast<std::size_t>(nv));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = i * 0.01, y = j * 0.01;
            // The 0.01 spacing and the sine bump give the faces varied normals and areas, so the
            // loops do real work.
            const Point3 p{x, y, 0.2 * std::sin(7.0 * x) * std::cos(5.0 * y)};
            if (m.cre_V(p, id[static_cast<std::size_t>(j) * (n + 1) + i]) != 0) return false;
        }
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j) * (n + 1) + i]; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // Every cell is cut along the same diagonal, with the same winding for both triangles.
            const int t1[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const int t2[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            int f = 0;
            if (m.add_F(t1, 3, f, 0) != 0 || m.add_F(t2, 3, f, 0) != 0) return false;
        }
    return true;
}

struct Timing {
    double faceNormals, faceAreas, vertexNormals;
};

template <class F>
double BestOf(int runs, F&& work) {
    // The fastest of the runs is kept, which screens out scheduling noise.
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
        const double t0 = omp_get_wtime();
        work();
        best = std::min(best, omp_get_wtime() - t0);
    }
    return best;
}

Timing Measure(PolySoup& m, int threads) {
    omp_set_num_threads(threads);
    // One untimed pass so every cache holder exists; the timed passes overwrite.
    m.UpdateFaceNormals();
    m.UpdateFaceAreas();
    m.UpdateVertexNormals(3);
    Timing t;
    t.faceNormals = BestOf(3, [&] { m.UpdateFaceNormals(); });
    t.faceAreas = BestOf(3, [&] { m.UpdateFaceAreas(); });
    t.vertexNormals = BestOf(3, [&] { m.UpdateVertexNormals(3); });
    return t;
}

// Face normals and areas, then vertex normals, are flattened in iteration order, so two snapshots
// compare element by element.
std::vector<double> Snapshot(const PolySoup& m) {
    std::vector<double> out;
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& r = m.F(f);
        out.insert(out.end(), {r.normal->x, r.normal->y, r.normal->z, *r.area});
    }
    for (int v = 0; m.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& r = m.V(v);
        out.insert(out.end(), {r.normal->x, r.normal->y, r.normal->z});
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    long long faces = 5000000;
    // Text that atoll cannot read gives 0, raised to 2. The default of 5,000,000 faces gives n =
    // ceil(sqrt(2,500,000)) = 1582, which is 5,005,448 faces.
    if (argc > 1) faces = std::max(2LL, std::atoll(argv[1]));
    const int n = static_cast<int>(std::ceil(std::sqrt(faces / 2.0)));

    PolySoup m;
    const double b0 = omp_get_wtime();
    if (!BuildGrid(m, n)) {
        std::fprintf(stderr, "could not build the mesh\n");
        return 1;
    }
    std::printf("mesh: %d vertices, %d faces (built in %.2f s)\n", m.liveVertexCount(), m.liveFaceCount(),
                omp_get_wtime() - b0);

    const int all = omp_get_num_procs();
    // The one-thread pass runs first, so its snapshot is the reference for the all-cores results.
    const Timing one = Measure(m, 1);
    const std::vector<double> ref = Snapshot(m);
    const Timing many = Measure(m, all);
    const std::vector<double> par = Snapshot(m);
    // memcmp requires bitwise equality, so the parallel loops must reproduce the one-thread sums
    // exactly. Otherwise the program exits with 2.
    const bool same = ref.size() == par.size() && std::memcmp(ref.data(), par.data(), ref.size() * sizeof(double)) == 0;

    std::printf("best of 3 runs, wall-clock seconds; all cores = %d threads\n", all);
    std::printf("%-24s %12s %12s %9s\n", "loop", "1 thread", "all cores", "speed-up");
    // The speed-up is the one-thread time divided by the all-cores time.
    auto row = [&](const char* name, double a, double b) { std::printf("%-24s %12.4f %12.4f %8.2fx\n", name, a, b, a / b); };
    row("UpdateFaceNormals", one.faceNormals, many.faceNormals);
    row("UpdateFaceAreas", one.faceAreas, many.faceAreas);
    row("UpdateVertexNormals(3)", one.vertexNormals, many.vertexNormals);
    std::printf("results identical for 1 and %d threads: %s\n", all, same ? "yes" : "NO");
    return same ? 0 : 2;
}
