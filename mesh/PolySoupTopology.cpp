// Edges, boundary loops, shells, orientation and the quadrilateral split.
//
// Nothing here is stored: every result is derived from the corner lists of the
// faces and the ascending face lists of the vertices.
#include "mesh/PolySoup.h"
#include "mesh/ThreadTeam.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <omp.h>

namespace Vornmesh {

namespace {

// Calls visit(face) for every face in both ascending lists.
template <typename Visit>
void ForEachCommonFace(const IdList& a, const IdList& b, Visit visit) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            visit(a[i]);
            ++i;
            ++j;
        }
    }
}

// Least faces per team member that repay its wake-up (bench_thread_team).
constexpr long long kEdgeFacesPerThread = 8192;
constexpr long long kBoundaryFacesPerThread = 4096;

struct BoundaryRecord {
    int face;
    int start;
    int end;
};

using Path = std::vector<BoundaryRecord>;

}  // namespace

// Live faces of the whole mesh (layer 0) or of one live layer, ascending.
static void FacesToVisit(const PolySoup& m, int layer, IdList& out) {
    out.clear();
    if (layer == 0) {
        out.reserve(static_cast<std::size_t>(m.liveFaceCount()));
        for (int f = 1; f < m.faceTableSize(); ++f)
            if (!m.F(f).deleted) out.push_back(f);
    } else if (m.isLiveLayer(layer)) {
        const IdSet& s = m.layerFaces(layer);
        out.assign(s.begin(), s.end());
    }
}

// True when exactly one live face holds both vertices; stops at the second.
static bool EdgeHasOneFace(const PolySoup& m, int a, int b) {
    // A vertex that fails chk_V makes the edge count as having no single face, so such an edge is
    // never reported as a border.
    if (!m.chk_V(a) || !m.chk_V(b)) return false;
    int first[2] = {0, 0};
    return CountCommonSortedIds(m.V(a).faces, m.V(b).faces, first, 2) == 1;
}

// The other face of an edge with exactly two faces, else 0.
static int OtherFaceOfTwoFaceEdge(const PolySoup& m, int a, int b, int face) {
    // Counts every common face rather than stopping early, so an edge with one face, or with three
    // or more, yields 0. Orientation propagation therefore stops at borders and at non-manifold
    // edges; for example, common faces {4, 9} with face 4 give 9.
    if (!m.chk_V(a) || !m.chk_V(b)) return 0;
    int n = 0, other = 0;
    ForEachCommonFace(m.V(a).faces, m.V(b).faces, [&](int g) {
        ++n;
        if (g != face) other = g;
    });
    return n == 2 ? other : 0;
}

// ------------------------------------------------------------------ layer walk

int PolySoup::next_F_L(int layer, int& id) const {
    // Status codes: -1 when id is already past the face table, 1 when the layer is not live or has
    // no face above id, 0 when id now holds the next face. A walk starts with id 0.
    if (id >= faceTableSize()) return -1;
    if (!isLiveLayer(layer)) return 1;
    const IdSet& s = layerFaces(layer);
    // upper_bound is strictly greater, so passing back the id just returned moves the walk on to
    // the following face.
    auto it = s.upper_bound(id);
    if (it == s.end()) return 1;
    id = *it;
    return 0;
}

// ------------------------------------------------------------------ edges

// The per-thread lists of a parallel edge pass, in thread order; throws when
// any thread ran out of memory.
static void JoinEdgeLists(const std::vector<char>& failed, std::vector<std::vector<Edge>>& lists,
                          std::vector<Edge>& out) {
    // Any failed thread turns the whole pass into bad_alloc, so a partial edge list is never
    // returned; CollectEdges turns it into -10.
    for (char f : failed)
        if (f) throw std::bad_alloc();
    std::size_t total = 0;
    for (const auto& l : lists) total += l.size();
    out.reserve(total);
    for (auto& l : lists) {
        out.insert(out.end(), l.begin(), l.end());
        // Swapping with an empty vector frees each per-thread list as soon as it is copied, which
        // keeps the peak lower while out grows.
        std::vector<Edge>().swap(l);
    }
}

