// Welding of border edges that lie on top of each other in opposite
// directions: candidates meet in buckets of edge midpoints, and a pair of
// vertices is merged only where the merge zips borders and makes no fold.
#include <algorithm>
#include <deque>
#include <iostream>
#include <limits>
#include <new>
#include <utility>

#include "repair/NonManifolds.h"

namespace Vornmesh {

namespace {

// A bucket holding this many records or more is split.
constexpr std::size_t kBucketSplitSize = 20;

// Deletes the shell layers and forgets the records however snapping ends.
class SnapScope {
public:
    // Destruction deletes every listed layer and empties the face map, so no pointer into the
    // snapping records is left in it after the call.
    SnapScope(PolySoup& mesh, std::multimap<int, SnapEdge*>& byFace) : mesh_(mesh), byFace_(byFace) {}
    ~SnapScope() {
        for (int l : layers) mesh_.del_L(l);
        byFace_.clear();
    }
    // Copying is deleted so that the same layers can never be deleted twice.
    SnapScope(const SnapScope&) = delete;
    SnapScope& operator=(const SnapScope&) = delete;
    IdList layers;

private:
    PolySoup& mesh_;
    std::multimap<int, SnapEdge*>& byFace_;
};

bool Contains(const IdList& list, int id) { return std::find(list.begin(), list.end(), id) != list.end(); }

// Matches the edge in either direction.
bool SameEdge(const SnapEdge& r, int a, int b) {
    return (r.start == a && r.end == b) || (r.start == b && r.end == a);
}

double Coord(const Point3& p, int axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// Splits the buckets in list order, the appended ones included.
void SplitBuckets(std::vector<SnapBucket>& buckets, double eps) {
    // Indexing is used instead of iterators because push_back inside the loop can reallocate the
    // vector; buckets appended at the end are reached by the same loop and split in turn.
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        for (;;) {
            // b is taken afresh on each round because the previous round's push_back may have
            // moved the vector.
            SnapBucket& b = buckets[i];
            if (b.edges.size() < kBucketSplitSize) break;
            // The split axis is the longest side of the midpoint box; ties keep the lower axis.
            int axis = 0;
            double extent = b.box.v[3] - b.box.v[0];
            for (int k = 1; k < 3; ++k) {
                const double x = b.box.v[k + 3] - b.box.v[k];
                if (x > extent) {
                    extent = x;
                    axis = k;
                }
            }
            // A box no longer than eps stays whole even when full; the negated test also stops on
            // a NaN extent.
            if (!(extent > eps)) break;
            const double lo = b.box.v[axis], hi = b.box.v[axis + 3];
            const double m = 0.5 * (lo + hi);
            // Where the middle cannot be told from an end (extents of a few
            // ulps, infinite coordinates) a split would hand the same box and
            // records on for ever.
            if (!(lo < m && m < hi)) break;
            SnapBucket upper;
            upper.box = b.box;
            upper.box.v[axis] = m;
            std::vector<SnapEdge*> lower;
            // Records within eps/2 of the middle go into both halves, so two midpoints at most eps
            // apart along the axis still share a half: with eps 2 and middle 10, 8.9 and 10.9 both
            // land in the lower half, while 9.2 and 11.1 both land in the upper.
            const double half = eps / 2;
            for (SnapEdge* e : b.edges) {
                const double c = Coord(e->midpoint, axis);
                if (c <= m + half) lower.push_back(e);
                if (c >= m - half) upper.edges.push_back(e);
            }
            b.edges.swap(lower);
            b.box.v[axis + 3] = m;
            buckets.push_back(std::move(upper));  // invalidates b
        }
    }
}

}  // namespace

// Classifies a vertex pair for merging: 1 refuses (same vertex, unusable vertex, or already
// neighbours), 2 means no common neighbour, 3 means there are common neighbours but no edge to
// them has two faces, and -10 passes a memory failure on. common receives the shared neighbours.
int NonManifolds::checkSnapPair(int a, int b, IdList& common) {
    // A vertex is never merged into itself.
    if (a == b) return 1;
    IdList na, nb;
    int st = mesh.adj_V_V(na, a);
    if (st == -10) return -10;
    if (st != 0) return 1;  // dead or without faces: nothing to weld
    if (Contains(na, b)) return 1;
    st = mesh.adj_V_V(nb, b);
    if (st == -10) return -10;
    if (st != 0) return 1;
    common = IntersectIdLists(na, nb);
    if (common.empty()) return 2;
    IdList faces;
    for (int q : common) {
        st = mesh.adj_E_F(a, q, faces);
        if (st == -10) return -10;
        // An edge to a common neighbour that already has two faces would get a third once both
        // edges become one, so the pair is refused.
        if (st == 0 && faces.size() >= 2) return 1;
        st = mesh.adj_E_F(b, q, faces);
        if (st == -10) return -10;
        if (st == 0 && faces.size() >= 2) return 1;
    }
    return 3;
}

// Merges r into k. It marks done the records of the edges to common neighbours, which pair up and
// close, renames r to k in r's other border records, replaces r in each of its faces, and deletes
// r once no face uses it. Returns 0 or -10.
int NonManifolds::mergeSnapVertex(int k, int r, const IdList& common) {
    IdList faces;
    auto markEdge = [&](int x, int q) -> int {
        const int st = mesh.adj_E_F(x, q, faces);
        if (st == -10) return -10;
        // Only the first face is looked up, since a border edge has one face.
        if (st != 0 || faces.empty()) return 0;
        const auto range = boundaryEdgesOfFace.equal_range(faces[0]);
        for (auto it = range.first; it != range.second; ++it)
            if (SameEdge(*it->second, x, q)) it->second->done = 1;
        return 0;
    };
    for (int q : common) {
        if (markEdge(k, q) != 0 || markEdge(r, q) != 0) return -10;
    }
    IdList around;
    int st = mesh.adj_V_V(around, r);
    if (st == -10) return -10;
    for (int q : around) {
        if (Contains(common, q)) continue;
        st = mesh.adj_E_F(r, q, faces);
        if (st == -10) return -10;
        // Only border edges are in the map, so only one-face edges have records to rename.
        if (st != 0 || faces.size() != 1) continue;
        const auto range = boundaryEdgesOfFace.equal_range(faces[0]);
        for (auto it = range.first; it != range.second; ++it) {
            if (it->second->start == r) it->second->start = k;
            if (it->second->end == r) it->second->end = k;
        }
    }
    st = mesh.adj_V_F(r, faces);
    if (st == -10) return -10;
    if (st == 0)
        for (int f : faces)  // a copy: the replacements edit r's own list
            if (mesh.ReplaceVertexOfFace(f, r, k) == -10) return -10;
    if (mesh.chk_V(r) && mesh.V(r).faces.empty()) mesh.del_V(r);
    return 0;
}

// A code-3 end is merged at once, even if the other end is later refused. A code-2 end is merged
// only when the other end is also 2 or 3. Both records are marked done, and count grows by one,
// only when both ends pass. For example, s1–t2 giving 3 with one common neighbour and t1–s2 giving
// 2 raise count by 1 at the first merge and by 1 more at the end.
int NonManifolds::snapPair(SnapEdge& e1, SnapEdge& e2, int& count) {
    // The ends are copied first because mergeSnapVertex can rename record ends, those of e1 and e2
    // among them.
    const int s1 = e1.start, t1 = e1.end, s2 = e2.start, t2 = e2.end;
    IdList c1, c2;
    // The edges run in opposite directions, so e1's start meets e2's end and e1's end meets e2's
    // start.
    const int r1 = checkSnapPair(s1, t2, c1);
    if (r1 < 0) return r1;
    if (r1 == 3) {
        if (mergeSnapVertex(s1, t2, c1) != 0) return -10;
        count += static_cast<int>(c1.size());
    }
    const int r2 = checkSnapPair(t1, s2, c2);
    if (r2 < 0) return r2;
    if (r2 == 3) {
        if (mergeSnapVertex(t1, s2, c2) != 0) return -10;
        count += static_cast<int>(c2.size());
    }
    const bool r1ok = r1 == 2 || r1 == 3, r2ok = r2 == 2 || r2 == 3;
    if (!r1ok || !r2ok) return 0;
    if (r1 == 2 && mergeSnapVertex(s1, t2, c1) != 0) return -10;
    if (r2 == 2 && mergeSnapVertex(t1, s2, c2) != 0) return -10;
    e1.done = 1;
    e2.done = 1;
    ++count;
    return 0;
}

int NonManifolds::snapping(bool report, double epsilon) {
    // Unless bit 2 of state is set, cutIntoManifolds runs first, and any nonzero status it returns
    // ends snapping.
    if (!(state & 2)) {
        const int st = cutIntoManifolds();
        if (st != 0) return st;
    }
    SnapScope scope(mesh, boundaryEdgesOfFace);
    try {
        double eps = epsilon;
        // A zero, negative or NaN epsilon falls back to 1e-6 of the bounding-box diagonal; for
        // example, a 3 by 4 by 12 box gives 1.3e-5.
        if (!(eps > 0)) {
            Point3 lo, hi;
            const int st = mesh.BoundingBox(lo, hi, 0);
            if (st < 0) return st;
            eps = 1e-6 * PointDistance(lo, hi);
        }
        const double eps2 = eps * eps;

        int st = mesh.SplitToShells(scope.layers);
        if (st != 0) return st;
        std::vector<std::pair<int, std::size_t>> shells;  // layer, face count
        shells.reserve(scope.layers.size());
        // A layer that is not live counts 0 faces and sorts last.
        for (int l : scope.layers) shells.emplace_back(l, mesh.isLiveLayer(l) ? mesh.layerFaces(l).size() : 0);
        // Stable, so equal shells keep the order of their smallest face.
        std::stable_sort(shells.begin(), shells.end(),
                         [](const std::pair<int, std::size_t>& a, const std::pair<int, std::size_t>& b) {
                             return a.second > b.second;
                         });

        std::deque<SnapEdge> records;  // stable addresses for the buckets and the face map
        HalfEdgeLoops loops;
        for (std::size_t rank = 0; rank < shells.size(); ++rank) {
            // rank is the position after sorting, so the largest shell has rank 0.
            st = mesh.SearchOuterLoops(loops, shells[rank].first);
            if (st != 0) return st;
            for (const HalfEdgeLoop& loop : loops) {
                for (const HalfEdge& he : loop) {
                    PolyFace* f = nullptr;
                    PolyVertex *ps = nullptr, *pe = nullptr;
                    // Half-edges whose face or vertices cannot be fetched are skipped, not treated
                    // as failures.
                    if (mesh.get_F(he.face, f) != 0) continue;
                    const int end = NextVertexOfFace(*f, he.vertex);
                    if (mesh.get_V(he.vertex, ps) != 0 || mesh.get_V(end, pe) != 0) continue;
                    SnapEdge rec;
                    rec.rank = static_cast<int>(rank);
                    rec.layer = shells[rank].first;
                    rec.face = he.face;
                    rec.start = he.vertex;
                    rec.end = end;
                    rec.midpoint = PointScale(PointSum(ps->point(), pe->point()), 0.5);
                    records.push_back(rec);
                    // Keyed by face, so that mergeSnapVertex can find the records of a border edge
                    // from its one face.
                    boundaryEdgesOfFace.emplace(he.face, &records.back());
                }
            }
        }

        std::vector<SnapBucket> buckets;
        // The box starts inverted and grows over all midpoints, so the first bucket holds every
        // record inside its box.
        if (!records.empty()) {
            SnapBucket all;
            const double inf = std::numeric_limits<double>::infinity();
            for (int k = 0; k < 3; ++k) {
                all.box.v[k] = inf;
                all.box.v[k + 3] = -inf;
            }
            all.edges.reserve(records.size());
            for (SnapEdge& r : records) {
                all.edges.push_back(&r);
                for (int k = 0; k < 3; ++k) {
                    const double c = Coord(r.midpoint, k);
                    if (c < all.box.v[k]) all.box.v[k] = c;
                    if (c > all.box.v[k + 3]) all.box.v[k + 3] = c;
                }
            }
            buckets.push_back(std::move(all));
            SplitBuckets(buckets, eps);
        }
        // Within a bucket, larger shells come first, so e1 is never from a smaller shell than e2.
        for (SnapBucket& b : buckets)
            std::stable_sort(b.edges.begin(), b.edges.end(),
                             [](const SnapEdge* x, const SnapEdge* y) { return x->rank < y->rank; });

        // Records whose vertices were deleted by an earlier merge are passed over.
        auto live = [&](const SnapEdge& e) { return mesh.chk_V(e.start) && mesh.chk_V(e.end); };
        auto pos = [&](int v) { return mesh.V(v).point(); };
        int count = 0;
        // Pass 0 pairs only edges of different shells; pass 1 also pairs edges within one shell.
        for (int pass = 0; pass < 2; ++pass) {
            for (SnapBucket& b : buckets) {
                const std::size_t n = b.edges.size();
                for (std::size_t i = 0; i < n; ++i) {
                    SnapEdge& e1 = *b.edges[i];
                    // The inner loop stops once e1 is marked done, so a welded record is never
                    // paired again.
                    for (std::size_t j = i + 1; j < n && !e1.done; ++j) {
                        SnapEdge& e2 = *b.edges[j];
                        if (e2.done) continue;
                        if (pass == 0 && e2.layer == e1.layer) continue;
                        if (!live(e1) || !live(e2)) continue;
                        // The negated tests ensure that a NaN distance never counts as close.
                        if (!(PointSquaredDistance(pos(e1.start), pos(e2.end)) <= eps2)) continue;
                        if (!(PointSquaredDistance(pos(e1.end), pos(e2.start)) <= eps2)) continue;
                        st = snapPair(e1, e2, count);
                        if (st < 0) return st;
                    }
                }
            }
        }

        if (report && count > 0)
            std::cout << "NonManifolds::snapping. epsilon=" << eps << ", " << count << " edge-pair(s) snapped.\n"
                      << std::flush;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NonManifolds::snapping ", e);
        return -10;
    }
}

}  // namespace Vornmesh
