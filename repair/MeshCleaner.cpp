/*
 * Runs the eight repair steps, or the eight counting steps, in a fixed order over one mesh,
 * writing a protocol line before each step and a count after it. MeshCleaner and MeshChecker each
 * wrap a run function that turns std::bad_alloc into -10. The run functions stop at the first
 * failing step and return its status. Protocol carries the pipeline name for the error lines, and
 * ShellLayers removes shell layers made only for counting. The repair run shares
 * HoleFillProgress::target with the hole filler, setting it before the first step and clearing it
 * after the last.
 */
#include "repair/MeshCleaner.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <locale>
#include <memory>
#include <new>
#include <vector>

#include "platform/JapaneseText.h"
#include "repair/FoldBreaker.h"
#include "repair/HoleFiller.h"
#include "repair/NonManifolds.h"
#include "repair/SmallParts.h"
#include "repair/TJunction.h"

namespace Vornmesh {

namespace {

// FillHole option words passed to CleanHoleFiller as remsh: the first when fairing is asked for,
// the second otherwise.
constexpr int kFillWithFairing = 201;
constexpr int kFillWithoutFairing = 9;

// The protocol lines of one pipeline run. Each line is written whole and
// flushed at once: a calling program reads them as they come.
class Protocol {
public:
    // The name is kept as a pointer, not copied, so it must outlive the Protocol; both callers
    // pass string literals.
    explicit Protocol(const char* name) : name_(name) {}

    void Announce(const char* text) const { std::cout << text << std::flush; }

    // Integers only, written straight to the stream: these lines must still
    // come out when memory has run out.
    void Report(long long count) const { std::cout << "/o:" << count << "\n" << std::flush; }