// The edges of the whole mesh in ascending order without a sort: vertex a
// in ascending order contributes its neighbours b >= a, and every edge (a, b)
// of a live face is met at its smaller end.
static int CollectAllEdges(const PolySoup& m, std::vector<Edge>& out) {
    out.clear();
    const long long nv = m.vertexTableSize();
    // The lists are sized for the largest possible team and indexed by thread number, because
    // TeamSize may start fewer threads.
    const int nThreads = std::max(1, omp_get_max_threads());
    std::vector<std::vector<Edge>> lists(static_cast<std::size_t>(nThreads));
    std::vector<char> failed(static_cast<std::size_t>(nThreads), 0);
#pragma omp parallel num_threads(TeamSize(nv, kEdgeFacesPerThread / 2))
    {
        const int t = omp_get_thread_num();
        std::vector<Edge>& mine = lists[static_cast<std::size_t>(t)];
        IdList around;
#pragma omp for schedule(static)
        for (long long i = 1; i < nv; ++i) {
            // A thread that failed skips its remaining iterations, since an omp for loop cannot be
            // left with break.
            if (failed[static_cast<std::size_t>(t)]) continue;
            try {
                const int a = static_cast<int>(i);
                around.clear();
                for (int id : m.V(a).faces) {
                    // Ids that are out of range, and deleted faces, are ignored.
                    if (id <= 0 || id >= m.faceTableSize() || m.F(id).deleted) continue;
                    const PolyFace& f = m.F(id);
                    const int c = f.cornerCount();
                    for (int k = 0; k < c; ++k) {
                        // Each occurrence of a in the face adds its two neighbours along the face,
                        // keeping only those not smaller than a. For face (3,7,5), vertex 3 adds 7
                        // and 5, vertex 5 adds 7, and vertex 7 adds nothing, giving (3,5), (3,7)
                        // and (5,7) once each.
                        if (f.corners[k] != a) continue;
                        const int next = f.corners[(k + 1) % c], prev = f.corners[(k + c - 1) % c];
                        if (next >= a) around.push_back(next);
                        if (prev >= a) around.push_back(prev);
                    }
                }
                // Most vertices have a handful of neighbours: insertion sort.
                if (around.size() > 24) {
                    std::sort(around.begin(), around.end());
                } else {
                    for (std::size_t x = 1; x < around.size(); ++x)
                        for (std::size_t y = x; y > 0 && around[y] < around[y - 1]; --y)
                            std::swap(around[y], around[y - 1]);
                }
                // Removes the second sighting of an edge that two faces share.
                around.erase(std::unique(around.begin(), around.end()), around.end());
                // The static schedule gives each thread a contiguous ascending block of a, and b
                // ascends within each a, so the joined list is already sorted.
                for (int b : around) mine.emplace_back(a, b);
            } catch (const std::bad_alloc&) {
                failed[static_cast<std::size_t>(t)] = 1;
            }
        }
    }
    JoinEdgeLists(failed, lists, out);
    return 0;
}

int PolySoup::CollectEdges(std::vector<Edge>& out, int layer) const {
    try {
        out.clear();
        // The whole mesh takes the sort-free vertex pass; any other layer goes through its face
        // list, and a layer that is not live gives an empty list.
        if (layer == 0) return CollectAllEdges(*this, out);
        IdList faces;
        FacesToVisit(*this, layer, faces);
        const int nThreads = std::max(1, omp_get_max_threads());
        std::vector<std::vector<Edge>> lists(static_cast<std::size_t>(nThreads));
        std::vector<char> failed(static_cast<std::size_t>(nThreads), 0);
        const long long n = static_cast<long long>(faces.size());
        const int team = TeamSize(n, kEdgeFacesPerThread);
#pragma omp parallel num_threads(team)
        {
            const int t = omp_get_thread_num();
            std::vector<Edge>& mine = lists[static_cast<std::size_t>(t)];
#pragma omp for schedule(static)
            for (long long i = 0; i < n; ++i) {
                if (failed[static_cast<std::size_t>(t)]) continue;
                // An exception must not leave the parallel region.
                try {
                    const PolyFace& f = F(faces[static_cast<std::size_t>(i)]);
                    const int c = f.cornerCount();
                    // Each face adds one edge per side, so a side shared by two faces appears
                    // twice until the sort and unique below.
                    for (int k = 0; k < c; ++k) mine.push_back(MakeEdge(f.corners[k], f.corners[(k + 1) % c]));
                } catch (const std::bad_alloc&) {
                    failed[static_cast<std::size_t>(t)] = 1;
                }
            }
        }
        JoinEdgeLists(failed, lists, out);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::CollectEdges ERROR ", e);
        // -10 is the out-of-memory status that every method in this file returns.
        return -10;
    }
}

