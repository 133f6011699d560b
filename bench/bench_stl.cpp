// STL read and write throughput, and a comparison with admesh on the same file.
//
// Usage: bench_stl [binary facets (default 1000000)] [ascii facets (default 100000)]
//        bench_stl --write FILE [facets]   writes the binary torus and stops
// Files go to a fresh directory under $TMPDIR (or /tmp) and are removed at the end.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>
#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/StlFile.h"
#include "BenchSupport.h"
#include "mesh/PolySoup.h"

using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace {

using benchsupport::MakeTorus;
using benchsupport::Time;
using benchsupport::Timing;
using benchsupport::TorusGrid;
using benchsupport::Wall;

// Number of runs for each read and for admesh; the best run is kept.
constexpr int kRuns = 3;

// Best of kRuns reads into a fresh mesh (the mesh's teardown is not timed).
Timing TimeRead(const std::string& path, double tolerance, int* vertices, int* faces) {
    // Delegates to benchsupport::BestRead with a lambda that imports path at the given merge
    // tolerance; vertices and faces receive the counts that result.
    return benchsupport::BestRead(
        kRuns,
        [&](MeshFileInfo*& info, PolySoup& mesh) { return ImportFromSTL(path.c_str(), info, mesh, tolerance); },
        vertices, faces);
}

void Report(const char* what, const Timing& t) {
    std::printf("%-44s status %d  cpu %8.3f s  wall %8.3f s\n", what, t.status, t.cpu, t.wall);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--write") {
        // At least 8 facets; a missing count gives 1000000.
        const long facets = argc > 3 ? std::max(8L, std::atol(argv[3])) : 1000000;
        // nv is floor(sqrt(facets / 4)), at least 3, and nu is facets / 2 / nv; for 1000000
        // facets, nv = 500 and nu = 1000.
        const int nv = static_cast<int>(std::max(3.0, std::floor(std::sqrt(facets / 4.0))));
        const int nu = static_cast<int>(std::max(3L, facets / 2 / nv));
        PolySoup torus;
        MakeTorus(torus, nu, nv);
        // Format 2 is the one the report below labels binary; the exit status is 0 only when the
        // export returns 0.
        return ExportToSTL(argv[2], torus, 2) == 0 ? 0 : 1;
    }
    long binFacets = argc > 1 ? std::atol(argv[1]) : 1000000;
    long ascFacets = argc > 2 ? std::atol(argv[2]) : 100000;
    // atol returns 0 for unreadable text, and this check rejects that too, with status 2.
    if (binFacets < 2 || ascFacets < 2) {
        std::fprintf(stderr, "facet counts must be at least 2\n");
        return 2;
    }

    const std::string dir = benchsupport::MakeScratchDir("bench_stl");
    // An empty name means the scratch directory could not be made.
    if (dir.empty()) return 2;
    const std::string bin = dir + "/torus_bin.stl";
    const std::string asc = dir + "/torus_ascii.stl";

    int nu, nv;
    TorusGrid(binFacets, nu, nv);
    Timing wb, wa;
    {
        PolySoup torus;
        MakeTorus(torus, nu, nv);
        std::printf("binary mesh: %d x %d torus, %d vertices, %d facets\n", nu, nv, torus.liveVertexCount(),
                    torus.liveFaceCount());
        wb = Time([&] { return ExportToSTL(bin.c_str(), torus, 2); });
    }
    TorusGrid(ascFacets, nu, nv);
    {
        PolySoup torus;
        MakeTorus(torus, nu, nv);
        std::printf("ascii mesh:  %d x %d torus, %d vertices, %d facets\n", nu, nv, torus.liveVertexCount(),
                    torus.liveFaceCount());
        wa = Time([&] { return ExportToSTL(asc.c_str(), torus, 1); });
    }

    // v and f are overwritten by each read and printed straight after it.
    int v = 0, f = 0;
    Timing rb0 = TimeRead(bin, 0.0, &v, &f);
    std::printf("binary read tol 0:    %d vertices, %d faces\n", v, f);
    Timing rb6 = TimeRead(bin, 1e-6, &v, &f);
    std::printf("binary read tol 1e-6: %d vertices, %d faces\n", v, f);
    Timing ra0 = TimeRead(asc, 0.0, &v, &f);
    std::printf("ascii read tol 0:     %d vertices, %d faces\n", v, f);
    Timing ra6 = TimeRead(asc, 1e-6, &v, &f);
    std::printf("ascii read tol 1e-6:  %d vertices, %d faces\n", v, f);
    // Sets the global merge tolerance back to 0 after the reads at 1e-6.
    Vornmesh::MergeTolerance() = 0.0;

    std::printf("\n");
    Report("write binary", wb);
    Report("write ascii", wa);
    Report("read binary, tolerance 0 (best of 3)", rb0);
    Report("read binary, tolerance 1e-6 (best of 3)", rb6);
    Report("read ascii, tolerance 0 (best of 3)", ra0);
    Report("read ascii, tolerance 1e-6 (best of 3)", ra6);

    // admesh reads the same binary file, checks it and prints its statistics.
    std::string cmd = "admesh '" + bin + "' > /dev/null 2>&1";
    int rc = 0;
    double admeshWall = 0;
    // Stops at the first nonzero status, so a missing admesh costs only one attempt.
    for (int run = 0; run < kRuns && rc == 0; ++run) {
        double w0 = Wall();
        rc = std::system(cmd.c_str());
        double w = Wall() - w0;
        // Keeps the shortest wall time among the runs that were made.
        if (run == 0 || w < admeshWall) admeshWall = w;
    }
    if (rc != 0) {
        std::printf("admesh: not run (status %d)\n", rc);
    } else {
        std::printf("%-44s            wall %8.3f s\n", "admesh, same binary file (best of 3)", admeshWall);
        // A ratio below 1 means this reader was faster than admesh on the same file.
        std::printf("read time / admesh time (wall): tolerance 0: %.3f, tolerance 1e-6: %.3f\n",
                    rb0.wall / admeshWall, rb6.wall / admeshWall);
    }

    std::remove(bin.c_str());
    std::remove(asc.c_str());
    // rmdir succeeds only on an empty directory, which is why both files are removed first.
    rmdir(dir.c_str());
    return 0;
}