    // Returns the status it was given, so a caller can write return log.Fail(step, st) and end the
    // pipeline with that code in one statement.
    int Fail(const char* step, int status) const {
        std::cerr << name_ << "->" << step << ": status= " << status << "\n" << std::flush;
        return status;
    }

private:
    const char* name_;
};

// Written straight to the stream, in the classic locale: a line built in a
// string could come out cut short when memory runs out.
void EntryLine(const char* name, double smallTol, double angle, const bool* fair, bool solid, int nshell) {
    // imbue returns the old locale, which is put back after the line so the caller's stream
    // formatting is left as it was; the classic locale keeps digit grouping out of the numbers.
    const std::locale previous = std::cout.imbue(std::locale::classic());
    std::cout << "enter " << name << ": smallTol= " << smallTol << ", angle= " << angle;
    // fair is a pointer so that the checker, which has no fairing option, can pass null and leave
    // the field out.
    if (fair) std::cout << ", fair= " << (*fair ? "true" : "false");
    std::cout << ", solid= " << (solid ? "true" : "false") << ", nshell= " << nshell << "\n" << std::flush;
    std::cout.imbue(previous);
}

// Sizes above INT_MAX are reported as INT_MAX instead of wrapping round to a negative count.
int ClampedCount(std::size_t n) { return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Shell layers made for a count are never left behind in the mesh.
struct ShellLayers {
    PolySoup& mesh;
    IdList layers;
    explicit ShellLayers(PolySoup& m) : mesh(m) {}
    ~ShellLayers() { Release(); }
    void Release() {
        for (int l : layers) mesh.del_L(l);
        layers.clear();
    }
};

// MeshChecker, step 5: holes are the boundary loops, less the outer border of
// each shell of an open surface.
int CountHoles(PolySoup& mesh, bool solid, const Protocol& log, int& holes) {
    holes = 0;
    ShellLayers shells(mesh);
    int st = mesh.SplitToShells(shells.layers);
    if (st < 0) return log.Fail("SearchOuterLoops", st);
    HalfEdgeLoops loops;
    // With one shell or none, a single search on layer 0 is made; an open surface gives up exactly
    // one loop as its border, and the n > 0 test keeps an empty result at 0.
    if (shells.layers.size() <= 1) {
        st = mesh.SearchOuterLoops(loops, 0);
        if (st < 0) return log.Fail("SearchOuterLoops", st);
        int n = ClampedCount(loops.size());
        if (!solid && n > 0) --n;
        holes = n;
        return 0;
    }
    // With several shells, each shell keeps one loop open unless solid: shells with 3 and 1 loops
    // give 2 + 0 = 2 holes, or 4 when solid. The sum is kept in long long and clamped to INT_MAX.
    long long total = 0;
    for (int layer : shells.layers) {
        st = mesh.SearchOuterLoops(loops, layer);
        if (st != 0) return st;  // the search has written its own line
        const long long n = static_cast<long long>(loops.size());
        total += solid ? n : std::max(n - 1, 0LL);
    }
    holes = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    return 0;
}

// MeshChecker, step 7.
int CountShells(PolySoup& mesh, int nshell, const Protocol& log, int& count) {
    count = 0;
    // Positive nshell: the count is the number of shells beyond the nshell largest, never below 0;
    // for example, 5 shells with nshell 2 give 3.
    if (nshell > 0) {
        ShellLayers shells(mesh);
        const int st = mesh.SplitToShells(shells.layers);
        if (st < 0) return log.Fail("RemoveSmallShelll", st);
        const long long extra = static_cast<long long>(shells.layers.size()) - nshell;
        count = extra > 0 ? static_cast<int>(std::min<long long>(extra, INT_MAX)) : 0;
        return 0;
    }
    // Negative nshell counts the shells at or below the face limit; zero has no shell step, and
    // the count stays 0.
    if (nshell < 0) {
        const int st = CountSmallShell(mesh, SmallShellLimit(nshell), count);
        if (st < 0) {
            // count is put back to 0 so that a partial count is never reported.
            count = 0;
            return log.Fail("RemoveSmallShelll", st);
        }
    }
    return 0;
}

int CountOuterEdges(PolySoup& mesh, const Protocol& log, int& count) {
    count = 0;
    std::vector<Edge> edges;
    const int st = mesh.CollectOuterEdges(edges);
    if (st < 0) return log.Fail("CollectOuterEdges", st);
    count = ClampedCount(edges.size());
    return 0;
}

int RunCleaner(int nshell, PolySoup& mesh, double smallTol, double angle, bool fair, bool solid) {
    const Protocol log("MeshCleaner");
    EntryLine("MeshCleaner", smallTol, angle, &fair, solid, nshell);

    {
        // Half the boundary loop count before any repair becomes the progress target of the hole
        // filler's loop walks; for example, 10 loops give a target of 5.
        HalfEdgeLoops loops;
        mesh.SearchOuterLoops(loops, 0);  // a failed search leaves no target
        HoleFillProgress::target = ClampedCount(loops.size()) / 2;
    }

    // 1. orientation
    log.Announce(jp::kJpFixFlipped);
    int flipped = 0;
    int st = mesh.ConsistentNormalOrientation(&flipped);
    if (st < 0) return log.Fail("ConsistentNormalOrientation", st);
    log.Report(flipped);

    // 2. T-junctions
    log.Announce(jp::kJpFixGaps);
    {
        // The detector hands back an object through raw, and unique_ptr takes it at once so that
        // every return below deletes it; a null object leaves the corrected count at 0.
        TJunction* raw = nullptr;
        int detected = 0;
        st = DetectTJunction(&raw, mesh, smallTol, detected);
        std::unique_ptr<TJunction> tj(raw);
        if (st < 0) return log.Fail("DetectTJunction", st);
        int corrected = 0;
        if (tj) {
            st = tj->correctTJunction(&corrected);
            if (st < 0) return log.Fail("RemoveTJunction", st);
        }
        log.Report(corrected);
    }

    // 3. small edges and faces
    log.Announce(jp::kJpFixSmallFaces);
    {
        int edges = 0, faces = 0;
        st = RemoveSmallEdge(mesh, smallTol, &edges);
        if (st < 0) return log.Fail("RemoveSmallEdge", st);
        st = RemoveSmallFace(mesh, smallTol, &faces);
        if (st < 0) return log.Fail("RemoveSmallFace", st);
        // The sum is taken in long long so that two large int counts cannot overflow.
        log.Report(static_cast<long long>(edges) + faces);
    }

    // 4. non-manifold places
    log.Announce(jp::kJpFixConnections);
    {
        mesh.ClearFaceCaches();
        NonManifolds* raw = nullptr;
        int edges = 0, vertices = 0;
        st = IdentifyNonManifolds(&raw, mesh, edges, vertices);
        std::unique_ptr<NonManifolds> nm(raw);
        if (st < 0) return log.Fail("IdentifyNonManifolds", st);
        if (nm) {
            st = UntieNonManifolds(nm.get(), false, 0.0);
            if (st < 0) return log.Fail("UntieNonManifolds", st);
        }
        nm.reset();
        // Untying can leave single faces cut loose.
        int removed = 0;
        st = RemoveSmallShell(mesh, 1, removed);
        if (st < 0) return log.Fail("RemoveSmallShelll after Cut&Stitching", st);
        // The step reports the non-manifold edges and vertices found, not the shells removed.
        log.Report(static_cast<long long>(edges) + vertices);
    }

    // 5. holes
    log.Announce(jp::kJpFixHoles);
    {
        mesh.ClearFaceCaches();
        int filled = 0;
        // smallTol is passed as the T-junction tolerance, so the hole pipeline does not fall back
        // to 1e-5 of the diagonal.
        st = CleanHoleFiller(&smallTol, mesh, solid, fair ? kFillWithFairing : kFillWithoutFairing, filled, false);
        if (st < 0) return log.Fail("CleanHoleFiller", st);
        log.Report(filled);
    }

    // 6. folded parts; a failed correction does not stop the repair.
    log.Announce(jp::kJpFixOverlaps);
    {
        int folded = 0;
        // angle > 0.0 is also false for NaN, so NaN skips the step; a failed correction reports 0
        // rather than a partial count.
        if (angle > 0.0 && CorrectFoldedPart(mesh, angle, folded) < 0) folded = 0;
        log.Report(folded);
    }

    // 7. small shells
    log.Announce(jp::kJpRemoveSmallShells);
    {
        int removed = 0;
        // Positive nshell keeps the largest shells, negative removes small ones by face limit, and
        // zero reports 0.
        if (nshell > 0) {
            st = LeaveLargeShell(mesh, nshell, removed);
            if (st < 0) return log.Fail("LeaveLargeShell", st);
        } else if (nshell < 0) {
            st = RemoveSmallShell(mesh, SmallShellLimit(nshell), removed);
            if (st < 0) return log.Fail("RemoveSmallShelll", st);
        }
        log.Report(removed);
    }

    // 8. border edges left
    log.Announce(jp::kJpFindOuterEdges);
    int outer = 0;
    st = CountOuterEdges(mesh, log, outer);
    if (st < 0) return st;
    log.Report(outer);

    // The target returns to 0, which the loop walks never meet, only when every step has
    // succeeded.
    HoleFillProgress::target = 0;
    return 0;
}

// Same step order as RunCleaner, but each step only counts; the T-junction and non-manifold
// objects exist only for their counts and are freed when their blocks end.
int RunChecker(int nshell, PolySoup& mesh, double smallTol, double angle, bool solid) {
    const Protocol log("MeshChecker");
    EntryLine("MeshChecker", smallTol, angle, nullptr, solid, nshell);

    // 1. orientation
    log.Announce(jp::kJpFindFlipped);
    int flipped = 0;
    int st = mesh.CountInvalidNormalOrientation(flipped, nullptr);
    if (st < 0) return log.Fail("CountInvalidNormalOrientation", st);
    log.Report(flipped);

    // 2. T-junctions
    log.Announce(jp::kJpFindGaps);
    {
        TJunction* raw = nullptr;
        int detected = 0;
        // The detected count is reported here, where the cleaner reports the corrected one.
        st = DetectTJunction(&raw, mesh, smallTol, detected);
        std::unique_ptr<TJunction> tj(raw);
        if (st < 0) return log.Fail("DetectTJunction", st);
        log.Report(detected);
    }

    // 3. small faces
    log.Announce(jp::kJpFindSmallFaces);
    {
        int small = 0;
        st = CountSmallFace(mesh, smallTol, small);
        if (st < 0) return log.Fail("CountSmallFace", st);
        log.Report(small);
    }

    // 4. non-manifold places
    log.Announce(jp::kJpFindConnections);
    {
        mesh.ClearFaceCaches();
        NonManifolds* raw = nullptr;
        int edges = 0, vertices = 0;
        st = IdentifyNonManifolds(&raw, mesh, edges, vertices);
        std::unique_ptr<NonManifolds> nm(raw);
        if (st < 0) return log.Fail("IdentifyNonManifolds", st);
        log.Report(static_cast<long long>(edges) + vertices);
    }

    // 5. holes
    log.Announce(jp::kJpFindHoles);
    {
        int holes = 0;
        st = CountHoles(mesh, solid, log, holes);
        // CountHoles writes its own error lines, so its status is returned as it stands.
        if (st != 0) return st;
        log.Report(holes);
    }

    // 6. folded parts; a failed detection counts nothing.
    log.Announce(jp::kJpFindOverlaps);
    {
        int folded = 0;
        if (angle > 0.0 && DetectFoldedPart(mesh, angle, folded) < 0) folded = 0;
        log.Report(folded);
    }

    // 7. small shells
    log.Announce(jp::kJpFindSmallShells);
    {
        int shells = 0;
        st = CountShells(mesh, nshell, log, shells);
        if (st < 0) return st;
        log.Report(shells);
    }

    // 8. border edges
    log.Announce(jp::kJpFindOuterEdges);
    int outer = 0;
    st = CountOuterEdges(mesh, log, outer);
    if (st < 0) return st;
    log.Report(outer);
    return 0;
}

}  // namespace

// -INT_MIN does not fit in an int, so INT_MIN maps to INT_MAX; for example, -3 gives 3 and 4 stays
// 4.
int SmallShellLimit(int nshell) {
    if (nshell >= 0) return nshell;
    return nshell == INT_MIN ? INT_MAX : -nshell;
}

// A std::bad_alloc from any step is reported and becomes -10; other exceptions pass through.
int MeshCleaner(int nshell, PolySoup& mesh, double smallTol, double angle, bool fair, bool solid) {
    try {
        return RunCleaner(nshell, mesh, smallTol, angle, fair, solid);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("MeshCleaner ", e);
        return -10;
    }
}

int MeshChecker(int nshell, PolySoup& mesh, double smallTol, double angle, bool solid) {
    try {
        return RunChecker(nshell, mesh, smallTol, angle, solid);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("MeshChecker ", e);
        return -10;
    }
}

}  // namespace Vornmesh
