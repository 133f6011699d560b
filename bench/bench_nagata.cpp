// Subdivision figures: wall time and peak memory of NagataWrapper::subdiv on
// a 100k-face torus at ndiv 4 and 8, at one thread and at the default count
// (each run in a child process of its own, so its peak memory is its own),
// the same torus cut into patches whose corners repeat along the seams at
// ndiv 4, and the radial error of a subdivided icosphere against the flat
// split.
//
// Usage: bench_nagata [repeats (3)] [threads for the parallel runs (default count)] [only this ndiv]
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "processing/NagataPatch.h"
#include "processing/NagataWrapper.h"

using namespace Vornmesh;

namespace {

// User and system CPU seconds of the whole process so far.
double ProcessCpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
}

long PeakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Runs fn in a child process and waits for it. The parent never starts an
// OpenMP team: a team does not survive fork, and each child needs its own.
template <typename Fn>
void InChild(Fn&& fn) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return;
    }
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// One measured configuration; in a child, so that ru_maxrss is its own.
void TimeInChild(const PolySoup& torus, int ndiv, int threads, int repeats) {
    InChild([&] {
        omp_set_num_threads(threads);
        PolySoup in(torus);
        const long before = PeakRssKiB();
        double best = 1e30, bestCpu = 1e30;
        int faces = 0, vertices = 0;
        std::ostringstream sink;
        for (int r = 0; r < repeats; ++r) {
            PolySoup out;
            std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
            const double t0 = benchsupport::Wall(), c0 = ProcessCpuSeconds();
            NagataWrapper(in).subdiv(ndiv, 30.0, out);
            const double t = benchsupport::Wall() - t0, c = ProcessCpuSeconds() - c0;
            bestCpu = std::min(bestCpu, c);
            std::cout.rdbuf(saved);
            sink.str("");
            best = std::min(best, t);
            faces = out.liveFaceCount();
            vertices = out.liveVertexCount();
        }
        std::printf("  ndiv %d, %d thread(s): best of %d wall %.3f s, CPU %.3f s; output %d faces, %d vertices; "
                    "peak RSS %.0f MiB (input mesh %.0f MiB)\n",
                    ndiv, threads, repeats, best, bestCpu, faces, vertices, PeakRssKiB() / 1024.0, before / 1024.0);
    });
}

struct Errors {
    double max = 0, sum = 0;
    std::size_t n = 0;
    void take(const Point3& p) {
        const double e = std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 1.0);
        max = std::max(max, e);
        sum += e;
        ++n;
    }
    double mean() const { return n ? sum / static_cast<double>(n) : 0.0; }
};

void SphereQuality() {
    PolySoup ico;
    testsupport::MakeIcosphere(ico, 3);
    std::printf("icosphere: %d vertices, %d faces, ndiv 4 (grid points of every sub-triangle)\n",
                ico.liveVertexCount(), ico.liveFaceCount());
    Errors exact, flat, wrapped;
    std::vector<Point3> grid(NagataPatch::gridSize(4));
    for (int f = 0; ico.next_F(f) == 0;) {
        Point3 p[3];
        for (int c = 0; c < 3; ++c) p[c] = ico.V(ico.F(f).corners[c]).point();
        // On the unit sphere the exact normal is the point itself.
        NagataPatch::sampleGridWithFallback(p, p, 4, grid.data());
        for (const Point3& q : grid) exact.take(q);
        NagataPatch net;
        NagataPatch::flatNet(p, net);
        NagataPatch::sampleGrid(net, 4, grid.data());
        for (const Point3& q : grid) flat.take(q);
    }
    PolySoup out;
    std::ostringstream sink;
    std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
    NagataWrapper(ico).subdiv(4, 30.0, out);
    std::cout.rdbuf(saved);
    for (int v = 0; out.next_V(v) == 0;) wrapped.take(out.V(v).point());
    std::printf("  Nagata, exact sphere normals:      max %.3e  mean %.3e\n", exact.max, exact.mean());
    std::printf("  Nagata, subdiv (mesh normals):     max %.3e  mean %.3e\n", wrapped.max, wrapped.mean());
    std::printf("  flat 16-way split:                 max %.3e  mean %.3e\n", flat.max, flat.mean());
}

constexpr int kTorusSides = 200;  // quads round the tube

// The torus with the corners repeated along the seams of patches of 25 by 25
// quads, as files built from patches are: the same surface, about 8 % more
// vertices, each seam vertex one of a group at one place.
void CutTorusIntoPatches(const PolySoup& torus, int nv, PolySoup& cut) {
    std::map<std::pair<long long, int>, int> copies;  // (patch, vertex) -> vertex of cut
    for (int f = 0; torus.next_F(f) == 0;) {
        const long long quad = (f - 1) / 2, i = quad / nv, j = quad % nv;
        const long long patch = (i / 25) * 1000 + j / 25;
        int ids[3];
        for (int c = 0; c < 3; ++c) {
            const int v = torus.F(f).corners[c];
            int& copy = copies[{patch, v}];
            if (copy == 0) cut.cre_V(torus.V(v).point(), copy);
            ids[c] = copy;
        }
        int face = 0;
        cut.add_F(ids, 3, face, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int many = argc > 2 ? std::max(1, std::atoi(argv[2])) : omp_get_max_threads();
    InChild(SphereQuality);

    PolySoup torus;
    benchsupport::MakeTorus(torus, 250, kTorusSides);
    std::printf("torus: %d vertices, %d faces\n", torus.liveVertexCount(), torus.liveFaceCount());
    const int only = argc > 3 ? std::atoi(argv[3]) : 0;
    for (int ndiv : {4, 8})
        if (only == 0 || only == ndiv)
            for (int threads : {1, many}) TimeInChild(torus, ndiv, threads, repeats);
    if (only == 0 || only == 4) {
        PolySoup cut;
        CutTorusIntoPatches(torus, kTorusSides, cut);
        std::printf("torus in patches: %d vertices, %d faces\n", cut.liveVertexCount(), cut.liveFaceCount());
        for (int threads : {1, many}) TimeInChild(cut, 4, threads, repeats);
    }
    return 0;
}
