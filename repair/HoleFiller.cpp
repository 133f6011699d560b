/*
 * Fills the open boundary loops of a PolySoup mesh. RunHoleFiller finds the loops, either for the
 * whole mesh when solid or one shell layer at a time, and sorts them largest first. WalkLoops then
 * skips loops it cannot trust, and in non-solid mode also the loop with the largest projected
 * area. It fills the others with FillHole and stitches near-zero-area slits with
 * RemoveTJunctionOnLoop only after every fill is done. CleanHoleFiller wraps this in T-junction
 * removal, non-manifold untying, small-shell removal and up to four further fill rounds. Each walk
 * reads and bumps the static HoleFillProgress counters and a per-call MeanEdgeCache that every
 * edit clears.
 */
#include "repair/HoleFiller.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <locale>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "holefill/FillHole.h"
#include "mesh/SymEigen3.h"
#include "platform/JapaneseText.h"
#include "repair/NonManifolds.h"
#include "repair/SmallParts.h"
#include "repair/TJunction.h"

namespace Vornmesh {

// Shared by every walk: count rises once per loop visited, and when it reaches a positive target
// the progress text is printed that one time; CleanHoleFiller resets count to 0 before and after
// its run.
int HoleFillProgress::count = 0;
int HoleFillProgress::target = 0;

namespace {

// Compared against each absolute component of a loop's area vector, so it is in squared model
// units.
constexpr double kFlatArea = 1e-8;
// Passed to RemoveTJunctionOnLoop as its tolerance when a slit loop is stitched.
constexpr double kStitchTolerance = 0.1;

// Messages are formatted apart so that no locale changes the numbers.
class Line {
public:
    // The classic locale keeps '.' as the decimal mark and drops digit grouping, whatever the
    // global locale is.
    Line() { s_.imbue(std::locale::classic()); }
    template <class T>
    Line& operator<<(const T& v) {
        s_ << v;
        return *this;
    }
    // A stream that could not grow holds a cut line: it is never written.
    void To(std::ostream& os) {
        // The throw reaches the callers' bad_alloc handlers, so a message that failed to format
        // turns into status -10.
        if (!s_) throw std::bad_alloc();
        os << s_.str() << std::flush;
    }

private:
    std::ostringstream s_;
};

// A point prints as "(x, y, z)"; a half-edge on face 12 from vertex 7 prints as "<f12 7>".
Line& operator<<(Line& l, const Point3& p) { return l << "(" << p.x << ", " << p.y << ", " << p.z << ")"; }
Line& operator<<(Line& l, const HalfEdge& h) { return l << "<f" << h.face << " " << h.vertex << ">"; }

// A half-edge found before later edits can name a dead face or a corner the
// face no longer has; such a half-edge is not read.
bool UsableHalfEdge(const PolySoup& mesh, const HalfEdge& h, int* end) {
    // The end vertex is the face corner after h.vertex; an end of 0 is rejected just like a dead
    // vertex.
    if (!mesh.chk_F(h.face) || !mesh.chk_V(h.vertex)) return false;
    const int e = NextVertexOfFace(mesh.F(h.face), h.vertex);
    if (e == 0 || !mesh.chk_V(e)) return false;
    if (end) *end = e;
    return true;
}

bool AllUsable(const PolySoup& mesh, const HalfEdgeLoop& loop) {
    for (const HalfEdge& h : loop)
        if (!UsableHalfEdge(mesh, h, nullptr)) return false;
    return true;
}

// Start points of the usable half-edges and, when withEnd is set and the loop
// is open, the end of the last one.
void LoopPoints(const PolySoup& mesh, const HalfEdgeLoop& loop, bool withEnd, std::vector<Point3>& pts) {
    pts.clear();
    pts.reserve(loop.size() + 1);
    // Zero marks "not set yet"; first is the start of the first usable half-edge and last is the
    // end of the latest one.
    int first = 0, last = 0;
    for (const HalfEdge& h : loop) {
        int e = 0;
        if (!UsableHalfEdge(mesh, h, &e)) continue;
        pts.push_back(mesh.V(h.vertex).point());
        if (first == 0) first = h.vertex;
        last = e;
    }
    // For a closed loop a→b, b→c, c→a the last end equals the first start and nothing is added; an
    // open a→b, b→c adds c, giving three points.
    if (withEnd && first != 0 && last != first) pts.push_back(mesh.V(last).point());
}

Point3 Mean(const std::vector<Point3>& pts) {
    Point3 c;
    // An empty point list yields a default Point3, and no division by zero happens.
    if (pts.empty()) return c;
    for (const Point3& p : pts) c = PointSum(c, p);
    return PointDivide(c, static_cast<double>(pts.size()));
}

// The polygon closed back to its first point; a is the area vector.
bool FlatAreaVector(const std::vector<Point3>& pts, const Point3& c) {
    // Sums half the cross products of consecutive points about c. The square
    // (0,0,0),(1,0,0),(1,1,0),(0,1,0) gives (0,0,1) and is not flat, while a slit that runs out
    // and back cancels to about zero.
    Point3 a;
    const std::size_t m = pts.size();
    for (std::size_t i = 0; i < m; ++i) {
        const Point3 cr = PointCross(PointDifference(pts[i], c), PointDifference(pts[(i + 1) % m], c));
        a = PointSum(a, PointScale(cr, 0.5));
    }
    return std::fabs(a.x) < kFlatArea && std::fabs(a.y) < kFlatArea && std::fabs(a.z) < kFlatArea;
}

void SortLoops(HalfEdgeLoops& loops) {
    // Ties in size keep their search order because the sort is stable, so the walk stays
    // deterministic.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const HalfEdgeLoop& a, const HalfEdgeLoop& b) { return a.size() > b.size(); });
}

// The mean edge length of the whole mesh, kept while nothing has changed the
// mesh: the shells of one call and the loops without a fill share it.
struct MeanEdgeCache {
    bool valid = false;
    double value = 0.0;
};

// The shell layers of one call; deleted on every way out.
struct ShellLayers {
    explicit ShellLayers(PolySoup& m) : mesh(m) {}
    // Removes every layer SplitToShells made, also on early returns and on a bad_alloc unwinding
    // out of RunHoleFiller.
    ~ShellLayers() {
        for (int l : ids) mesh.del_L(l);
    }
    ShellLayers(const ShellLayers&) = delete;
    ShellLayers& operator=(const ShellLayers&) = delete;
    PolySoup& mesh;
    IdList ids;
};

// Fills or stitches each loop in the given order. It returns the first failing status of the
// mean-length, fill or stitch steps only when that status is fatal; other failures are logged and
// skipped. filled counts fills plus stitches, and outer counts loops left alone as outer.
int WalkLoops(const HalfEdgeLoops& loops, int& filled, PolySoup& mesh, bool solid, int remsh, int& outer,
              bool verbose, IdList* newFaces, MeanEdgeCache& mean) {
    filled = 0;
    outer = 0;
    const std::size_t n = loops.size();

    // Only an open loop needs the mean edge length, the value from before
    // this walk's fills; it is kept while nothing changed the mesh.
    bool haveMean = false;
    double meanLength = 0.0;
    auto takeMean = [&]() -> int {
        if (!mean.valid) {
            const int st = mesh.MeanEdgeLength(mean.value, nullptr, nullptr);
            if (st != 0) return st;
            mean.valid = true;
        }
        meanLength = mean.value;
        haveMean = true;
        return 0;
    };
    // Takes the mean before any fill edits the mesh, so every open loop in this walk is judged
    // against the same length; the later call at the fill step is only a fallback.
    for (const HalfEdgeLoop& loop : loops) {
        int t = 0;
        // A loop is open when the end of its last half-edge is not the start of its first.
        if (loop.size() >= 2 && UsableHalfEdge(mesh, loop.back(), &t) && t != loop.front().vertex) {
            const int st = takeMean();
            if (st != 0) return st;
            break;
        }
    }

    // std::greater makes begin() the largest area; among equal areas the loop inserted first stays
    // first.
    std::multimap<double, std::size_t, std::greater<double>> byArea;
    std::vector<char> zeroArea(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        Point3 normal, centroid;
        // A flat loop gets no plane, so it is never a candidate for the outer loop and is stitched
        // instead.
        if (FitLoopPlane(normal, mesh, loops[i], centroid))
            byArea.emplace(ProjectedLoopArea(normal, mesh, loops[i], centroid), i);
        else
            zeroArea[i] = 1;
    }
    const std::size_t none = n;
    // n never matches an index, so a solid walk treats no loop as outer.
    const std::size_t outerLoop = (!solid && !byArea.empty()) ? byArea.begin()->second : none;

    std::vector<std::size_t> stitch;
    for (std::size_t i = 0; i < n; ++i) {
        if (verbose) (Line() << "HoleFiller loop iteration " << i << "/" << n << "\n").To(std::cout);
        ++HoleFillProgress::count;
        if (HoleFillProgress::target > 0 && HoleFillProgress::count == HoleFillProgress::target)
            std::cout << jp::kJpFixHoles << std::flush;

        const HalfEdgeLoop& loop = loops[i];
        if (loop.empty()) continue;
        const HalfEdge h = loop.front();
        const int s = h.vertex;
        const Point3 ps = mesh.chk_V(s) ? mesh.V(s).point() : Point3{};
        auto head = [&]() -> Line {
            Line l;
            l << "HoleFiller: Loop starting V" << h << " " << ps;
            return l;
        };

        if (loop.size() == 1) {
            (head() << " has only ONE edge. Ignore it.\n").To(std::cerr);
            continue;
        }
        // Only the outer loop is left alone whatever became of its faces.
        const bool fresh = AllUsable(mesh, loop);
        // A changed outer loop still falls through to the outer branch and is counted in outer.
        if (!fresh && i != outerLoop) {
            (head() << " has CHANGED. Ignore it.\n").To(std::cerr);
            continue;
        }
        int t = 0;
        bool open = false;
        if (fresh) {
            // t is the end of the last half-edge: equal to s for a closed loop, otherwise the open
            // end.
            t = NextVertexOfFace(mesh.F(loop.back().face), loop.back().vertex);
            open = t != s;
            if (!open && loop.size() == 2) {
                (head() << " has only TWO vertices. Ignore it.\n").To(std::cerr);
                continue;
            }
            if (open && !haveMean) {
                const int st = takeMean();
                if (st != 0) return st;
            }
            // With a mean edge length of 1.0, a gap of 2.5 between the ends is skipped, while a
            // gap of 1.5 goes to the fill with t appended.
            if (open && PointDistance(ps, mesh.V(t).point()) > 2.0 * meanLength) {
                (head() << " is NOT CLOSED. Ignore it.\n").To(std::cerr);
                continue;
            }
        }
        if (i == outerLoop) {
            if (verbose) (head() << " is outmost loop. Ignore it.\n").To(std::cout);
            ++outer;
            continue;
        }
        // Stitching waits until all fills are done, so a stitch cannot split faces that a later
        // fill's half-edges still name.
        if (zeroArea[i]) {
            stitch.push_back(i);
            continue;
        }

        VertexLoop vertices;
        vertices.reserve(loop.size() + 1);
        for (const HalfEdge& e : loop) vertices.push_back(e.vertex);
        // Appending t lets FillHole close the gap from t back to s.
        if (open) vertices.push_back(t);
        IdList faces;
        int st = 0;
        {
            FillHole fill(mesh, vertices, false);
            st = fill.Fill(remsh, &faces, verbose);
        }
        mean.valid = false;  // even a failed fill may leave faces behind
        // -10 means out of memory and ends the walk; any other negative status only drops this
        // loop.
        if (st == -10) return -10;
        if (st < 0) {
            (Line() << "HoleFiller: Fill loop starting V" << h << " " << ps << " is FAILED. status= " << st << "\n")
                .To(std::cerr);
            continue;
        }
        // The list may gather faces that a later fill or stitch replaces; RunHoleFiller prunes it
        // with KeepLiveFaces.
        if (newFaces) newFaces->insert(newFaces->end(), faces.begin(), faces.end());
        ++filled;
    }

    for (std::size_t i : stitch) {
        const HalfEdgeLoop& loop = loops[i];
        const HalfEdge h = loop.front();
        if (verbose)
            (Line() << "HoleFiller: Loop starting V" << h << ", size=" << loop.size()
                    << " 's area is nearly equal to ZERO. Filled by stitch logic.\n")
                .To(std::cout);
        // An earlier stitch may have split faces along this slit.
        HalfEdgeLoop copy;
        copy.reserve(loop.size());
        // Dead half-edges are dropped rather than the whole loop; only an entirely dead loop is
        // skipped.
        for (const HalfEdge& e : loop)
            if (UsableHalfEdge(mesh, e, nullptr)) copy.push_back(e);
        if (copy.empty()) continue;
        const int st = RemoveTJunctionOnLoop(mesh, kStitchTolerance, copy, false, nullptr);
        mean.valid = false;
        if (st == -10) return -10;
        if (st < 0) {
            (Line() << "HoleFiller: Remove TJ on loop starting V" << h << " is FAILED. status= " << st << "\n")
                .To(std::cerr);
            continue;
        }
        // A successful stitch counts as a filled hole.
        ++filled;
    }
    return 0;
}

// Keeps the first appearance of every face that is still live: later fills
// and stitches may have replaced faces an earlier fill made.
void KeepLiveFaces(const PolySoup& mesh, IdList& faces) {
    // For example, [5, 7, 5, 9] with face 7 dead becomes [5, 9], compacted in place.
    IdSet seen;
    std::size_t w = 0;
    for (int f : faces)
        if (mesh.chk_F(f) && seen.insert(f).second) faces[w++] = f;
    faces.resize(w);
}

// known: the loops of the whole mesh when the caller has just searched them.
int RunHoleFiller(PolySoup& mesh, bool solid, int remsh, int* filled, int* outer, bool verbose, IdList* newFaces,
                  const HalfEdgeLoops* known) {
    const double start = CpuTime();
    try {
        if (newFaces) newFaces->clear();
        int totalFilled = 0, totalOuter = 0;
        MeanEdgeCache mean;
        if (solid) {
            HalfEdgeLoops loops;
            // known spares a second search of the whole mesh; it is used in shell mode only when
            // there is a single shell.
            if (known) {
                loops = *known;
            } else {
                const int st = mesh.SearchOuterLoops(loops, 0);
                if (st != 0) return st;
            }
            SortLoops(loops);
            const int st = WalkLoops(loops, totalFilled, mesh, true, remsh, totalOuter, verbose, newFaces, mean);
            if (st != 0) return st;
        } else {
            ShellLayers shells(mesh);
            int st = mesh.SplitToShells(shells.ids);
            if (st != 0) return st;
            const std::size_t nShells = shells.ids.size();
            if (verbose) (Line() << "HoleFiller: input model has " << nShells << " shell(s).\n").To(std::cout);
            HalfEdgeLoops loops;
            for (std::size_t k = 0; k < nShells; ++k) {
                if (verbose) (Line() << "HoleFiller domain iteration " << k << "\n").To(std::cout);
                if (nShells == 1 && known) {
                    loops = *known;
                } else {
                    // With one shell, layer 0 is searched, which is the same whole-mesh search the
                    // caller may have passed as known.
                    st = mesh.SearchOuterLoops(loops, nShells == 1 ? 0 : shells.ids[k]);
                    if (st != 0) return st;
                }
                SortLoops(loops);
                int f = 0, o = 0;
                // The mean cache carries over between shells and stays valid until a shell's walk
                // edits the mesh.
                st = WalkLoops(loops, f, mesh, false, remsh, o, verbose, newFaces, mean);
                if (st != 0) return st;
                totalFilled += f;
                totalOuter += o;
            }
        }
        // Pruned once at the end because later shells' fills and stitches can also replace earlier
        // new faces.
        if (newFaces) KeepLiveFaces(mesh, *newFaces);
        if (verbose)
            (Line() << "exit HoleFiller. take " << (CpuTime() - start) << " seconds to fill " << totalFilled
                    << " hole(s).\n")
                .To(std::cout);
        if (filled) *filled = totalFilled;
        if (outer) *outer = totalOuter;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("HoleFiller ERROR ", e);
        return -10;
    }
}

}  // namespace

bool IsZeroAreaLoop(const PolySoup& mesh, const HalfEdgeLoop& loop) {
    std::vector<Point3> pts;
    LoopPoints(mesh, loop, true, pts);
    return FlatAreaVector(pts, Mean(pts));
}

// Dead vertices are skipped, and the remaining points are treated as a closed polygon.
bool IsZeroAreaLoop(const PolySoup& mesh, const VertexLoop& loop) {
    std::vector<Point3> pts;
    pts.reserve(loop.size());
    for (int v : loop)
        if (mesh.chk_V(v)) pts.push_back(mesh.V(v).point());
    return FlatAreaVector(pts, Mean(pts));
}

// Builds the upper triangle of the points' scatter matrix about the centroid in the order xx, xy,
// xz, yy, yz, zz and takes SymEigen3's eigenvector 2 as the normal. A flat loop returns false,
// leaves normal untouched and still sets centroid.
bool FitLoopPlane(Point3& normal, const PolySoup& mesh, const HalfEdgeLoop& loop, Point3& centroid) {
    std::vector<Point3> pts;
    LoopPoints(mesh, loop, true, pts);
    const Point3 c = Mean(pts);
    centroid = c;
    if (FlatAreaVector(pts, c)) return false;
    double a[6] = {0, 0, 0, 0, 0, 0};
    for (const Point3& p : pts) {
        const Point3 d = PointDifference(p, c);
        a[0] += d.x * d.x;
        a[1] += d.x * d.y;
        a[2] += d.x * d.z;
        a[3] += d.y * d.y;
        a[4] += d.y * d.z;
        a[5] += d.z * d.z;
    }
    const SymEigen3 eigen(a);
    const std::vector<double> v = eigen.eigenVector(2);
    normal = Point3{v[0], v[1], v[2]};
    return true;
}

// Points are projected onto the plane through centroid along normal, and the signed area about
// centroid is summed; the absolute value makes either winding give the same area. Open loops use
// start points only, so their polygon closes from the last start back to the first.
double ProjectedLoopArea(const Point3& normal, const PolySoup& mesh, const HalfEdgeLoop& loop,
                         const Point3& centroid) {
    std::vector<Point3> q;
    LoopPoints(mesh, loop, false, q);
    for (Point3& p : q) p = PointDifference(p, PointScale(normal, PointDot(PointDifference(p, centroid), normal)));
    double sum = 0.0;
    const std::size_t m = q.size();
    for (std::size_t i = 0; i < m; ++i) {
        const Point3 cr =
            PointCross(PointDifference(q[i], centroid), PointDifference(q[(i + 1) % m], centroid));
        sum += 0.5 * PointDot(cr, normal);
    }
    return std::fabs(sum);
}

// Walks the loops in the caller's order with a fresh mean cache, since they are not sorted here.
int FillLoops(const HalfEdgeLoops& loops, int& filled, PolySoup& mesh, bool solid, int remsh, int& outer,
              bool verbose, IdList* newFaces) {
    try {
        MeanEdgeCache mean;
        return WalkLoops(loops, filled, mesh, solid, remsh, outer, verbose, newFaces, mean);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("HoleFiller ERROR ", e);
        return -10;
    }
}

int HoleFiller(PolySoup& mesh, bool solid, int remsh, int* filled, int* outer, bool verbose, IdList* newFaces) {
    return RunHoleFiller(mesh, solid, remsh, filled, outer, verbose, newFaces, nullptr);
}

// Runs the full clean-up and fill sequence on the mesh. Negative statuses from each step are
// reported and returned, while positive statuses from untying and the fill are passed over.
int CleanHoleFiller(const double* tolD, PolySoup& mesh, bool solid, int remsh, int& filled, bool verbose) {
    try {
        auto fail = [](const std::string& step, int st) {
            (Line() << "CleanHoleFiller ERRROR at " << step << ". status= " << st << "\n").To(std::cerr);
            return st;
        };
        auto failShell = [](int round, int st) {
            (Line() << "MeshCleaner->RemoveSmallShelll after UntieNonManifolds_" << round << ". status= " << st
                    << "\n")
                .To(std::cerr);
            return st;
        };

        if (verbose) {
            Line l;
            l << "enter CleanHoleFiller. solid= " << (solid ? "true" : "false") << ", remsh= " << remsh;
            if (tolD) l << ", tolD= " << *tolD;
            (l << "\n").To(std::cout);
        }
        const double start = CpuTime();
        double tolerance = 0.0;
        if (tolD) {
            tolerance = *tolD;
        } else {
            Point3 lo, hi;
            mesh.BoundingBox(lo, hi, 0);
            // Without tolD the tolerance is 1e-5 of the bounding-box diagonal; a diagonal of 200
            // gives 0.002.
            tolerance = 1e-5 * PointDistance(lo, hi);
        }

        HalfEdgeLoops loops;
        int st = mesh.SearchOuterLoops(loops, 0);
        if (st != 0) return fail("SearchOuterLoops", st);
        // The loops found above, even where an earlier correction changed the
        // faces around them; slits are left to the stitch of the fill.
        for (const HalfEdgeLoop& loop : loops) {
            // Slits are skipped here because the fill stitches them later.
            if (IsZeroAreaLoop(mesh, loop)) continue;
            st = RemoveTJunctionOnEdge(mesh, tolerance, loop, nullptr);
            if (st != 0) return fail("RemoveTJunctionOnEdge", st);
        }

        st = UntieNonManifolds(mesh, verbose, 0.0);
        if (st < 0) return fail("UntieNonManifolds", st);

        HoleFillProgress::count = 0;
        int firstOuter = 0;
        // firstOuter records how many loops the first pass left alone as outer, which is the loop
        // count the retry rounds aim for.
        st = RunHoleFiller(mesh, solid, remsh, &filled, &firstOuter, verbose, nullptr, nullptr);
        if (st < 0) return fail("HoleFiller", st);

        st = UntieNonManifolds(mesh, verbose, 0.0);
        if (st < 0) return fail("UntieNonManifolds_2", st);
        int removed = 0;
        st = RemoveSmallShell(mesh, 1, removed);
        if (st < 0) return failShell(2, st);

        // Runs up to four retry rounds. With firstOuter 1, a search finding 3 loops starts another
        // round, while finding 1 stops. Retry rounds do not add to filled.
        for (int k = 0; k < 4; ++k) {
            st = mesh.SearchOuterLoops(loops, 0);
            // This search failure returns its status without an error line, unlike the other
            // steps.
            if (st != 0) return st;
            if (loops.size() <= static_cast<std::size_t>(std::max(firstOuter, 0))) break;
            // Nothing changes the mesh between this search and the fill's own.
            st = RunHoleFiller(mesh, solid, remsh, nullptr, nullptr, verbose, nullptr, &loops);
            if (st < 0) return fail("HoleFiller_" + std::to_string(k + 2), st);
            st = UntieNonManifolds(mesh, verbose, 0.0);
            if (st < 0) return fail("UntieNonManifolds_" + std::to_string(k + 3), st);
            st = RemoveSmallShell(mesh, 1, removed);
            if (st < 0) return failShell(k + 3, st);
        }

        HoleFillProgress::count = 0;
        if (verbose)
            (Line() << "exit CleanHoleFiller. take " << (CpuTime() - start) << " seconds to fill " << filled
                    << " hole(s).\n")
                .To(std::cout);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("CleanHoleFiller ERROR ", e);
        return -10;
    }
}

}  // namespace Vornmesh
