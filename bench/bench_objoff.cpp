// OBJ, OFF and bulk-data read and write throughput, compared with the binary
// STL read of the same mesh and with assimp 5 ("assimp info") on the OBJ file.
//
// Usage: bench_objoff [faces (default 1000000)] [deck elements (default 200000)]
// Files go to a fresh directory under $TMPDIR (or /tmp) and are removed at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "formats/BulkFile.h"
#include "formats/ObjOffFile.h"
#include "formats/StlFile.h"
#include "BenchSupport.h"
#include "mesh/PolySoup.h"

using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace {

using benchsupport::BestRead;
using benchsupport::MakeTorus;
using benchsupport::Time;
using benchsupport::TorusGrid;
using benchsupport::Timing;
using benchsupport::Wall;

// Number of runs behind every "best of" figure, for both the writes and the timed assimp command.
constexpr int kRuns = 3;

// Runs the write kRuns times and keeps the Timing of the run with the lowest wall time, so the
// reported status and CPU seconds come from that same run. The first run always seeds best,
// because a default Timing may hold no usable wall value.
template <class Write>
Timing TimeWrite(Write write) {
    Timing best;
    for (int run = 0; run < kRuns; ++run) {
        Timing t = Time(write);
        if (run == 0 || t.wall < best.wall) best = t;
    }
    return best;
}

void Report(const char* what, const Timing& t) {
    std::printf("%-48s status %d  cpu %8.3f s  wall %8.3f s\n", what, t.status, t.cpu, t.wall);
}

// Size in MiB, dividing bytes by 1 << 20 (1048576), so a 3145728-byte file reports 3.0; a path
// that stat cannot reach reports 0.0.
double FileMiB(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1 << 20) : 0.0;
}

// Best wall time of kRuns runs of a shell command, or -1 when it fails.
double TimeCommand(const std::string& cmd) {
    // A value of -1 means no run has finished yet. A failing run returns -1 at once and drops any
    // earlier times, so a partial best is never reported.
    double best = -1;
    for (int run = 0; run < kRuns; ++run) {
        double w0 = Wall();
        if (std::system(cmd.c_str()) != 0) return -1;
        double w = Wall() - w0;
        if (best < 0 || w < best) best = w;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    long faces = argc > 1 ? std::atol(argv[1]) : 1000000;
    long elements = argc > 2 ? std::atol(argv[2]) : 200000;
    // Counts below 2 are rejected before any file is written.
    if (faces < 2 || elements < 2) {
        std::fprintf(stderr, "face and element counts must be at least 2\n");
        return 2;
    }
    // An empty name means no scratch directory could be made, and the program exits with the same
    // status as for bad counts.
    const std::string dir = benchsupport::MakeScratchDir("bench_objoff");
    if (dir.empty()) return 2;
    const std::string stl = dir + "/torus.stl", obj = dir + "/torus.obj", off = dir + "/torus.off";
    const std::string deck = dir + "/torus.bdf", large = dir + "/torus_large.bdf";

    int nu, nv;
    Timing wStl, wObj, wOff, wDeck, wLarge;
    // Turns the requested face count into the two grid sides. The same nu and nv are filled again
    // below for the deck mesh.
    TorusGrid(faces, nu, nv);
    {
        // The mesh lives only in this block, so it is freed before the read timings start.
        PolySoup torus;
        MakeTorus(torus, nu, nv);
        std::printf("mesh: %d x %d torus, %d vertices, %d faces\n", nu, nv, torus.liveVertexCount(),
                    torus.liveFaceCount());
        wStl = TimeWrite([&] { return ExportToSTL(stl.c_str(), torus, 2); });
        wObj = TimeWrite([&] { return ExportToOBJ(obj.c_str(), torus); });
        wOff = TimeWrite([&] { return ExportToOFF(off.c_str(), torus); });
    }
    TorusGrid(elements, nu, nv);
    {
        PolySoup torus;
        MakeTorus(torus, nu, nv);
        std::printf("deck: %d x %d torus, %d vertices, %d elements\n", nu, nv, torus.liveVertexCount(),
                    torus.liveFaceCount());
        // The last argument is 0 here and 1 below; the report labels these the small-field and
        // large-field decks.
        wDeck = TimeWrite([&] { return ExportToBulkDeck(deck.c_str(), torus, 0); });
        wLarge = TimeWrite([&] { return ExportToBulkDeck(large.c_str(), torus, 1); });
    }
    // Each BestRead overwrites v and f, and each printf right after it shows that format's own
    // counts.
    int v = 0, f = 0;
    Timing rStl = BestRead(kRuns, [&](MeshFileInfo*& i, PolySoup& m) { return ImportFromSTL(stl.c_str(), i, m, 0.0); }, &v, &f);
    std::printf("STL read:  %d vertices, %d faces\n", v, f);
    Timing rObj = BestRead(kRuns, [&](MeshFileInfo*& i, PolySoup& m) { return ImportFromOBJ(obj.c_str(), i, m); }, &v, &f);
    std::printf("OBJ read:  %d vertices, %d faces\n", v, f);
    Timing rOff = BestRead(kRuns, [&](MeshFileInfo*& i, PolySoup& m) { return ImportFromOFF(off.c_str(), i, m); }, &v, &f);
    std::printf("OFF read:  %d vertices, %d faces\n", v, f);
    Timing rDeck = BestRead(kRuns, [&](MeshFileInfo*& i, PolySoup& m) { return ImportFromBulk(deck.c_str(), i, m); }, &v, &f);
    std::printf("deck read: %d vertices, %d faces\n", v, f);
    Timing rLarge = BestRead(kRuns, [&](MeshFileInfo*& i, PolySoup& m) { return ImportFromBulk(large.c_str(), i, m); }, &v, &f);
    std::printf("large-field deck read: %d vertices, %d faces\n", v, f);

    std::printf("\nfiles: STL %.1f MiB, OBJ %.1f MiB, OFF %.1f MiB, deck %.1f MiB, large deck %.1f MiB\n",
                FileMiB(stl), FileMiB(obj), FileMiB(off), FileMiB(deck), FileMiB(large));
    Report("write binary STL (best of 3)", wStl);
    Report("write OBJ (best of 3)", wObj);
    Report("write OFF (best of 3)", wOff);
    Report("write deck, small fields (best of 3)", wDeck);
    Report("write deck, large fields (best of 3)", wLarge);
    Report("read binary STL (best of 3)", rStl);
    Report("read OBJ (best of 3)", rObj);
    Report("read OFF (best of 3)", rOff);
    Report("read deck, small fields (best of 3)", rDeck);
    Report("read deck, large fields (best of 3)", rLarge);
    // A ratio above 2 means the OBJ read misses its goal, for example 1.8 s against 0.6 s gives
    // 3.00.
    std::printf("OBJ read / STL read (wall): %.2f (goal at most 2)\n", rObj.wall / rStl.wall);

    // The path is quoted in single quotes and all output is discarded. A nonzero exit, for
    // instance when assimp is not installed, gives -1 and the "not run" line.
    const double assimp = TimeCommand("assimp info '" + obj + "' > /dev/null 2>&1");
    if (assimp < 0) {
        std::printf("assimp info: not run\n");
    } else {
        std::printf("%-48s            wall %8.3f s\n", "assimp info, same OBJ file (best of 3)", assimp);
        std::printf("assimp / OBJ read (wall): %.2f (goal at least 4)\n", assimp / rObj.wall);
    }
    // The files are removed first because rmdir only removes an empty directory.
    for (const std::string& p : {stl, obj, off, deck, large}) std::remove(p.c_str());
    rmdir(dir.c_str());
    return 0;
}
