// Feature-preserving smoothing ("-mGo" with the start settings).
//
//   bench_smooth [grid side of the speed mesh, default 1000] [repeats, default 3] [speed|quality]
//
// Speed: a noisy torus of side x side vertices (1M by default); the time to
// build the smoother, the seconds per iteration and a whole "-mGo" (build and
// smooth; convergence limit 0, so always 30 iterations), at one thread and at
// the default team, best of the repeats, and whether both gave the same bytes.
//
// Quality: fandisk from the corpus, every vertex displaced along its normal
// by Gaussian noise of 0.2 % of the bounding-box diagonal (fixed seed), then
// smoothed; mean and largest distance to the clean surface before and after,
// and the mean dihedral angle across the clean model's sharp edges.
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "processing/PointOps.h"
#include "processing/SmoothSettings.h"
#include "processing/TensorSmoother.h"
#include "tests/support/PointTriangle.h"

using namespace Vornmesh;

namespace {

// CPU seconds of the whole process (every thread), user and system.
double ProcessCpu() {
    // getrusage with RUSAGE_SELF sums user and system time over every thread of the process, so
    // with a team of T threads the CPU figure can reach about T times the wall time.
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    // Whole seconds and microseconds are added separately and then joined in double precision; 1 s
    // plus 250000 us gives 1.25.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

using benchsupport::Wall;

constexpr double kPi = 3.141592653589793;

// A closed torus of n x n vertices, each pushed along its radial direction by
// a deterministic pseudo-random amount of up to 2 % of the edge length.
void MakeNoisyTorus(PolySoup& m, int n) {
    // Major radius 100 and tube radius 30; only the tube radius is perturbed, once per vertex.
    const double R = 100.0, r = 30.0;
    // The fixed seed means every call with the same n builds the same mesh, so both thread counts
    // smooth identical input.
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    // Edge length along the major circle: at n = 1000 it is 2π·100/1000 ≈ 0.628, so the noise is
    // at most about ±0.0126.
    const double edge = 2 * kPi * R / n;
    // Reserves n·n vertices and 2·n·n triangles, because the torus is closed and every grid cell
    // wraps.
    m.Reserve(static_cast<long long>(n) * n, 2LL * n * n);
    for (int i = 0; i < n; ++i) {
        const double u = 2 * kPi * i / n;
        for (int j = 0; j < n; ++j) {
            const double v = 2 * kPi * j / n;
            const double rr = r + noise(rng) * edge;
            Point3 p{(R + rr * std::cos(v)) * std::cos(u), (R + rr * std::cos(v)) * std::sin(u), rr * std::sin(v)};
            int id;
            m.cre_V(p, id);
        }
    }
    // Indices wrap modulo n so the last row and column join the first, which closes the torus. The
    // leading 1 relies on cre_V handing out ids 1, 2, 3 … in creation order. With n = 4, at(4, 1)
    // = 1 + 0·4 + 1 = 2.
    auto at = [n](int i, int j) { return 1 + ((i + n) % n) * n + (j + n) % n; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // Corners a, b, c, d go round the cell; both triangles share the diagonal a–c and keep
            // the same winding.
            const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            const int t1[3] = {a, b, c}, t2[3] = {a, c, d};
            int f;
            m.add_F(t1, 3, f, 0);
            m.add_F(t2, 3, f, 0);
        }
}

std::uint64_t PositionHash(const PolySoup& m) {
    // Byte-wise hash: each byte of every coordinate is XORed in and the result multiplied, so a
    // changed bit or a different vertex order almost surely changes the value, which the
    // one-thread versus team comparison relies on.
    std::uint64_t h = 1469598103934665603ull;
    for (int id = 0; m.next_V(id) == 0;) {
        // Copies x, y and z into an array so that their raw bytes, not rounded text, go into the
        // hash.
        const double c[3] = {m.V(id).x, m.V(id).y, m.V(id).z};
        unsigned char bytes[sizeof c];
        std::memcpy(bytes, c, sizeof c);
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

struct RunFigures {
    // 1e30 lets the first repeat's figures win every std::min; main keeps repeats at 1 or more, so
    // each figure is replaced.
    double build = 1e30, smooth = 1e30, whole = 1e30, cpu = 1e30;
    int iterations = 0;
    std::uint64_t hash = 0;
};

// Start settings, except that the convergence limit is 0 so that every run
// does the whole 30 iterations.
RunFigures TimeSmoothing(const PolySoup& source, int threads, int repeats) {
    omp_set_num_threads(threads);
    const SmoothSettings saved = TheSmoothSettings();
    TheSmoothSettings().convergenceLimit = 0.0;
    RunFigures best;
    for (int r = 0; r < repeats; ++r) {
        // A fresh copy for each repeat, so each run starts from the same noisy positions and not
        // from the previous run's result.
        PolySoup m(source);
        std::ostringstream sink;
        // The smoother's console output goes into sink during the timed part, and the old buffer
        // is put back straight after, before anything is printed.
        std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
        const double c0 = ProcessCpu();
        const double t0 = Wall();
        int k;
        double t1;
        {
            // The smoother is scoped to this block, so its destruction falls inside the smooth and
            // whole times.
            TensorSmoother smoother(m);
            t1 = Wall();
            k = smoother.smooth();
        }
        const double t2 = Wall();
        const double c2 = ProcessCpu();
        std::cout.rdbuf(old);
        // Each figure keeps its own minimum, so build, smooth and whole may come from different
        // repeats, and whole need not equal build plus smooth.
        best.cpu = std::min(best.cpu, c2 - c0);
        best.build = std::min(best.build, t1 - t0);
        best.smooth = std::min(best.smooth, t2 - t1);
        best.whole = std::min(best.whole, t2 - t0);
        // The iteration count and the hash are taken from the last repeat only.
        best.iterations = k;
        best.hash = PositionHash(m);
    }
    // Restores the settings saved on entry, so later runs see the start settings; the thread count
    // set above is not restored.
    TheSmoothSettings() = saved;
    return best;
}

// --- quality ---

using Vornmesh::pointops::Cross;
using Vornmesh::pointops::Dot;
using Vornmesh::pointops::Sub;
// Returns p + s·d, component by component.
Point3 Axpy(const Point3& p, double s, const Point3& d) { return Point3{p.x + s * d.x, p.y + s * d.y, p.z + s * d.z}; }

using testsupport::PointTriangleDistance2;

struct Triangle {
    Point3 a, b, c;
};

// Takes a snapshot of every live face as three corner points. Only corners 0 to 2 are read, so
// each face is treated as a triangle.
std::vector<Triangle> Triangles(const PolySoup& m) {
    std::vector<Triangle> out;
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& face = m.F(f);
        out.push_back({m.V(face.corners[0]).point(), m.V(face.corners[1]).point(), m.V(face.corners[2]).point()});
    }
    return out;
}

// Brute-force nearest distance: each vertex of m is tested against every triangle in clean, so the
// cost is the vertex count times the triangle count.
void DistanceToSurface(const PolySoup& m, const std::vector<Triangle>& clean, double& mean, double& largest) {
    std::vector<int> ids;
    // Ids are gathered first because next_V walks in sequence, while the parallel loop needs
    // random access by index.
    for (int v = 0; m.next_V(v) == 0;) ids.push_back(v);
    std::vector<double> dist(ids.size());
#pragma omp parallel for schedule(dynamic, 64)
    for (std::size_t k = 0; k < ids.size(); ++k) {
        const Point3 p = m.V(ids[k]).point();
        double best = 1e300;
        // Compares squared distances and takes a single square root at the end.
        for (const Triangle& t : clean) best = std::min(best, PointTriangleDistance2(p, t.a, t.b, t.c));
        dist[k] = std::sqrt(best);
    }
    double sum = 0;
    largest = 0;
    for (double d : dist) {
        sum += d;
        largest = std::max(largest, d);
    }
    // An empty mesh gives a mean of 0 and a largest of 0, with no division by zero.
    mean = dist.empty() ? 0 : sum / static_cast<double>(dist.size());
}

Point3 FaceNormal(const PolySoup& m, int f) {
    const PolyFace& face = m.F(f);
    Point3 n = Cross(Sub(m.V(face.corners[1]).point(), m.V(face.corners[0]).point()),
                     Sub(m.V(face.corners[2]).point(), m.V(face.corners[0]).point()));
    const double len = std::sqrt(Dot(n, n));
    // A degenerate face of zero area returns the zero vector unnormalised. Its dot product with
    // any normal is 0, which reads as 90 degrees.
    return len > 0 ? Point3{n.x / len, n.y / len, n.z / len} : n;
}

// Edges of two faces whose normals are more than `threshold` degrees apart.
std::vector<std::pair<int, int>> SharpEdges(PolySoup& m, double threshold) {
    std::vector<std::pair<int, int>> out;
    std::vector<Edge> edges;
    m.CollectEdges(edges, 0);
    for (const Edge& e : edges) {
        const IdList faces = m.FacesOfEdge(e.first, e.second);
        // Border edges with one face and edges shared by three or more faces are skipped.
        if (faces.size() != 2) continue;
        // The cosine is clamped to [-1, 1] because rounding can push a unit dot product slightly
        // past 1, where acos would return NaN.
        const double c = std::max(-1.0, std::min(1.0, Dot(FaceNormal(m, faces[0]), FaceNormal(m, faces[1]))));
        // Stores the face pair, not the vertex pair, so MeanDihedral can measure the same two
        // faces on the noisy and smoothed copies.
        if (std::acos(c) * 180 / kPi > threshold) out.emplace_back(faces[0], faces[1]);
    }
    return out;
}

// Mean angle in degrees over the pairs, or 0 when there are none. Face ids are looked up in m, so
// pairs taken from one mesh are read on its copies.
double MeanDihedral(const PolySoup& m, const std::vector<std::pair<int, int>>& pairs) {
    double sum = 0;
    for (const auto& p : pairs) {
        const double c = std::max(-1.0, std::min(1.0, Dot(FaceNormal(m, p.first), FaceNormal(m, p.second))));
        sum += std::acos(c) * 180 / kPi;
    }
    return pairs.empty() ? 0 : sum / static_cast<double>(pairs.size());
}

void Quality() {
    const std::string path = std::string(TRELVIX_CORPUS_DIR) + "/fandisk.stl";
    PolySoup clean;
    MeshFileInfo* info = nullptr;
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    // Imports with merge tolerance 0 while console output goes into sink; info is only freed
    // afterwards.
    const int status = ImportFromSTL(path.c_str(), info, clean, 0.0);
    std::cout.rdbuf(old);
    delete info;
    // A missing or unreadable corpus file ends the quality part with a message, and main still
    // runs the speed part.
    if (status != 0) {
        std::printf("quality: cannot read %s (status %d)\n", path.c_str(), status);
        return;
    }
    Point3 lo, hi;
    clean.BoundingBox(lo, hi, 0);
    // Length of the bounding-box diagonal, which sets the scale of the noise.
    const double diagonal = std::sqrt(Dot(Sub(hi, lo), Sub(hi, lo)));
    // Sigma is 0.2 % of the diagonal; a diagonal of 10 gives 0.02.
    const double sigmaNoise = 0.002 * diagonal;

    PolySoup noisy(clean);
    // Normals are computed on the clean geometry before any vertex moves.
    noisy.UpdateFaceNormals();
    noisy.UpdateVertexNormals(2);
    std::mt19937_64 rng(20261216);
    std::normal_distribution<double> gauss(0.0, sigmaNoise);
    std::vector<Point3> moved;
    // Every displaced position is computed first and written back in a second pass, so no normal
    // is taken from a neighbour that has already moved.
    for (int v = 0; noisy.next_V(v) == 0;) {
        Point3 n;
        noisy.CalcVertexNormal(2, n, v, false);
        moved.push_back(Axpy(noisy.V(v).point(), gauss(rng), n));
    }
    {
        std::size_t k = 0;
        // Uses the same next_V order as the first pass, so moved[k] belongs to the k-th live
        // vertex.
        for (int v = 0; noisy.next_V(v) == 0; ++k) {
            noisy.V(v).x = moved[k].x;
            noisy.V(v).y = moved[k].y;
            noisy.V(v).z = moved[k].z;
        }
    }
    // The coordinates were changed directly, so the point map and the cached face and vertex data
    // are rebuilt or cleared before the mesh is copied and smoothed.
    noisy.RebuildPointMap();
    noisy.ClearFaceCaches();
    noisy.ClearVertexCaches();

    // Vertex classes: how many of each type the smoother starts and ends with.
    auto types = [](const TensorSmoother& s, const PolySoup& m) {
        int count[4] = {0, 0, 0, 0};
        // count is indexed by typeOf and read as 0 unbuilt, 1 surface, 2 crease and 3 corner, so
        // typeOf must return 0 to 3.
        for (int v = 0; m.next_V(v) == 0;) ++count[s.typeOf(v)];
        char text[96];
        std::snprintf(text, sizeof text, "%d surface, %d crease, %d corner, %d unbuilt", count[1], count[2], count[3],
                      count[0]);
        return std::string(text);
    };
    {
        PolySoup copy(clean);
        // Built only to report the classes of the untouched model; it is never smoothed.
        const TensorSmoother s(copy);
        std::printf("  clean fandisk vertex classes: %s\n", types(s, copy).c_str());
    }
    PolySoup smoothed(noisy);
    old = std::cout.rdbuf(sink.rdbuf());
    int iterations;
    std::string startTypes, endTypes;
    {
        TensorSmoother smoother(smoothed);
        startTypes = types(smoother, smoothed);
        iterations = smoother.smooth();
        // Read after smoothing while the smoother still exists, to show how the classes changed.
        endTypes = types(smoother, smoothed);
    }
    std::cout.rdbuf(old);
    std::printf("  noisy fandisk vertex classes: at the start %s; at the end %s\n", startTypes.c_str(), endTypes.c_str());

    const std::vector<Triangle> tris = Triangles(clean);
    // Face pairs whose normals differ by more than 30 degrees on the clean model; the same pairs
    // are measured on every mesh below.
    const auto sharp = SharpEdges(clean, 30.0);
    double meanBefore, maxBefore, meanAfter, maxAfter;
    // Both distances are measured to the clean triangles, so before and after are compared on the
    // same terms.
    DistanceToSurface(noisy, tris, meanBefore, maxBefore);
    DistanceToSurface(smoothed, tris, meanAfter, maxAfter);
    std::printf("quality: fandisk %d vertices, %d faces, diagonal %.3f, noise sigma %.4f (0.2 %%), %d iterations\n",
                clean.liveVertexCount(), clean.liveFaceCount(), diagonal, sigmaNoise, iterations);
    std::printf("  distance to the clean surface: noisy mean %.4f max %.4f; smoothed mean %.4f max %.4f\n", meanBefore,
                maxBefore, meanAfter, maxAfter);
    {
        // The clean model itself, smoothed: what the smoother does to perfect creases.
        PolySoup copy(clean);
        old = std::cout.rdbuf(sink.rdbuf());
        int k;
        {
            TensorSmoother s(copy);
            // k receives the iteration count that smooth returns.
            k = s.smooth();
        }
        std::cout.rdbuf(old);
        double mean, largest;
        DistanceToSurface(copy, tris, mean, largest);
        std::printf("  clean model smoothed (%d iterations): distance mean %.4f max %.4f, sharp-edge dihedral %.2f deg\n",
                    k, mean, largest, MeanDihedral(copy, SharpEdges(clean, 30.0)));
    }
    std::printf("  mean dihedral across %zu sharp edges (> 30 deg): clean %.2f, noisy %.2f, smoothed %.2f deg\n",
                sharp.size(), MeanDihedral(clean, sharp), MeanDihedral(noisy, sharp), MeanDihedral(smoothed, sharp));
    // Smooth regions: mean angle between neighbouring faces off the creases.
    const auto all = SharpEdges(clean, -1.0);
    std::vector<std::pair<int, int>> flat;
    for (const auto& p : all) {
        const double c = Dot(FaceNormal(clean, p.first), FaceNormal(clean, p.second));
        // Keeps only the pairs under 10 degrees on the clean model, the nearly flat ones.
        if (std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / kPi < 10.0) flat.push_back(p);
    }
    std::printf("  mean dihedral across %zu smooth edges (< 10 deg): clean %.2f, noisy %.2f, smoothed %.2f deg\n",
                flat.size(), MeanDihedral(clean, flat), MeanDihedral(noisy, flat), MeanDihedral(smoothed, flat));
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text it cannot read.
    const int side = argc > 1 ? std::atoi(argv[1]) : 1000;
    // Repeats are at least 1, so the RunFigures sentinels are always replaced.
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    // Read before TimeSmoothing sets the thread count to 1, which would otherwise lower this value
    // for the second run.
    const int team = omp_get_max_threads();

    // A third argument of "speed" skips the quality part and "quality" skips the speed part; any
    // other argument, or none, runs both.
    const std::string only = argc > 3 ? argv[3] : "";
    if (only != "speed") Quality();
    if (only == "quality") return 0;

    PolySoup torus;
    MakeNoisyTorus(torus, side);
    std::printf("speed: noisy torus, %d vertices, %d faces, best of %d\n", torus.liveVertexCount(),
                torus.liveFaceCount(), repeats);
    const RunFigures one = TimeSmoothing(torus, 1, repeats);
    const RunFigures many = TimeSmoothing(torus, team, repeats);
    // Binds each RunFigures by reference together with its thread count, so one printf serves both
    // runs.
    for (const auto& [threads, f] : {std::pair<int, const RunFigures&>{1, one}, {team, many}}) {
        std::printf("  %d thread(s): build %.3f s, %d iterations %.3f s (%.4f s per iteration), whole -mGo %.3f s"
                    " wall, %.3f s CPU of all threads\n",
                    threads, f.build, f.iterations, f.smooth, f.iterations ? f.smooth / f.iterations : 0.0, f.whole,
                    f.cpu);
    }
    std::printf("  same positions at 1 and %d threads: %s\n", team, one.hash == many.hash ? "yes" : "NO");
    // Exit status 1 when the two thread counts produced different positions, so a script can
    // detect it.
    return one.hash == many.hash ? 0 : 1;
}
