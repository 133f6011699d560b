// Detection of folded parts: fold edges, their chains, the region each chain
// cuts off, pinned vertices and the parts the later steps cannot handle.
#include "repair/FoldBreaker.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <iostream>
#include <limits>
#include <new>

namespace Vornmesh {

namespace {

// Above this the cosine is too close to -1 to tell folds from noise.
constexpr double kMaxFoldAngleDegrees = 179.985;
// Used in DetectFoldedPart in place of the converted angle whenever the requested angle reaches
// kMaxFoldAngleDegrees, so the cosine threshold never gets closer to -1 than the cosine of this
// value.
constexpr double kMaxFoldAngleRadians = 3.141330854201994;
constexpr double kPi = 3.14159265358979323846;
// Only a face whose cached area is above this can give IsPinnedVertex its reference normal.
constexpr double kTinyArea = 1e-8;
constexpr double kTinySpoke = 1e-8;
// Thresholds on the absolute signed sum of corner angles in IsPinnedVertex: the first is for a
// chain end of type 2 on the mesh border, the second for every other chain vertex.
constexpr double kPinnedBorderSum = 2.356194490192345;  // 3/4 pi
constexpr double kPinnedInnerSum = 0.5235987755982988;  // pi/6

// The faces of the edge when it has exactly two (ascending), without building
// the list; false for any other count.
bool TwoFacesOfEdge(const PolySoup& mesh, int a, int b, int out[2]) {
    // Ids that are not positive or lie past the vertex table give false before V() is read.
    // Comparing with 2 keeps only edges shared by exactly two faces, so border edges and edges
    // with three or more faces are never folds.
    if (a <= 0 || a >= mesh.vertexTableSize() || b <= 0 || b >= mesh.vertexTableSize()) return false;
    return CountCommonSortedIds(mesh.V(a).faces, mesh.V(b).faces, out, 3) == 2;
}

// Tests all four corner slots whatever the face's corner count.
bool HasCorner(const PolyFace& f, int v) {
    return f.corners[0] == v || f.corners[1] == v || f.corners[2] == v || f.corners[3] == v;
}

// One breadth-first flood fill over faces. It does not cross fold edges or
// mesh-boundary edges; it can be advanced one face at a time so that two
// fills grow side by side.
struct FaceFill {
    // Faces waiting for a visit; a face can be queued more than once, and the stamp check in
    // StepFill drops the repeats.
    std::deque<int> queue;
    IdList visited;  // in visiting order
    // Fold edges the fill stopped at; DetectFoldedPart uses them to find further boundaries that
    // also enclose the folded region.
    std::set<Edge> foldMet;
    // Mesh-boundary edges reached, possibly with repeats; callers sort them and drop duplicates
    // with SortUnique.
    std::vector<Edge> borderMet;
    double area = 0.0;  // summed in visiting order, so partial sums never exceed the total
    // This fill's value in the shared stamps array: a face whose stamp equals it has been visited
    // by this fill.
    unsigned mark = 0;
    unsigned other = 0;  // the stamp of a fill grown alongside, 0 when alone
    bool finished = false;
};

// Visits the next unvisited face of the fill; sets finished when the queue
// runs dry. Returns true when that face was already reached by the other
// fill: the two seeds lie in one region.
bool StepFill(FaceFill& fill, PolySoup& mesh, const std::set<Edge>& fold, const std::set<Edge>& border,
              std::vector<unsigned>& stamps) {
    // Loops only to skip queued faces this fill already visited; it returns after one new face, so
    // each call advances the fill by at most one face.
    while (!fill.queue.empty()) {
        const int g = fill.queue.front();
        fill.queue.pop_front();
        unsigned& stamp = stamps[static_cast<std::size_t>(g)];
        if (stamp == fill.mark) continue;
        // Reaching a face stamped by the other fill means the two seeds are joined without
        // crossing a fold or border edge, so the chain between them separates nothing.
        if (fill.other != 0 && stamp == fill.other) return true;
        stamp = fill.mark;
        fill.visited.push_back(g);
        double a = 0.0;
        mesh.inq_F_A(g, a, false);
        // The running total is what decides which of two side-by-side fills is the smaller, folded
        // side.
        fill.area += a;

        const PolyFace& f = mesh.F(g);
        const int n = f.cornerCount();
        for (int k = 0; k < n; ++k) {
            const int a0 = f.corners[k];
            const int b0 = f.corners[(k + 1) % n];
            const Edge e = MakeEdge(a0, b0);
            // A fold edge is recorded but never crossed, so the fill stays on one side of every
            // chain in the fold set.
            if (fold.count(e)) {
                fill.foldMet.insert(e);
            } else if (border.count(e)) {
                fill.borderMet.push_back(e);
            } else {
                // The faces of a0 that also have b0, ascending: the faces of the edge.
                for (int h : mesh.V(a0).faces) {
                    // Faces already stamped by the other fill are still queued, so that the
                    // meeting is detected when one of them is popped.
                    if (h == g || stamps[static_cast<std::size_t>(h)] == fill.mark) continue;
                    if (HasCorner(mesh.F(h), b0)) fill.queue.push_back(h);
                }
            }
        }
        return false;
    }
    fill.finished = true;
    return false;
}

// Leaves the edges ascending with no repeats, the form FoldedPart::borderEdges keeps.
void SortUnique(std::vector<Edge>& edges) {
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
}

}  // namespace

FoldBreaker::FoldBreaker(PolySoup& m, double a) : mesh(m), angle(a) {}

FoldBreaker::~FoldBreaker() = default;

// Each input edge ends up in exactly one boundary, because an edge is marked as chained before or
// as soon as it joins a chain. Returns 0, or -10 when memory runs out.
int FoldBreaker::ConnectEdges(const std::vector<Edge>& edges, std::vector<FoldBoundary>& out) {
    try {
        out.clear();
        const std::size_t n = edges.size();
        // An edge with equal ends is listed once under its vertex.
        std::map<int, IdList> touching;  // vertex -> edge indices in input order
        for (std::size_t i = 0; i < n; ++i) {
            touching[edges[i].first].push_back(static_cast<int>(i));
            if (edges[i].second != edges[i].first) touching[edges[i].second].push_back(static_cast<int>(i));
        }
        std::vector<int> order(n);
        for (std::size_t i = 0; i < n; ++i) order[i] = static_cast<int>(i);
        // Chains are started in ascending edge order, with ties kept in input order.
        std::stable_sort(order.begin(), order.end(),
                         [&](int x, int y) { return edges[static_cast<std::size_t>(x)] < edges[static_cast<std::size_t>(y)]; });
        std::vector<char> chained(n, 0);

        auto otherEnd = [&](int e, int v) {
            const Edge& ed = edges[static_cast<std::size_t>(e)];
            return ed.first == v ? ed.second : ed.first;
        };
        // Moves one end along vertices of two edges; returns the end type, or
        // 1 when the end meets the fixed end.
        auto extend = [&](int& end, int fixed, int lastEdge, std::deque<int>& chain, bool atBack) {
            for (;;) {
                if (end == fixed) return 1;
                const IdList& inc = touching[end];
                if (inc.size() == 1) return meshBoundaryVertices.count(end) ? 2 : 0;
                if (inc.size() >= 3) return 3;
                // A vertex with exactly two incident edges continues the chain along the edge it
                // was not reached by.
                const int next = inc[0] == lastEdge ? inc[1] : inc[0];
                // Only a repeated input edge gets here; end the chain as at a junction.
                if (chained[static_cast<std::size_t>(next)]) return 3;
                chained[static_cast<std::size_t>(next)] = 1;
                if (atBack)
                    chain.push_back(next);
                else
                    chain.push_front(next);
                end = otherEnd(next, end);
                lastEdge = next;
            }
        };

        for (int start : order) {
            if (chained[static_cast<std::size_t>(start)]) continue;
            chained[static_cast<std::size_t>(start)] = 1;
            std::deque<int> chain{start};
            int front = edges[static_cast<std::size_t>(start)].first;
            int back = edges[static_cast<std::size_t>(start)].second;
            int typeFront = 0;
            // The back end is extended first. The front is extended, growing the deque at its
            // head, only when the back did not come round to the front.
            int typeBack = extend(back, front, start, chain, true);
            bool closed = typeBack == 1;
            if (!closed) {
                typeFront = extend(front, back, start, chain, false);
                closed = typeFront == 1;
            }

            // fVertices is rebuilt by walking from front, appending each edge's other end. For a
            // closed chain (1,2),(2,3),(3,1) the walk gives 1,2,3,1, and the repeated 1 is
            // dropped.
            FoldBoundary b;
            int v = front;
            b.fVertices.push_back(v);
            for (int e : chain) {
                b.fEdges.insert(edges[static_cast<std::size_t>(e)]);
                v = otherEnd(e, v);
                b.fVertices.push_back(v);
            }
            if (closed) {
                b.fVertices.pop_back();
                b.etype[0] = b.etype[1] = 1;
            } else {
                b.etype[0] = typeFront;
                b.etype[1] = typeBack;
            }
            out.push_back(std::move(b));
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::ConnectEdges ", e);
        return -10;
    }
}

// Returns -1 for a seed that is not a live face and -10 on memory failure. Otherwise it returns 0
// with the faces ascending and borderMet ascending and unique.
int FoldBreaker::ConnectedFaces(IdList& faces, std::set<Edge>& foldMet, int seed, std::vector<Edge>& borderMet) {
    try {
        faces.clear();
        foldMet.clear();
        borderMet.clear();
        if (!mesh.chk_F(seed)) return -1;
        // Grows the stamp table to cover faces added since the last fill. New entries start at 0,
        // which no fill uses, because marks start at 1.
        stamps_.resize(static_cast<std::size_t>(mesh.faceTableSize()), 0u);
        // Before the counter can wrap, all stamps are cleared and counting starts again, so an old
        // stamp is never mistaken for the new mark.
        if (stampBase_ > std::numeric_limits<unsigned>::max() - 4) {
            std::fill(stamps_.begin(), stamps_.end(), 0u);
            stampBase_ = 0;
        }
        FaceFill fill;
        fill.mark = ++stampBase_;
        fill.queue.push_back(seed);
        while (!fill.finished) StepFill(fill, mesh, foldEdges, meshBoundaryEdges, stamps_);
        faces = std::move(fill.visited);
        std::sort(faces.begin(), faces.end());
        foldMet = std::move(fill.foldMet);
        borderMet = std::move(fill.borderMet);
        SortUnique(borderMet);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::ConnectedFaces ", e);
        return -10;
    }
}

// Sums the corner angles at v over its faces, each signed by the turn from the next to the
// previous spoke measured against a reference normal. Example: six flat corners of pi/3 that all
// turn the same way give 2pi, which is above both thresholds. Corners of faces folded against the
// reference cancel out instead.
bool FoldBreaker::IsPinnedVertex(int v, bool borderEnd) {
    if (!mesh.chk_V(v)) return false;
    const IdList faces = mesh.V(v).faces;
    if (faces.empty()) return false;
    std::vector<Point3> normals(faces.size());
    bool haveReference = false;
    Point3 n0;
    // The reference is the first face in v's face list whose area is above kTinyArea. When no face
    // qualifies, the vertex is not pinned.
    for (std::size_t i = 0; i < faces.size(); ++i) {
        double area = 0.0;
        mesh.inq_F_N(normals[i], faces[i], false);
        mesh.inq_F_A(faces[i], area, false);
        if (!haveReference && area > kTinyArea) {
            n0 = normals[i];
            haveReference = true;
        }
    }
    if (!haveReference) return false;

    const Point3 p = mesh.V(v).point();
    double sum = 0.0;
    for (int f : faces) {
        const PolyFace& face = mesh.F(f);
        // A result of 0 means v was not placed in that face, and the face adds nothing to the sum.
        const int next = NextVertexOfFace(face, v);
        const int prev = PrevVertexOfFace(face, v);
        if (next == 0 || prev == 0) continue;
        Point3 u = PointDifference(mesh.V(next).point(), p);
        Point3 w = PointDifference(mesh.V(prev).point(), p);
        const double lu = PointLength(u);
        const double lw = PointLength(w);
        // A spoke of no length has no direction: it would only feed NaN into the sum.
        if (!(lu > kTinySpoke) || !(lw > kTinySpoke)) continue;
        u = PointDivide(u, lu);
        w = PointDivide(w, lw);
        // Clamping keeps acos defined when rounding pushes the dot product just past ±1.
        const double c = std::max(-1.0, std::min(1.0, PointDot(u, w)));
        const double cornerAngle = std::acos(c);
        // Corners that turn against n0 are subtracted.
        if (PointDot(PointCross(u, w), n0) >= 0.0)
            sum += cornerAngle;
        else
            sum -= cornerAngle;
    }
    return std::fabs(sum) >= (borderEnd ? kPinnedBorderSum : kPinnedInnerSum);
}

// A part is kept only in these cases: one closed boundary with exactly two pinned vertices; one
// open boundary with at most two; two boundaries with zero or two; three or more boundaries with
// exactly two. A part with no boundary is dropped.
int FoldBreaker::RejectParts() {
    int removed = 0;
    std::vector<FoldedPart> kept;
    kept.reserve(parts.size());
    for (FoldedPart& p : parts) {
        const std::size_t nb = p.boundaries.size();
        const std::size_t np = p.pinned.size();
        bool keep = false;
        if (nb == 1)
            keep = p.boundaries[0].closed() ? np == 2 : np <= 2;
        else if (nb == 2)
            keep = np == 2 || np == 0;
        else if (nb >= 3)
            keep = np == 2;
        if (keep)
            kept.push_back(std::move(p));
        else
            ++removed;
    }
    parts = std::move(kept);
    return removed;
}

// Rebuilds parts and the fold edges from scratch. Only after success does it set bit 1 of state,
// which CorrectFoldedPart requires.
int FoldBreaker::DetectFoldedPart() {
    try {
        parts.clear();
        foldEdges.clear();
        int status = mesh.CollectSetOfBoundaries(meshBoundaryEdges, meshBoundaryVertices, 0);
        if (status != 0) return status;
        std::vector<Edge> edges;
        status = mesh.CollectEdges(edges, 0);
        if (status != 0) return status;

        // Example: an angle of 170 gives c = cos(170°) ≈ -0.985, so an edge is a fold when the dot
        // product of its two face normals is at most -0.985.
        const double radians = angle >= kMaxFoldAngleDegrees ? kMaxFoldAngleRadians : angle * kPi / 180.0;
        const double c = std::cos(radians);

        std::vector<Edge> folds;
        for (const Edge& e : edges) {
            if (e.first == e.second) continue;  // a collapsed corner pair is no edge
            int ef[2] = {0, 0};
            if (!TwoFacesOfEdge(mesh, e.first, e.second, ef)) continue;
            Point3 n0, n1;
            mesh.inq_F_N(n0, ef[0], false);
            mesh.inq_F_N(n1, ef[1], false);
            if (PointDot(n0, n1) <= c) folds.push_back(e);
        }
        // Frees the edge list's memory before the fills run.
        std::vector<Edge>().swap(edges);

        std::vector<FoldBoundary> bounds;
        status = ConnectEdges(folds, bounds);
        if (status != 0) return status;

        // Only chains that close or run from border to border can cut off a region.
        std::vector<int> queue;
        for (std::size_t i = 0; i < bounds.size(); ++i) {
            const int* t = bounds[i].etype;
            if ((t[0] == 1 || t[0] == 2) && (t[1] == 1 || t[1] == 2)) queue.push_back(static_cast<int>(i));
        }
        // Longer chains go first, with ties in index order. A long boundary therefore starts a
        // part, and shorter boundaries of the same region join it instead of starting parts of
        // their own.
        std::stable_sort(queue.begin(), queue.end(), [&](int x, int y) {
            return bounds[static_cast<std::size_t>(x)].fEdges.size() > bounds[static_cast<std::size_t>(y)].fEdges.size();
        });
        std::map<Edge, int> owner;
        // A boundary is marked used when it starts a part or joins one.
        std::vector<char> queued(bounds.size(), 0);
        for (int b : queue) {
            queued[static_cast<std::size_t>(b)] = 1;
            for (const Edge& e : bounds[static_cast<std::size_t>(b)].fEdges) {
                // Only these chains become walls for the fills; open-ended chains are left out, so
                // fills cross them.
                foldEdges.insert(e);
                owner[e] = b;
            }
        }

        // Each boundary then takes two fresh marks from stampBase_.
        stamps_.assign(static_cast<std::size_t>(mesh.faceTableSize()), 0u);
        stampBase_ = 0;
        for (std::size_t head = 0; head < queue.size(); ++head) {
            const int bi = queue[head];
            if (!queued[static_cast<std::size_t>(bi)]) continue;
            queued[static_cast<std::size_t>(bi)] = 0;
            const FoldBoundary& B = bounds[static_cast<std::size_t>(bi)];
            const Edge first = *B.fEdges.begin();
            // One seed face lies on either side of the chain's first edge. An edge without exactly
            // two faces gives no part.
            const IdList seeds = mesh.FacesOfEdge(first.first, first.second);
            if (seeds.size() != 2) continue;

            // Both regions grow in step; the larger stops once it outgrows the
            // finished one, which is then the smaller and so the folded side.
            if (stampBase_ > std::numeric_limits<unsigned>::max() - 4) {
                std::fill(stamps_.begin(), stamps_.end(), 0u);
                stampBase_ = 0;
            }
            // The marks are consecutive and each fill knows the other's, so StepFill can tell when
            // the fills meet.
            FaceFill fills[2];
            fills[0].mark = stampBase_ + 1;
            fills[1].mark = stampBase_ + 2;
            fills[0].other = fills[1].mark;
            fills[1].other = fills[0].mark;
            stampBase_ += 2;
            fills[0].queue.push_back(seeds[0]);
            fills[1].queue.push_back(seeds[1]);
            bool sameRegion = false;
            int folded = -1;
            // Example: fill 0 finishes with area 2.0 while fill 1 has reached 2.5 unfinished; fill
            // 1 is already larger, so fill 0 is folded. When both fills finish with equal areas,
            // fill 0 is taken.
            while (folded < 0) {
                for (int k = 0; k < 2 && !sameRegion; ++k)
                    if (!fills[k].finished) sameRegion = StepFill(fills[k], mesh, foldEdges, meshBoundaryEdges, stamps_);
                if (sameRegion) break;
                if (fills[0].finished && fills[1].finished)
                    folded = fills[1].area < fills[0].area ? 1 : 0;
                else if (fills[0].finished && fills[1].area > fills[0].area)
                    folded = 0;
                else if (fills[1].finished && fills[0].area > fills[1].area)
                    folded = 1;
            }
            // A chain that does not separate the surface cuts nothing off.
            if (sameRegion) continue;

            FaceFill& side = fills[folded];
            FoldedPart part;
            part.boundaries.push_back(B);
            part.faces = std::move(side.visited);
            std::sort(part.faces.begin(), part.faces.end());
            // The border chains of the folded region join the ends of its own
            // boundaries; those are what the side walk follows.
            part.borderEdges = std::move(side.borderMet);
            SortUnique(part.borderEdges);

            // The fold edges the folded side met, other than its own chain, belong to other
            // boundaries that also enclose this region.
            std::set<Edge>& met = side.foldMet;
            for (const Edge& e : B.fEdges) met.erase(e);
            if (!met.empty()) {
                std::set<int> touched;
                for (const Edge& e : met) {
                    auto it = owner.find(e);
                    if (it != owner.end() && queued[static_cast<std::size_t>(it->second)]) touched.insert(it->second);
                }
                // Those boundaries that are still unused are taken in queue order and marked used,
                // so they never start a part of their own.
                for (std::size_t q = head + 1; q < queue.size() && !touched.empty(); ++q) {
                    const int ci = queue[q];
                    if (!queued[static_cast<std::size_t>(ci)] || !touched.count(ci)) continue;
                    part.boundaries.push_back(bounds[static_cast<std::size_t>(ci)]);
                    queued[static_cast<std::size_t>(ci)] = 0;
                    touched.erase(ci);
                }
            }

            for (std::size_t i = 0; i < part.boundaries.size(); ++i) {
                const FoldBoundary& fb = part.boundaries[i];
                const std::size_t last = fb.fVertices.size() - 1;
                for (std::size_t j = 0; j < fb.fVertices.size(); ++j) {
                    // Chain ends of type 2 are tested against the border threshold.
                    const bool borderEnd = (j == 0 && fb.etype[0] == 2) || (j == last && fb.etype[1] == 2);
                    if (IsPinnedVertex(fb.fVertices[j], borderEnd))
                        part.pinned.emplace_back(static_cast<int>(i), static_cast<int>(j));
                }
            }
            parts.push_back(std::move(part));
        }
        // Frees the stamp table once the fills are done; ConnectedFaces grows it again when
        // needed.
        std::vector<unsigned>().swap(stamps_);

        // BuildSides takes the rejected count by reference.
        int rejected = RejectParts();
        status = BuildSides(rejected);
        if (status != 0) return status;
        if (rejected > 0)
            std::cout << "FoldBreaker::DetectFoldedPart " << rejected << " part rejected.\n" << std::flush;
        state |= 1;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::DetectFoldedPart ", e);
        return -10;
    }
}

// Normals and areas are refreshed first because the detection reads them from the face caches.
// count is the total number of faces over all parts found.
int DetectAndCountFolds(FoldBreaker& fb, PolySoup& mesh, int& count) {
    int status = mesh.UpdateFaceNormals();
    if (status != 0) return status;
    status = mesh.UpdateFaceAreas();
    if (status != 0) return status;
    status = fb.DetectFoldedPart();
    if (status != 0) return status;
    std::size_t total = 0;
    for (const FoldedPart& p : fb.parts) total += p.faces.size();
    count = static_cast<int>(total);
    return 0;
}

// Works on a temporary FoldBreaker, so only the mesh caches change.
int DetectFoldedPart(PolySoup& mesh, double angle, int& count) {
    try {
        FoldBreaker fb(mesh, angle);
        return DetectAndCountFolds(fb, mesh, count);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("DetectFoldedPart ", e);
        return -10;
    }
}

}  // namespace Vornmesh