int PolySoup::CollectSetOfEdges(std::set<Edge>& out) const {
    try {
        out.clear();
        int f = 0;
        // next_F advances f; any non-zero status ends the loop. Inserting into the set removes
        // duplicate edges.
        while (next_F(f) == 0) {
            const PolyFace& r = F(f);
            const int c = r.cornerCount();
            for (int k = 0; k < c; ++k) out.insert(MakeEdge(r.corners[k], r.corners[(k + 1) % c]));
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::CollectSetOfEdges ERROR ", e);
        return -10;
    }
}

int PolySoup::CollectOuterEdges(std::vector<Edge>& out) const {
    out.clear();
    std::vector<Edge> all;
    // Always the whole mesh; a failing status is passed through unchanged and out stays empty.
    const int status = CollectEdges(all, 0);
    if (status != 0) return status;
    try {
        for (const Edge& e : all)
            if (EdgeHasOneFace(*this, e.first, e.second)) out.push_back(e);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::CollectOuterEdges ERROR ", e);
        return -10;
    }
}

int PolySoup::CollectSetOfBoundaries(std::set<Edge>& edges, IdSet& vertices, int layer) const {
    edges.clear();
    vertices.clear();
    std::vector<Edge> all;
    // The edges come from the layer, but the one-face test counts the vertices' face lists, which
    // are not limited to the layer. An edge between a layer face and a face outside the layer is
    // therefore not a boundary here.
    const int status = CollectEdges(all, layer);
    if (status != 0) return status;
    try {
        for (const Edge& e : all) {
            if (!EdgeHasOneFace(*this, e.first, e.second)) continue;
            edges.insert(e);
            vertices.insert(e.first);
            vertices.insert(e.second);
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::CollectSetOfBoundaries ERROR ", e);
        return -10;
    }
}

int PolySoup::MeanEdgeLength(double& mean, double* minimum, double* maximum) const {
    std::vector<Edge> edges;
    const int status = CollectEdges(edges, 0);
    if (status != 0) return status;
    // The first flag lets the first edge set both lo and hi; with no edges, mean, minimum and
    // maximum are all 0.
    double sum = 0.0, lo = 0.0, hi = 0.0;
    bool first = true;
    for (const Edge& e : edges) {
        const double len = PointDistance(V(e.first).point(), V(e.second).point());
        sum += len;
        if (first || len < lo) lo = len;
        if (first || len > hi) hi = len;
        first = false;
    }
    mean = edges.empty() ? 0.0 : sum / static_cast<double>(edges.size());
    if (minimum) *minimum = lo;
    if (maximum) *maximum = hi;
    return 0;
}

// ------------------------------------------------------------------ boundary loops

int PolySoup::SearchOuterLoops(HalfEdgeLoops& out, int layer) const {
    // Every border side is recorded as a half-edge in its face's corner order. These half-edges
    // are chained end vertex to start vertex, and a loop is cut off whenever the walk reaches a
    // vertex that is already the start of a path record. Pieces that cannot close are joined
    // afterwards and are also output as loops.
    try {
        out.clear();
        IdList faces;
        FacesToVisit(*this, layer, faces);

        // Boundary half-edges, per thread; the static schedule hands out
        // contiguous blocks in thread order, so merging in thread order keeps
        // ascending face order for any team size.
        const int nThreads = std::max(1, omp_get_max_threads());
        std::vector<Path> lists(static_cast<std::size_t>(nThreads));
        std::vector<char> failed(static_cast<std::size_t>(nThreads), 0);
        const long long nf = static_cast<long long>(faces.size());
        const int team = TeamSize(nf, kBoundaryFacesPerThread);
#pragma omp parallel num_threads(team)
        {
            const int t = omp_get_thread_num();
            Path& mine = lists[static_cast<std::size_t>(t)];
#pragma omp for schedule(static)
            for (long long i = 0; i < nf; ++i) {
                if (failed[static_cast<std::size_t>(t)]) continue;
                try {
                    const int id = faces[static_cast<std::size_t>(i)];
                    const PolyFace& f = F(id);
                    const int c = f.cornerCount();
                    for (int k = 0; k < c; ++k) {
                        const int a = f.corners[k], b = f.corners[(k + 1) % c];
                        // The side a to b follows the face's corner order, so a record's end is
                        // the start of the next border side around the hole.
                        if (EdgeHasOneFace(*this, a, b)) mine.push_back(BoundaryRecord{id, a, b});
                    }
                } catch (const std::bad_alloc&) {
                    failed[static_cast<std::size_t>(t)] = 1;
                }
            }
        }
        for (char f : failed)
            if (f) throw std::bad_alloc();

        // Equal keys keep their insertion order in a multimap.
        std::multimap<int, BoundaryRecord> open;
        for (auto& l : lists) {
            // emplace_hint at the end keeps insertion order among equal start vertices, so ties go
            // to the smallest face first, whatever the team size.
            for (const BoundaryRecord& r : l) open.emplace_hint(open.end(), r.start, r);
            Path().swap(l);
        }

        Path path;
        // First position in the path of each start vertex: the closing test
        // must not rescan the path on every step.
        std::unordered_map<int, std::size_t> firstAt;
        std::vector<Path> chains;

        auto pushRecord = [&](const BoundaryRecord& r) {
            path.push_back(r);
            firstAt.emplace(r.start, path.size() - 1);
        };

        while (!open.empty()) {
            // A new path starts from the record with the smallest remaining start vertex.
            if (path.empty()) {
                pushRecord(open.begin()->second);
                open.erase(open.begin());
            }
            const int e = path.back().end;
            auto range = open.equal_range(e);
            // No border side leaves e, so the path cannot go on; it is kept as an open chain for
            // the join step.
            if (range.first == range.second) {
                chains.push_back(path);
                path.clear();
                firstAt.clear();
                continue;
            }
            auto chosen = range.first;
            if (std::next(range.first) != range.second) {
                // Several borders leave e: turn around e from the face just
                // left and take the border met first on that fan.
                int prev = path.back().face;
                // The turn starts from the neighbour of the face just left. A cur of 0 or less
                // ends the turn, and the first candidate in face order is then kept.
                int cur = OutEdgeNeighbour(prev, e);
                std::set<std::pair<int, int>> seen;  // (prev, cur) fixes the rest of the walk
                for (;;) {
                    if (cur <= 0) break;
                    auto hit = range.first;
                    for (; hit != range.second; ++hit)
                        if (hit->second.face == cur) break;
                    if (hit != range.second) {
                        chosen = hit;
                        break;
                    }
                    // A repeated state would repeat forever (faces naming a corner twice).
                    if (!seen.emplace(prev, cur).second) break;
                    int next = OutEdgeNeighbour(cur, e);
                    // When the out-neighbour is the face just left, the in-neighbour of cur is
                    // taken instead, so the turn does not step straight back.
                    if (next == prev) next = InEdgeNeighbour(cur, e);
                    prev = cur;
                    cur = next;
                }
            }
            const BoundaryRecord rec = chosen->second;
            open.erase(chosen);
            pushRecord(rec);

            // The loop closes when the new end is already the start of a record in the path. For
            // example, with 5→7, 7→9 and then 9→5, vertex 5 is found at position 0 and the three
            // half-edges form a loop.
            auto found = firstAt.find(rec.end);
            if (found == firstAt.end()) continue;
            const std::size_t k = found->second;
            HalfEdgeLoop loop;
            loop.reserve(path.size() - k);
            for (std::size_t j = k; j < path.size(); ++j) loop.push_back(HalfEdge{path[j].face, path[j].start});
            out.push_back(std::move(loop));
            // After a figure eight, 1→2, 2→3, 3→4, 4→2 yields the loop from position 1, and the
            // path shrinks to 1→2. Its end is again the vertex just returned to, so the walk goes
            // on from 2.
            for (std::size_t j = k; j < path.size(); ++j) {
                auto it = firstAt.find(path[j].start);
                if (it != firstAt.end() && it->second >= k) firstAt.erase(it);
            }
            path.resize(k);
        }
        if (!path.empty()) chains.push_back(path);

        // Join chains end to start: for each chain q in order, go once through
        // the others in order, comparing with q's current last end vertex.
        std::unordered_map<int, std::set<std::size_t>> byStart;
        // Each chain is filed under its first start vertex, making it a candidate to follow any
        // chain that ends there.
        for (std::size_t j = 0; j < chains.size(); ++j) byStart[chains[j].front().start].insert(j);
        for (std::size_t i = 0; i < chains.size(); ++i) {
            if (chains[i].empty()) continue;
            std::size_t from = 0;
            for (;;) {
                auto bucket = byStart.find(chains[i].back().end);
                if (bucket == byStart.end()) break;
                // lower_bound(from) only takes chains after the last one joined, so each chain's
                // pass goes once through the others in index order. The chain itself is skipped.
                auto it = bucket->second.lower_bound(from);
                if (it != bucket->second.end() && *it == i) ++it;
                if (it == bucket->second.end()) break;
                const std::size_t j = *it;
                // Erasing the index means a chain is appended at most once. The emptied chain is
                // then skipped both as a joiner and at output. For example, a chain ending at 8
                // absorbs the chain that starts at 8.
                bucket->second.erase(it);
                chains[i].insert(chains[i].end(), chains[j].begin(), chains[j].end());
                Path().swap(chains[j]);
                from = j + 1;
            }
        }
        // Every chain still holding records becomes a loop, even when its last end is not its
        // first start.
        for (const Path& c : chains) {
            if (c.empty()) continue;
            HalfEdgeLoop loop;
            loop.reserve(c.size());
            for (const BoundaryRecord& r : c) loop.push_back(HalfEdge{r.face, r.start});
            out.push_back(std::move(loop));
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::SearchOuterLoops ERROR ", e);
        return -10;
    }
}

// ------------------------------------------------------------------ shells

int PolySoup::SplitToShells(IdList& layers) {
    // Breadth-first search from the smallest unassigned live face gathers every face reachable
    // through faces that hold both corners of a side. Each such group becomes one new layer, and
    // the new layer ids are returned in seed order.
    layers.clear();
    try {
        const int size = faceTableSize();
        // Faces not yet assigned; the smallest is found by a cursor that only moves up.
        std::vector<char> open(static_cast<std::size_t>(size), 0);
        // open marks live faces not yet in a shell. Id 0 is never a face and stays 0.
        for (int f = 1; f < size; ++f) open[static_cast<std::size_t>(f)] = !F(f).deleted;
        std::vector<int> queue;
        std::vector<char> inShell(static_cast<std::size_t>(size), 0);
        int cursor = 1;
        for (;;) {
            while (cursor < size && !open[static_cast<std::size_t>(cursor)]) ++cursor;
            if (cursor >= size) break;
            const int seed = cursor;
            open[static_cast<std::size_t>(seed)] = 0;
            // With room reserved, push_back cannot throw after add_L, so layers always lists every
            // layer made for the rollback below.
            layers.reserve(layers.size() + 1);  // so the new layer cannot be lost
            const int l = add_L(nullptr);
            layers.push_back(l);
            queue.clear();
            queue.push_back(seed);
            for (std::size_t head = 0; head < queue.size(); ++head) {
                const int f = queue[head];
                const PolyFace& r = F(f);
                const int c = r.cornerCount();
                for (int k = 0; k < c; ++k) {
                    const int a = r.corners[k], b = r.corners[(k + 1) % c];
                    if (!chk_V(a) || !chk_V(b)) continue;
                    // A face is marked when it is queued, not when it is visited, so each face
                    // enters the queue exactly once.
                    ForEachCommonFace(V(a).faces, V(b).faces, [&](int g) {
                        if (g != f && g > 0 && g < size && open[static_cast<std::size_t>(g)]) {
                            open[static_cast<std::size_t>(g)] = 0;
                            queue.push_back(g);
                        }
                    });
                }
            }
            // In ascending order the layer's set is built at its end in one
            // pass; a shell that fills much of its id range is put in order by
            // a scan of that range rather than a sort.
            const auto range = std::minmax_element(queue.begin(), queue.end());
            const std::size_t span = static_cast<std::size_t>(*range.second - *range.first) + 1;
            // The shell counts as dense when it holds at least an eighth of its id span. For
            // example, 100 faces over ids 50 to 849 give a span of 800, and 800/8 = 100 ≤ 100, so
            // the range is scanned instead of sorted.
            if (span / 8 <= queue.size()) {
                const int lo = *range.first;
                // inShell is indexed from lo and each flag is cleared as it is read, so the buffer
                // is all zero again for the next shell.
                for (int f : queue) inShell[static_cast<std::size_t>(f - lo)] = 1;
                queue.clear();
                for (std::size_t k = 0; k < span; ++k)
                    if (inShell[k]) {
                        inShell[k] = 0;
                        queue.push_back(lo + static_cast<int>(k));
                    }
            } else {
                std::sort(queue.begin(), queue.end());
            }
            // With ascending ids, the end hint makes each insertion constant time.
            IdSet& members = layerFaces_[static_cast<std::size_t>(l)];
            for (int f : queue) {
                members.insert(members.end(), f);
                F(f).layers.push_back(l);
            }
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        // The caller cannot use a partial list, so take back the layers made so far,
        // also from a face whose entry into a layer set failed half way.
        for (int f = 1; f < faceTableSize(); ++f) {
            IdList& ls = F(f).layers;
            for (int l : layers) {
                auto it = std::find(ls.begin(), ls.end(), l);
                if (it != ls.end()) ls.erase(it);
            }
        }
        for (int l : layers) del_L(l);
        layers.clear();
        ReportOutOfMemory("PolySoup::SplitToShells ERROR ", e);
        return -10;
    }
}

// ------------------------------------------------------------------ orientation

void PolySoup::ReverseFace(int face) {
    // An id that fails chk_F is ignored.
    if (!chk_F(face)) return;
    discardKdTree();
    PolyFace& f = F(face);
    // Triangles keep their third corner twice. (c0,c1,c2,c2) becomes (c0,c2,c1,c2) after the swap,
    // and the copy restores the repeat as (c0,c2,c1,c1).
    if (f.isTriangle()) {
        std::swap(f.corners[1], f.corners[2]);
        f.corners[3] = f.corners[2];
    } else {
        // (c0,c1,c2,c3) becomes (c0,c3,c2,c1): the same cycle in reverse, still starting at c0.
        std::swap(f.corners[1], f.corners[3]);
    }
    // The cached normal follows the winding; the area does not change.
    if (f.normal) *f.normal = PointNegate(*f.normal);
}

int PolySoup::CountInvalidNormalOrientation(int& count, IdList* faces) {
    count = 0;
    if (faces) faces->clear();
    // The result is 1, with count 0, when no face is live. Otherwise faces are grouped by whether
    // they agree with their region's seed, and the smaller group of each region is reported.
    try {
        const int size = faceTableSize();
        std::vector<char> open(static_cast<std::size_t>(size), 0);
        bool any = false;
        for (int f = 1; f < size; ++f) {
            open[static_cast<std::size_t>(f)] = !F(f).deleted;
            any = any || open[static_cast<std::size_t>(f)];
        }
        if (!any) return 1;

        struct Record {
            bool agrees;
            int a, b, face;
        };
        // A failed normal query gives the zero vector. Its dot product with any normal is 0, so
        // its pairs are deferred in the first pass.
        auto normalOf = [this](int f) {
            Point3 n;
            if (inq_F_N(n, f, false) < 0) n = Point3{};
            return n;
        };

        std::vector<Record> queue, deferred;
        IdList groupA, groupB;
        IdList reported;
        int cursor = 1;
        // Every edge-connected region gets its own seed, smallest unclassified face first.
        for (;;) {
            while (cursor < size && !open[static_cast<std::size_t>(cursor)]) ++cursor;
            if (cursor >= size) break;
            const int seed = cursor;
            open[static_cast<std::size_t>(seed)] = 0;
            groupA.assign(1, seed);
            groupB.clear();
            queue.clear();
            deferred.clear();

            {
                const PolyFace& s = F(seed);
                const int c = s.cornerCount();
                // The seed's neighbours are queued without the normal test, carrying the seed's
                // own orientation (agrees true).
                for (int i = 0; i < c; ++i) {
                    const int a = s.corners[i], b = s.corners[(i + 1) % c];
                    const int g = OtherFaceOfTwoFaceEdge(*this, a, b, seed);
                    if (g > 0 && g < size && open[static_cast<std::size_t>(g)]) {
                        queue.push_back(Record{true, a, b, g});
                        open[static_cast<std::size_t>(g)] = 0;
                    }
                }
            }

            auto runQueue = [&](bool testNormals) {
                for (std::size_t head = 0; head < queue.size(); ++head) {
                    const Record rec = queue[head];
                    const PolyFace& f = F(rec.face);
                    const int c = f.cornerCount();
                    bool agrees = rec.agrees;
                    for (int i = 0; i < c; ++i) {
                        // The neighbour g was queued from a parent that walks a to b. A
                        // consistently oriented face walks b to a, so walking a to b flips
                        // agreement relative to the parent. A face that does not hold a keeps the
                        // parent's value.
                        if (f.corners[i] != rec.a) continue;
                        // Same direction along the shared edge: opposite orientation.
                        if (f.corners[(i + 1) % c] == rec.b) agrees = !agrees;
                        break;
                    }
                    (agrees ? groupA : groupB).push_back(rec.face);
                    Point3 nf;
                    if (testNormals) nf = normalOf(rec.face);
                    for (int i = 0; i < c; ++i) {
                        const int a = f.corners[i], b = f.corners[(i + 1) % c];
                        const int g = OtherFaceOfTwoFaceEdge(*this, a, b, rec.face);
                        if (g <= 0 || g >= size || !open[static_cast<std::size_t>(g)]) continue;
                        const Record next{agrees, a, b, g};
                        // The first pass only crosses edges whose two normals have a dot product
                        // of magnitude at least 0.5. Other pairs wait, so the orientation spreads
                        // first across gentler folds.
                        if (!testNormals || std::fabs(PointDot(nf, normalOf(g))) >= 0.5) {
                            queue.push_back(next);
                            open[static_cast<std::size_t>(g)] = 0;
                        } else {
                            // A deferred face is not marked, so another route can still reach it
                            // in the first pass.
                            deferred.push_back(next);
                        }
                    }
                }
                queue.clear();
            };

            runQueue(true);
            // Deferred faces that the first pass reached anyway are skipped, which also drops
            // duplicate records for one face.
            for (const Record& r : deferred) {
                if (!open[static_cast<std::size_t>(r.face)]) continue;
                queue.push_back(r);
                open[static_cast<std::size_t>(r.face)] = 0;
            }
            deferred.clear();
            // The second pass ignores normals, so every face linked to the seed through two-face
            // edges is classified.
            runQueue(false);

            // On a tie groupB, the side without the seed, is reported; for example, 4 against 4
            // reports the 4 faces of groupB.
            const IdList& minority = groupA.size() < groupB.size() ? groupA : groupB;
            reported.insert(reported.end(), minority.begin(), minority.end());
        }
        count = static_cast<int>(reported.size());
        if (faces) faces->swap(reported);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::CountInvalidNormalOrientation ERROR ", e);
        return -10;
    }
}

int PolySoup::ConsistentNormalOrientation(int* count) {
    IdList faces;
    int n = 0;
    const int status = CountInvalidNormalOrientation(n, &faces);
    // Any non-zero status, including 1 when no face is live, is returned and leaves *count
    // untouched.
    if (status != 0) return status;
    if (count) *count = n;
    for (int f : faces) ReverseFace(f);
    return 0;
}

int PolySoup::ReverseLayer(int layer) {
    // A layer that is not live ends the walk at once; the result is 0 either way.
    int f = 0;
    while (next_F_L(layer, f) == 0) ReverseFace(f);
    return 0;
}

int PolySoup::SignedVolume(double& volume, int layer) {
    ClearFaceCaches();
    Point3 m;
    Centroid(layer, m);
    volume = 0.0;
    int f = 0;
    while (next_F_L(layer, f) == 0) {
        const double area = CalcFaceArea(f, true);
        Point3 n;
        CalcFaceNormal(n, f, true);
        const PolyFace& r = F(f);
        // Each term is area times the dot product of n with (first corner minus m), over 3. When n
        // has unit length this is the signed volume of the cone from m over the face.
        volume += area * PointDot(n, PointDifference(V(r.corners[0]).point(), m)) / 3.0;
    }
    return 0;
}

// ------------------------------------------------------------------ quadrilateral split

int PolySoup::SplitQuadrangle(const IdList& faces) {
    // Every id is checked before any face changes, so -1 (invalid) or -2 (triangle) leaves the
    // mesh as it was.
    for (int id : faces) {
        if (!chk_F(id)) return -1;
        if (F(id).isTriangle()) return -2;
    }
    try {
        for (int id : faces) {
            PolyFace& q = F(id);
            // A repeated id has been split already.
            if (q.isTriangle()) continue;
            const int c0 = q.corners[0], c1 = q.corners[1], c2 = q.corners[2], c3 = q.corners[3];
            const Point3 p0 = V(c0).point(), p1 = V(c1).point(), p2 = V(c2).point(), p3 = V(c3).point();
            Point3 u0 = PointDifference(p1, p0), u1 = PointDifference(p2, p1);
            Point3 u2 = PointDifference(p3, p2), u3 = PointDifference(p0, p3);
            const bool zeroSide =
                PointLength(u0) == 0.0 || PointLength(u1) == 0.0 || PointLength(u2) == 0.0 || PointLength(u3) == 0.0;
            PointNormalize(u0);
            PointNormalize(u1);
            PointNormalize(u2);
            PointNormalize(u3);
            // 1 - dot of successive unit sides is 1 + cos of the interior angle, so L sums the
            // corners c0 and c2, and R sums c1 and c3. Cutting from c0 to c2 is chosen when those
            // two corners are the wider ones. For a square every term is 1, so L = R = 2 and the
            // cut runs c0 to c2.
            const double L = (1.0 - PointDot(u3, u0)) + (1.0 - PointDot(u1, u2));
            const double R = (1.0 - PointDot(u0, u1)) + (1.0 - PointDot(u2, u3));
            // Not-a-number (a side of zero length) takes the c1-c3 cut.
            const bool cut02 = !zeroSide && L <= R;
            // Cut c0-c2 gives new (c0,c2,c3) and keeps (c0,c1,c2). Cut c1-c3 gives new (c1,c2,c3)
            // and keeps (c0,c1,c3). Both keep the quadrilateral's winding.
            const int tri[3] = {cut02 ? c0 : c1, c2, c3};
            const int leaving = cut02 ? c3 : c2;
            // The new triangle comes first, so a failure leaves the quadrilateral whole.
            // Taking it back must not allocate: its deleted-set node is made beforehand.
            IdSet spare{0};
            // The extracted node keeps its allocation, so the rollback can insert it into
            // deletedFaces_ without allocating.
            IdSet::node_type node = spare.extract(spare.begin());
            const int nt = createFace(3, tri, 0);
            // createFace signals failure with 0.
            if (nt == 0) return -10;
            try {
                PolyFace& t = F(nt);
                PolyFace& src = F(id);
                if (hasFaceColor) std::copy(src.color, src.color + 4, t.color);
                for (int l : src.layers) add_F_L(nt, l);
            } catch (const std::bad_alloc&) {
                PolyFace& t = F(nt);
                // The rollback takes the new triangle out of its corners' face lists and its layer
                // sets, marks it deleted and rethrows, leaving the quadrilateral unchanged.
                for (int k = 0; k < 3; ++k) EraseSortedId(V(tri[k]).faces, nt);
                for (int l : t.layers)
                    if (l > 0 && l < static_cast<int>(layerFaces_.size()))
                        layerFaces_[static_cast<std::size_t>(l)].erase(nt);
                t.layers.clear();
                t.deleted = true;
                node.value() = nt;
                deletedFaces_.insert(std::move(node));
                throw;
            }
            // The kept triangle repeats its last corner, as every triangle here does.
            PolyFace& f = F(id);
            if (cut02) {
                f.corners[3] = c2;
            } else {
                f.corners[2] = c3;
                f.corners[3] = c3;
            }
            // A corner named twice stays a corner.
            if (leaving != f.corners[0] && leaving != f.corners[1] && leaving != f.corners[2])
                EraseSortedId(V(leaving).faces, id);
            // The quadrilateral's area and normal no longer describe the triangle.
            f.normal.reset();
            f.area.reset();
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::SplitQuadrangle ERROR ", e);
        return -10;
    }
}

}  // namespace Vornmesh
