// CPU time of whole-mesh hole filling on the Stanford bunny (five holes):
// the fill with refinement (73), with refinement and fairing (201), and the
// cleaning pipeline around the latter. Run by hand; prints one line per run.
//   bench_holefill [path-to-stl] [repeats]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "repair/HoleFiller.h"

using namespace Vornmesh;

namespace {

int Loops(const PolySoup& m) {
    HalfEdgeLoops loops;
    m.SearchOuterLoops(loops, 0);
    return static_cast<int>(loops.size());
}

bool Load(const char* path, PolySoup& m) {
    MeshFileInfo* info = nullptr;
    const int st = ImportFromSTL(path, info, m, 0.0);
    delete info;
    return st == 0;
}

enum class Kind { kFill, kCleanFill };

void Run(const char* path, const char* name, Kind kind, int remsh, int repeats) {
    double best = 1e300, sum = 0.0;
    int before = 0, after = 0, filled = 0, faces = 0;
    for (int r = 0; r < repeats; ++r) {
        PolySoup m;
        // The reader's summary line is not part of the measurement.
        std::streambuf* saved = std::cout.rdbuf();
        std::ostringstream sink;
        std::cout.rdbuf(sink.rdbuf());
        const bool ok = Load(path, m);
        std::cout.rdbuf(saved);
        if (!ok) {
            std::fprintf(stderr, "cannot read %s\n", path);
            std::exit(1);
        }
        before = Loops(m);
        const double t0 = CpuTime();
        int st = 0;
        if (kind == Kind::kFill) {
            st = HoleFiller(m, true, remsh, &filled, nullptr, false, nullptr);
        } else {
            const double tol = 0.005;
            st = CleanHoleFiller(&tol, m, true, remsh, filled, false);
        }
        const double t = CpuTime() - t0;
        if (st != 0) {
            std::fprintf(stderr, "%s: status %d\n", name, st);
            std::exit(1);
        }
        best = t < best ? t : best;
        sum += t;
        after = Loops(m);
        faces = m.liveFaceCount();
    }
    std::printf("%-24s loops %d -> %d, filled %d, faces %d, cpu best %.4f s, mean %.4f s (%d runs)\n", name, before,
                after, filled, faces, best, sum / repeats, repeats);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string def = std::string(TRELVIX_CORPUS_DIR) + "/stanford-bunny.stl";
    const char* path = argc > 1 ? argv[1] : def.c_str();
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Run(path, "-fillhole 73 0", Kind::kFill, 73, repeats);
    Run(path, "-fillhole 201 0", Kind::kFill, 201, repeats);
    Run(path, "-cleanfill 201 0 0.005", Kind::kCleanFill, 201, repeats);
    return 0;
}
