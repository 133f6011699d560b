// The two sides of a folded part: vertex chains from one end of the fold to
// the other, which the correction zips together once the part is cut out.
#include <algorithm>
#include <new>

#include "repair/FoldBreaker.h"

namespace Vornmesh {

namespace {

BoundaryPoint Point(int v, bool onBorder = false) {
    BoundaryPoint p;
    p.vertex = v;
    p.onBorder = onBorder;
    return p;
}

bool ValidPinned(const FoldedPart& part, const std::pair<int, int>& pin) {
    return pin.first >= 0 && static_cast<std::size_t>(pin.first) < part.boundaries.size() && pin.second >= 0 &&
           static_cast<std::size_t>(pin.second) < part.boundaries[static_cast<std::size_t>(pin.first)].fVertices.size();
}

int PinnedVertex(const FoldedPart& part, const std::pair<int, int>& pin) {
    return part.boundaries[static_cast<std::size_t>(pin.first)].fVertices[static_cast<std::size_t>(pin.second)];
}

}  // namespace

int FoldBreaker::SplitBoundary1(FoldedPart& part, FoldSides& sides) {
    try {
        sides[0].clear();
        sides[1].clear();
        if (part.pinned.size() < 2 || !ValidPinned(part, part.pinned[0]) || !ValidPinned(part, part.pinned[1]) ||
            part.pinned[0].first != part.pinned[1].first)
            return -9;
        const IdList& fv = part.boundaries[static_cast<std::size_t>(part.pinned[0].first)].fVertices;
        const std::size_t n = fv.size();
        const std::size_t p0 = static_cast<std::size_t>(part.pinned[0].second);
        const std::size_t p1 = static_cast<std::size_t>(part.pinned[1].second);
        auto walk = [&](std::size_t from, std::size_t to, FoldSide& side) {
            std::size_t pos = from;
            for (;;) {
                side.push_back(Point(fv[pos]));
                if (pos == to) return 0;
                pos = (pos + 1) % n;
                if (pos == from) return -9;
            }
        };
        int status = walk(p0, p1, sides[0]);
        if (status != 0) return status;
        status = walk(p1, p0, sides[1]);
        if (status != 0) return status;
        std::reverse(sides[1].begin(), sides[1].end());
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::SplitBoundary1 ", e);
        return -10;
    }
}

int FoldBreaker::SplitBoundary3(FoldedPart& part, FoldSides& sides) {
    try {
        sides[0].clear();
        sides[1].clear();
        if (part.pinned.empty() || !ValidPinned(part, part.pinned[0])) return -9;
        const IdList& fv = part.boundaries[static_cast<std::size_t>(part.pinned[0].first)].fVertices;
        const std::size_t p = static_cast<std::size_t>(part.pinned[0].second);
        for (std::size_t i = p + 1; i-- > 0;) sides[0].push_back(Point(fv[i]));
        for (std::size_t i = p; i < fv.size(); ++i) sides[1].push_back(Point(fv[i]));
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::SplitBoundary3 ", e);
        return -10;
    }
}

int FoldBreaker::SplitBoundary5(FoldedPart& part, FoldSides& sides) {
    try {
        sides[0].clear();
        sides[1].clear();
        if (part.boundaries.size() < 2) return -9;
        const FoldBoundary& first = part.boundaries[0];
        const FoldBoundary& second = part.boundaries[1];
        // A loop cannot be laid along an open chain without cutting it somewhere
        // arbitrary, and the zip would then drag vertices across the strip.
        if (first.closed() != second.closed()) return 1;
        for (int v : first.fVertices) sides[0].push_back(Point(v));
        const Point3 start = mesh.V(first.fVertices.front()).point();
        const IdList& fv = second.fVertices;
        const std::size_t n = fv.size();

        if (!first.closed()) {
            for (int v : fv) sides[1].push_back(Point(v));
            if (PointDistance(mesh.V(fv.front()).point(), start) > PointDistance(mesh.V(fv.back()).point(), start))
                std::reverse(sides[1].begin(), sides[1].end());
            return 0;
        }

        // Two loops: where the second starts is arbitrary, so start it at the
        // vertex nearest to the first loop's start and run it the same way.
        std::size_t m = 0;
        double best = PointDistance(mesh.V(fv[0]).point(), start);
        for (std::size_t i = 1; i < n; ++i) {
            const double d = PointDistance(mesh.V(fv[i]).point(), start);
            if (d < best) {
                best = d;
                m = i;
            }
        }
        const int s0 = first.fVertices.front();
        if (fv[m] != s0) {
            IdList around;
            mesh.adj_V_V(around, s0);
            if (std::find(around.begin(), around.end(), fv[m]) == around.end()) {
                sides[0].clear();
                return 1;
            }
        }
        const int ref = first.fVertices.size() > 1 ? first.fVertices[1] : s0;
        const Point3 refPoint = mesh.V(ref).point();
        const bool forward = PointDistance(mesh.V(fv[(m + 1) % n]).point(), refPoint) <=
                             PointDistance(mesh.V(fv[(m + n - 1) % n]).point(), refPoint);
        for (std::size_t k = 0; k < n; ++k) sides[1].push_back(Point(fv[forward ? (m + k) % n : (m + n - k) % n]));
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::SplitBoundary5 ", e);
        return -10;
    }
}

int FoldBreaker::SplitBoundary2(FoldedPart& part, FoldSides& sides) {
    try {
        sides[0].clear();
        sides[1].clear();
        std::vector<FoldBoundary> chains;
        int status = ConnectEdges(part.borderEdges, chains);
        if (status != 0) return status;
        if (part.pinned.size() < 2 || !ValidPinned(part, part.pinned[0]) || !ValidPinned(part, part.pinned[1]))
            return -9;
        const int i0 = part.pinned[0].first;
        const int i1 = part.pinned[1].first;
        const int P = PinnedVertex(part, part.pinned[0]);
        const int Q = PinnedVertex(part, part.pinned[1]);
        std::vector<char> used(chains.size(), 0);

        // Walks the fold boundaries, crossing from the end of one to the start
        // of another along a border chain, until `target` is appended. Coming
        // back to the first vertex on the first boundary means the target is
        // not on this way round.
        auto walk = [&](int boundary, std::size_t pos, int target, FoldSide& side) -> int {
            const int home = boundary;
            const int origin = part.boundaries[static_cast<std::size_t>(boundary)].fVertices[pos];
            for (;;) {
                const IdList& fv = part.boundaries[static_cast<std::size_t>(boundary)].fVertices;
                const int v = fv[pos];
                side.push_back(Point(v));
                if (v == target) return 0;
                ++pos;
                if (pos >= fv.size()) {
                    std::size_t c = 0;
                    while (c < chains.size() &&
                           (used[c] || (chains[c].fVertices.front() != v && chains[c].fVertices.back() != v)))
                        ++c;
                    if (c == chains.size()) return -9;
                    used[c] = 1;
                    const IdList& cv = chains[c].fVertices;
                    int h = 0;
                    if (cv.front() == v) {
                        for (std::size_t k = 1; k + 1 < cv.size(); ++k) side.push_back(Point(cv[k], true));
                        h = cv.back();
                    } else {
                        for (std::size_t k = cv.size() - 1; k-- > 1;) side.push_back(Point(cv[k], true));
                        h = cv.front();
                    }
                    std::size_t next = 0;
                    while (next < part.boundaries.size() && part.boundaries[next].fVertices.front() != h &&
                           part.boundaries[next].fVertices.back() != h)
                        ++next;
                    if (next == part.boundaries.size()) return -9;
                    IdList& nv = part.boundaries[next].fVertices;
                    if (nv.front() != h) std::reverse(nv.begin(), nv.end());
                    boundary = static_cast<int>(next);
                    pos = 0;
                }
                if (boundary == home && part.boundaries[static_cast<std::size_t>(boundary)].fVertices[pos] == origin)
                    return -9;
            }
        };

        status = walk(i0, static_cast<std::size_t>(part.pinned[0].second), Q, sides[0]);
        if (status != 0) return status;
        // The first walk may have turned boundary i1 round: find Q by value.
        const IdList& qv = part.boundaries[static_cast<std::size_t>(i1)].fVertices;
        const auto qit = std::find(qv.begin(), qv.end(), Q);
        if (qit == qv.end()) return -9;
        status = walk(i1, static_cast<std::size_t>(qit - qv.begin()), P, sides[1]);
        if (status != 0) return status;
        std::reverse(sides[1].begin(), sides[1].end());
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::SplitBoundary2 ", e);
        return -10;
    }
}

namespace {

// How a side meets the faces beyond it, one bit per kind of edge seen.
constexpr int kBendFlat = 1;    // lies flat on them
constexpr int kBendFront = 2;   // laid back over them, bent towards the part's front
constexpr int kBendBack = 4;    // laid back over them, bent towards its back
constexpr int kBendCrease = 8;  // opened wider than a right angle: not laid back at all
constexpr int kBendLaidBack = kBendFlat | kBendFront | kBendBack;
// Within the limit angle of flat (179.985 degrees between the normals) the
// way an edge bends is noise.
constexpr double kFlatOpening = 0.9999999657305405;  // -cos(3.141330854201994)

Point3 FaceCentroid(const PolySoup& mesh, const PolyFace& f) {
    const int n = f.cornerCount();
    Point3 c{0.0, 0.0, 0.0};
    for (int k = 0; k < n; ++k) c = PointSum(c, mesh.V(f.corners[k]).point());
    return PointDivide(c, n);
}

// The unit direction from the edge at p (unit direction axis) into a face,
// square to the edge; false when the face has no width there.
bool IntoFace(const PolySoup& mesh, int face, const Point3& p, const Point3& axis, Point3& out) {
    const Point3 d = PointDifference(FaceCentroid(mesh, mesh.F(face)), p);
    out = PointDifference(d, PointScale(axis, PointDot(d, axis)));
    const double l = PointLength(out);
    if (!(l > 0.0)) return false;
    out = PointDivide(out, l);
    return true;
}

}  // namespace

int FoldBreaker::SideBend(const FoldedPart& part, const FoldSide& side) {
    int seen = 0;
    for (std::size_t k = 0; k + 1 < side.size(); ++k) {
        if (side[k].onBorder || side[k + 1].onBorder) continue;
        const int a = side[k].vertex, b = side[k + 1].vertex;
        if (a == b || !mesh.chk_V(a) || !mesh.chk_V(b)) continue;
        const IdList ef = mesh.FacesOfEdge(a, b);
        if (ef.size() != 2) continue;
        const bool in0 = std::binary_search(part.faces.begin(), part.faces.end(), ef[0]);
        const bool in1 = std::binary_search(part.faces.begin(), part.faces.end(), ef[1]);
        if (in0 == in1) continue;
        const int inner = in0 ? ef[0] : ef[1];
        const int outer = in0 ? ef[1] : ef[0];
        const Point3 p = mesh.V(a).point();
        Point3 axis = PointDifference(mesh.V(b).point(), p);
        const double length = PointLength(axis);
        if (!(length > 0.0)) continue;
        axis = PointDivide(axis, length);
        Point3 wi, wo;
        if (!IntoFace(mesh, inner, p, axis, wi) || !IntoFace(mesh, outer, p, axis, wo)) continue;
        // The angle between the two directions is the opening between the faces.
        const double opening = PointDot(wi, wo);
        if (!(opening > 0.0)) {
            seen |= kBendCrease;
            continue;
        }
        if (opening >= kFlatOpening) {
            seen |= kBendFlat;
            continue;
        }
        Point3 n;
        mesh.inq_F_N(n, inner, false);
        const double towards = PointDot(n, wo);
        seen |= towards > 0.0 ? kBendFront : towards < 0.0 ? kBendBack : kBendFlat;
    }
    return seen;
}

// A fold lays the part back over the faces beyond it along both sides, and
// where it does not lie flat it turns back along one side and forward again
// along the other. A strip bent the same way along both sides is a facet of
// a ridge or a groove (a triangular tube, a rib, a bevel); a side opened
// wider than a right angle is a crease.
bool FoldBreaker::TurnsBack(const FoldedPart& part) {
    const int s0 = SideBend(part, part.sides[0]);
    const int s1 = SideBend(part, part.sides[1]);
    if ((s0 != 0 && !(s0 & kBendLaidBack)) || (s1 != 0 && !(s1 & kBendLaidBack))) return false;
    if ((s0 | s1) & kBendFlat) return true;
    const int b0 = s0 & (kBendFront | kBendBack), b1 = s1 & (kBendFront | kBendBack);
    return !(b0 == b1 && (b0 == kBendFront || b0 == kBendBack));
}

int FoldBreaker::SidesAdjacent(const FoldedPart& part, bool& adjacent) {
    adjacent = false;
    IdSet a, b;
    for (const BoundaryPoint& p : part.sides[0])
        if (!p.onBorder) a.insert(p.vertex);
    for (const BoundaryPoint& p : part.sides[1])
        if (!p.onBorder) b.insert(p.vertex);
    IdList around;
    auto strike = [&](const FoldSide& side, IdSet& from) -> int {
        for (const BoundaryPoint& p : side) {
            if (p.onBorder) continue;
            const int status = mesh.adj_V_V(around, p.vertex);
            if (status == -10) return status;
            if (status != 0) continue;
            for (int u : around) from.erase(u);
        }
        return 0;
    };
    int status = strike(part.sides[0], b);
    if (status != 0) return status;
    status = strike(part.sides[1], a);
    if (status != 0) return status;
    adjacent = a.empty() && b.empty();
    return 0;
}

int FoldBreaker::BuildSides(int& rejected) {
    std::size_t p = 0;
    while (p < parts.size()) {
        FoldedPart& part = parts[p];
        const std::size_t nb = part.boundaries.size();
        const std::size_t np = part.pinned.size();
        const bool closed = part.boundaries[0].closed();
        int status = 0;
        if (nb == 1 && !closed && np == 0) {
            // A flap cut off along one open chain: its faces go, nothing is joined.
            ++p;
            continue;
        } else if (nb == 1 && closed && np == 2) {
            status = SplitBoundary1(part, part.sides);
        } else if (nb == 1 && !closed && np == 1) {
            status = SplitBoundary3(part, part.sides);
        } else if (np == 2) {
            status = SplitBoundary2(part, part.sides);
        } else if (nb == 2 && np == 0) {
            status = SplitBoundary5(part, part.sides);
        } else {
            status = 1;  // no way to split it; RejectParts leaves none of these
        }
        bool keep = status == 0;
        if (status < 0) return status;
        if (keep) {
            if (part.sides[0].empty() || part.sides[1].empty()) return -9;
            ArcLength(part.sides[0]);
            ArcLength(part.sides[1]);
            status = SidesAdjacent(part, keep);
            if (status != 0) return status;
            if (keep) keep = TurnsBack(part);
        }
        if (keep) {
            ++p;
        } else {
            parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(p));
            ++rejected;
        }
    }
    return 0;
}

void FoldBreaker::ArcLength(FoldSide& side) const {
    double t = 0.0;
    for (std::size_t i = 0; i < side.size(); ++i) {
        if (i > 0) t += PointDistance(mesh.V(side[i - 1].vertex).point(), mesh.V(side[i].vertex).point());
        side[i].t = t;
    }
}

}  // namespace Vornmesh
