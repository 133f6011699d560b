// PLY read and write throughput on a coloured 1M-face mesh, against our
// binary STL read of the same mesh and against `assimp info` on the same file.
//
// Usage: bench_ply [faces (default 1000000)]
// Files go to a fresh directory under $TMPDIR (or /tmp) and are removed at the end.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "BenchSupport.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"

using Vornmesh::PolySoup;

namespace {

using benchsupport::Time;
using benchsupport::Timing;
using benchsupport::Wall;

// The shared torus, coloured per vertex.
void MakeColouredTorus(PolySoup& m, int nu, int nv) {
    benchsupport::MakeTorus(m, nu, nv);
    for (int v = 0; m.next_V(v) == 0;) {
        unsigned char* c = m.V(v).color;
        c[0] = static_cast<unsigned char>(v / nv), c[1] = static_cast<unsigned char>(v % nv), c[2] = 128, c[3] = 255;
    }
    m.hasVertexColor = true;
}

constexpr int kRuns = 3;

template <class F>
Timing Best(F&& f) {
    Timing best;
    for (int run = 0; run < kRuns; ++run) {
        Timing t = f();
        if (run == 0 || t.wall < best.wall) best = t;
        if (t.status != 0) return t;
    }
    return best;
}

// Best of kRuns reads into a fresh mesh (the mesh's teardown is not timed).
template <class R>
Timing TimeRead(R&& read, int* faces) {
    return benchsupport::BestRead(kRuns, read, nullptr, faces);
}

// Summary lines go to /dev/null while timing, so they do not mix with the figures.
int SilenceStdout() {
    std::fflush(stdout);
    const int saved = dup(1);
    std::FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet) {
        dup2(fileno(quiet), 1);
        std::fclose(quiet);
    }
    return saved;
}

void RestoreStdout(int saved) {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
}

// User and system time of finished child processes, in seconds.
double ChildrenCpu() {
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void Report(const char* what, const Timing& t) {
    std::printf("%-46s status %d  cpu %7.3f s  wall %7.3f s\n", what, t.status, t.cpu, t.wall);
}

}  // namespace

int main(int argc, char** argv) {
    const long faces = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (faces < 8) {
        std::fprintf(stderr, "face count must be at least 8\n");
        return 2;
    }
    const std::string dir = benchsupport::MakeScratchDir("bench_ply");
    if (dir.empty()) return 2;
    const std::string bin = dir + "/torus_bin.ply", asc = dir + "/torus_ascii.ply", stl = dir + "/torus.stl";

    int nu, nv;
    benchsupport::TorusGrid(faces, nu, nv);
    Timing wb, wa;
    {
        PolySoup torus;
        MakeColouredTorus(torus, nu, nv);
        std::printf("mesh: %d x %d torus, %d vertices with colours, %d faces\n", nu, nv, torus.liveVertexCount(),
                    torus.liveFaceCount());
        const int saved = SilenceStdout();
        wb = Best([&] { return Time([&] { return ExportToPLY(bin.c_str(), torus, 1); }); });
        wa = Best([&] { return Time([&] { return ExportToPLY(asc.c_str(), torus, 2); }); });
        ExportToSTL(stl.c_str(), torus, 2);
        RestoreStdout(saved);
    }
    int fb = 0, fa = 0, fs = 0;
    const int saved = SilenceStdout();
    Timing rb = TimeRead([&](MeshFileInfo*& i, PolySoup& m) { return ImportFromPLY(bin.c_str(), i, m); }, &fb);
    Timing ra = TimeRead([&](MeshFileInfo*& i, PolySoup& m) { return ImportFromPLY(asc.c_str(), i, m); }, &fa);
    Timing rs = TimeRead([&](MeshFileInfo*& i, PolySoup& m) { return ImportFromSTL(stl.c_str(), i, m, 0.0); }, &fs);
    RestoreStdout(saved);

    Report("write binary PLY (best of 3)", wb);
    Report("write ascii PLY (best of 3)", wa);
    Report("read binary PLY (best of 3)", rb);
    Report("read ascii PLY (best of 3)", ra);
    Report("read binary STL, same mesh (best of 3)", rs);
    std::printf("faces read: PLY binary %d, PLY ascii %d, STL %d\n", fb, fa, fs);
    std::printf("binary PLY read / binary STL read (wall): %.3f\n", rb.wall / rs.wall);

    // assimp reads the same binary PLY and prints its statistics.
    const std::string cmd = "assimp info '" + bin + "' > /dev/null 2>&1";
    int rc = 0;
    double assimpWall = 0, assimpCpu = 0;
    for (int run = 0; run < kRuns && rc == 0; ++run) {
        const double c0 = ChildrenCpu(), w0 = Wall();
        rc = std::system(cmd.c_str());
        const double w = Wall() - w0, c = ChildrenCpu() - c0;
        if (run == 0 || w < assimpWall) assimpWall = w;
        if (run == 0 || c < assimpCpu) assimpCpu = c;
    }
    if (rc != 0) {
        std::printf("assimp info: not run (status %d)\n", rc);
    } else {
        std::printf("%-46s          cpu %7.3f s  wall %7.3f s\n", "assimp info, same binary PLY (best of 3)",
                    assimpCpu, assimpWall);
        std::printf("assimp time / our binary PLY read: wall %.2f, cpu %.2f\n", assimpWall / rb.wall,
                    assimpCpu / rb.cpu);
    }

    std::remove(bin.c_str());
    std::remove(asc.c_str());
    std::remove(stl.c_str());
    rmdir(dir.c_str());
    return 0;
}
