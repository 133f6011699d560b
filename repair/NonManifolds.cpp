/*
 * Finds and repairs the places where a polygon mesh stops being a manifold surface: vertices whose
 * faces form more than one fan, edges with three or more faces, and edges whose two faces run them
 * the same way. identifySingularTopology scans the vertices in a parallel team, then calls
 * SearchIconsistentEdge, and sets bit 0 of state. cutIntoManifolds, SplitIconsistentEdge and
 * pinching then change the mesh in that order. Each step runs the earlier one itself when its
 * state bit is missing. cutFrom records the source vertex of every copy the cutting steps create,
 * and pinching reads it to decide which border vertices may be welded back together.
 */
#include "repair/NonManifolds.h"

#include <algorithm>
#include <iostream>
#include <new>

#include <omp.h>

#include "mesh/ThreadTeam.h"

namespace Vornmesh {

namespace {

// Least work per team member that repays its wake-up (bench_thread_team).
constexpr long long kVerticesPerThread = 2048;
constexpr long long kEdgesPerThread = 8192;

// True when the fan walk of PolySoup::adj_V_F would close on its first
// backward pass through every face at v: one fan, the answer of most
// vertices, found without building any list. False leaves the question to
// adj_V_F.
bool OneClosedFan(const PolySoup& mesh, int v) {
    const IdList& faces = mesh.V(v).faces;
    constexpr std::size_t kMax = 32;
    // The visited list is a fixed stack array, so a vertex with more than kMax faces, or with
    // none, is left to adj_V_F.
    if (faces.empty() || faces.size() > kMax) return false;
    int taken[kMax];
    std::size_t n = 0;
    const int first = faces[0];
    taken[n++] = first;
    int cur = first;
    // The walk leaves each face through the corner before v and looks for the face on the other
    // side of that edge.
    int p = PrevVertexOfFace(mesh.F(first), v);
    for (;;) {
        if (p == v || p <= 0 || p >= mesh.vertexTableSize()) return false;
        // The other face of the edge (p, v) when it has exactly two.
        int both[2] = {0, 0};
        // A border edge (one face) or a non-manifold edge (three or more faces) at (p, v) ends the
        // fast path. Passing 3 lets a third shared face be seen.
        if (CountCommonSortedIds(mesh.V(p).faces, faces, both, 3) != 2) return false;
        const int m = both[0] != cur ? both[0] : both[1];
        // The walk is back at its first face. With 6 faces in one ring it has taken all 6 and
        // answers true. With two rings of 3 it has taken 3 of 6 and answers false.
        if (m == first) return n == faces.size();
        const int pm = PrevVertexOfFace(mesh.F(m), v);
        // m also has p before v, so the two faces run the edge (p, v) the same way, which is an
        // inconsistent orientation.
        if (pm == p) return false;
        // A face reached twice, or a full array, means the walk does not trace one simple ring.
        if (std::find(taken, taken + n, m) != taken + n || n == kMax) return false;
        taken[n++] = m;
        p = pm;
        cur = m;
    }
}

}  // namespace

NonManifolds::NonManifolds(PolySoup& m) : mesh(m) {}

// ------------------------------------------------------------ identification

int NonManifolds::identifySingularTopology() {
    // Bit 0 means the lists already describe this mesh, so a second call is free.
    if (state & 1) return 0;
    try {
        singularFans.clear();
        nonManifoldEdges.clear();
        singularVertices.clear();
        // Fans per vertex, per thread: the static schedule hands out
        // contiguous blocks in thread order, so merging in thread order keeps
        // ascending vertex order for any team size.
        IdList live;
        live.reserve(static_cast<std::size_t>(mesh.liveVertexCount()));
        // next_V returns 0 while it yields another live vertex, so live holds the vertex ids in
        // ascending order.
        for (int v = 0; mesh.next_V(v) == 0;) live.push_back(v);
        struct Singular {
            int v;
            std::vector<IdList> fans;
            std::vector<Edge> edges;
        };
        // Per-thread slots are sized for the largest team OpenMP may start. TeamSize may start
        // fewer threads for small meshes.
        const int nThreads = std::max(1, omp_get_max_threads());
        std::vector<std::vector<Singular>> found(static_cast<std::size_t>(nThreads));
        // 1: a fan query failed and wrote its line; 2: a list here could not grow.
        std::vector<char> failed(static_cast<std::size_t>(nThreads), 0);
        const long long nv = static_cast<long long>(live.size());
#pragma omp parallel num_threads(TeamSize(nv, kVerticesPerThread))
        {
            const int t = omp_get_thread_num();
            std::vector<Singular>& mine = found[static_cast<std::size_t>(t)];
            std::vector<IdList> fans;
            std::vector<Edge> atVertex;
#pragma omp for schedule(static)
            for (long long i = 0; i < nv; ++i) {
                // After its first failure, a thread only skips its remaining vertices, since a
                // worksharing loop cannot be left early.
                if (failed[static_cast<std::size_t>(t)]) continue;
                const int v = live[static_cast<std::size_t>(i)];
                // Most vertices end here without allocating anything.
                if (OneClosedFan(mesh, v)) continue;
                const int st = mesh.adj_V_F(v, fans, &atVertex);
                // The query has written its line; a vertex it could not look at
                // must not pass for a manifold one.
                if (st == -10) {
                    failed[static_cast<std::size_t>(t)] = 1;
                    continue;
                }
                // One fan is a manifold vertex. Other non-zero statuses are treated the same way.
                if (st != 0 || fans.size() < 2) continue;
                try {
                    // The fans are moved, but atVertex is copied so that its buffer stays with the
                    // thread.
                    mine.push_back(Singular{v, std::move(fans), atVertex});
                } catch (const std::bad_alloc&) {
                    failed[static_cast<std::size_t>(t)] = 2;
                }
                // This puts the moved-from vector back into a known empty state before the next
                // query.
                fans.clear();
            }
        }
        // Running out of memory outranks a failed query. It goes to the catch below, which also
        // answers -10 but reports it.
        for (char f : failed)
            if (f == 2) throw std::bad_alloc();
        for (char f : failed)
            if (f) return -10;
        std::vector<Edge> edges;
        IdSet vertices;
        // Thread order and ascending order within each thread keep s.v ascending, so each insert
        // lands at the end of the map.
        for (auto& list : found)
            for (Singular& s : list) {
                edges.insert(edges.end(), s.edges.begin(), s.edges.end());
                vertices.insert(s.v);
                singularFans.emplace_hint(singularFans.end(), s.v, std::move(s.fans));
            }
        // A non-manifold edge is reported from both of its endpoints, so duplicates are removed
        // after sorting.
        std::sort(edges.begin(), edges.end());
        edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
        nonManifoldEdges = std::move(edges);
        // Vertices on a non-manifold edge are not counted as singular vertices, but they keep
        // their fans in singularFans and are still cut.
        for (const Edge& e : nonManifoldEdges) {
            vertices.erase(e.first);
            vertices.erase(e.second);
        }
        singularVertices.assign(vertices.begin(), vertices.end());
        const int st = SearchIconsistentEdge();
        if (st != 0) return st;
        // The bit is set only when both searches succeeded, so a failed call is tried again next
        // time.
        state |= 1;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NonManifolds::identifySingularTopology ", e);
        return -10;
    }
}

int NonManifolds::SearchIconsistentEdge() {
    try {
        inconsistentEdges.clear();
        std::vector<Edge> edges;
        const int st = mesh.CollectEdges(edges, 0);
        if (st != 0) return st;
        const int nThreads = std::max(1, omp_get_max_threads());
        std::vector<std::vector<Edge>> found(static_cast<std::size_t>(nThreads));
        std::vector<char> failed(static_cast<std::size_t>(nThreads), 0);
        const long long ne = static_cast<long long>(edges.size());
#pragma omp parallel num_threads(TeamSize(ne, kEdgesPerThread))
        {
            const int t = omp_get_thread_num();
            std::vector<Edge>& mine = found[static_cast<std::size_t>(t)];
#pragma omp for schedule(static)
            for (long long i = 0; i < ne; ++i) {
                if (failed[static_cast<std::size_t>(t)]) continue;
                const Edge& e = edges[static_cast<std::size_t>(i)];
                const int a = e.first, b = e.second;
                if (!mesh.chk_V(a) || !mesh.chk_V(b)) continue;
                int both[2] = {0, 0};
                // Only edges with exactly two faces can be inconsistent. Border and non-manifold
                // edges are skipped.
                if (CountCommonSortedIds(mesh.V(a).faces, mesh.V(b).faces, both, 3) != 2) continue;
                const PolyFace& f1 = mesh.F(both[0]);
                const PolyFace& f2 = mesh.F(both[1]);
                // For consistent faces, one goes a then b and the other b then a. For example, f1
                // = (a, b, c) and f2 = (b, a, d) give forward.
                const bool forward = NextVertexOfFace(f1, a) == b && PrevVertexOfFace(f2, a) == b;
                const bool backward = PrevVertexOfFace(f1, a) == b && NextVertexOfFace(f2, a) == b;
                if (forward || backward) continue;
                try {
                    mine.push_back(e);
                } catch (const std::bad_alloc&) {
                    failed[static_cast<std::size_t>(t)] = 1;
                }
            }
        }
        // Any thread whose list could not grow turns the whole search into the -10 path of the
        // catch.
        for (char f : failed)
            if (f) throw std::bad_alloc();
        // Merging in thread order keeps the order of the edges returned by CollectEdges.
        for (const auto& list : found) inconsistentEdges.insert(inconsistentEdges.end(), list.begin(), list.end());
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NonManifolds::SearchIconsistentEdge ERROR ", e);
        return -10;
    }
}

// ------------------------------------------------------------ cutting

// A vertex at v's position (never merged), with v's colour when the mesh has colours.
int NonManifolds::copyVertex(int v, int& copy) {
    PolyVertex* src = nullptr;
    // A vertex id that cannot be fetched gives -1 before anything is created.
    if (mesh.get_V(v, src) != 0) return -1;
    const Point3 p = src->point();
    const int st = mesh.cre_V(p, copy);
    if (st != 0) return st;
    if (mesh.hasVertexColor) {
        PolyVertex* dst = nullptr;
        // src is fetched again after cre_V rather than reusing the pointer taken before the vertex
        // table changed.
        if (mesh.get_V(copy, dst) == 0 && mesh.get_V(v, src) == 0) std::copy(src->color, src->color + 4, dst->color);
    }
    return 0;
}

int NonManifolds::cutIntoManifolds() {
    // Bit 1 means the mesh was already cut, and a second cut would make duplicate copies.
    if (state & 2) return 0;
    if (!(state & 1)) {
        const int st = identifySingularTopology();
        if (st != 0) return st;
    }
    try {
        // Every singular vertex is recorded as its own source first, so sameSource can pair it
        // with its copies.
        for (const auto& entry : singularFans) cutFrom[entry.first] = entry.first;
        for (const auto& entry : singularFans) {
            const int v = entry.first;
            const std::vector<IdList>& fans = entry.second;
            // Fan 0 keeps v, and each further fan gets a new copy. A vertex with three fans gains
            // two copies.
            for (std::size_t k = 1; k < fans.size(); ++k) {
                int c = 0;
                int st = copyVertex(v, c);
                if (st < 0) return st;
                for (int f : fans[k]) {
                    // Only the faces of fan k are moved to c, so after this loop v is left in only
                    // one fan.
                    st = mesh.ReplaceVertexOfFace(f, v, c);
                    if (st < 0) return st;
                }
                cutFrom[c] = v;
            }
        }
        // Orientation is made consistent after all the cuts, once each vertex lies in one fan.
        const int st = mesh.ConsistentNormalOrientation(nullptr);
        // An early return leaves the mesh partly cut, with bit 1 unset.
        if (st < 0) return st;
        state |= 2;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NonManifolds::cutIntoManifolds ", e);
        return -10;
    }
}

// ------------------------------------------------------------ inconsistent edges

// Moves `face` from v to its copy, then every face reached around v across
// an edge that has been left with one face. `backward` walks through the
// corner before v (the side of the face away from the split edge when the
// face runs that edge away from v), otherwise through the corner after it.
int NonManifolds::walkAround(int face, int v, int copy, bool backward) {
    int st = mesh.ReplaceVertexOfFace(face, v, copy);
    if (st == -10) return -10;
    // A face that cannot take the copy stops the walk quietly. Only a memory failure is passed up.
    if (st != 0) return 0;
    auto step = [&](int f) {
        const PolyFace& r = mesh.F(f);
        return backward ? PrevVertexOfFace(r, copy) : NextVertexOfFace(r, copy);
    };
    // e is the neighbour of copy in the face, on the side chosen by backward, so (v, e) is the
    // edge the walk crosses next.
    int e = step(face);
    IdList faces;
    // The walk stops at an empty corner, or when it comes back to v or copy.
    while (e != 0 && e != v && e != copy) {
        st = mesh.adj_E_F(v, e, faces);
        if (st == -10) return -10;
        // It goes on only across an edge at v that is left with a single other face, and never
        // back into the starting face.
        if (st != 0 || faces.size() != 1 || faces[0] == face) break;
        const int g = faces[0];
        st = mesh.ReplaceVertexOfFace(g, v, copy);
        if (st == -10) return -10;
        if (st != 0) break;
        const int next = step(g);
        // If the step lands on the same neighbour again, the walk cannot advance, so it stops.
        if (next == e) break;
        e = next;
    }
    return 0;
}

int NonManifolds::SplitIconsistentEdge() {
    try {
        // The search is run again so the list matches the mesh after cutting and reorientation.
        int st = SearchIconsistentEdge();
        if (st != 0) return st;
        IdList faces;
        for (const Edge& edge : inconsistentEdges) {
            const int a = edge.first, b = edge.second;
            st = mesh.adj_E_F(a, b, faces);
            if (st == -10) return -10;
            // Edges whose face count changed since the search are skipped.
            if (st != 0 || faces.size() != 2) continue;
            const bool f1Forward = NextVertexOfFace(mesh.F(faces[0]), a) == b;
            // f is faces[0] if it runs a to b. Otherwise it is faces[1], which may run b to a as
            // well.
            const int f = f1Forward ? faces[0] : faces[1];
            // Both faces may run the edge b -> a; then the sides of f that
            // lead away from the edge are the mirror ones.
            const bool fForward = NextVertexOfFace(mesh.F(f), a) == b;
            int a2 = 0, b2 = 0;
            st = copyVertex(a, a2);
            if (st != 0) return st;
            st = copyVertex(b, b2);
            if (st != 0) return st;
            // emplace leaves an existing entry untouched, so a vertex that is already a copy keeps
            // its first source.
            cutFrom.emplace(a, a);
            cutFrom.emplace(a2, a);
            cutFrom.emplace(b, b);
            cutFrom.emplace(b2, b);
            // Both ends are walked from f on opposite sides. This moves f's side of the edge onto
            // (a2, b2) and leaves the other face on (a, b).
            st = walkAround(f, a, a2, fForward);
            if (st != 0) return st;
            st = walkAround(f, b, b2, !fForward);
            if (st != 0) return st;
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NonManifolds::SplitIconsistentEdge ERROR ", e);
        return -10;
    }
}

// ------------------------------------------------------------ pinching

bool NonManifolds::sameSource(int u, int x) const {
    if (u == x) return false;  // not two copies: nothing to zip
    // Both vertices must be recorded in cutFrom. A vertex never cut or copied matches nothing.
    const auto iu = cutFrom.find(u);
    if (iu == cutFrom.end()) return false;
    const auto ix = cutFrom.find(x);
    return ix != cutFrom.end() && iu->second == ix->second;
}

int NonManifolds::pinching(bool report) {
    if (!(state & 2)) {
        const int st = cutIntoManifolds();
        if (st != 0) return st;
    }
    try {
        HalfEdgeLoops loops;
        // loops holds the border loops as sequences of half-edges. Only a negative status stops
        // the step.
        int st = mesh.SearchOuterLoops(loops, 0);
        if (st < 0) return st;
        long long pinched = 0;
        IdList faces;
        for (HalfEdgeLoop& loop : loops) {
            bool zipped = true;
            // A loop below three entries has no slit u -> w -> x left to close.
            while (zipped && loop.size() >= 3) {
                zipped = false;
                for (std::size_t s = 0; s < loop.size(); ++s) {
                    std::size_t n = loop.size();
                    // The neighbours of entry s are copies of one source, so the two border edges
                    // on either side of s form a slit to zip.
                    if (!sameSource(loop[(s + n - 1) % n].vertex, loop[(s + 1) % n].vertex)) continue;
                    // Zip u -> w -> x shut, then go on while the sides next
                    // to the new position are copies of one vertex too.
                    std::size_t at = s;
                    for (;;) {
                        n = loop.size();
                        const std::size_t prev = (at + n - 1) % n, next = (at + 1) % n;
                        const int u = loop[prev].vertex, x = loop[next].vertex;
                        // u is welded into x in all of its faces, which turns the two border edges
                        // at w into one interior edge.
                        st = mesh.adj_V_F(u, faces);
                        if (st == -10) return -10;
                        if (st == 0)
                            for (int f : faces)
                                if (mesh.ReplaceVertexOfFace(f, u, x) == -10) return -10;
                        ++pinched;
                        // The higher index is erased first so the lower one still points to the
                        // same entry. Example: n = 6, at = 0, prev = 5, next = 1 gives hi = 5, lo
                        // = 0, and p goes from 1 to 0.
                        const std::size_t hi = std::max(prev, at), lo = std::min(prev, at);
                        std::size_t p = next;
                        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(hi));
                        loop.erase(loop.begin() + static_cast<std::ptrdiff_t>(lo));
                        if (p > hi) --p;
                        if (p > lo) --p;
                        n = loop.size();
                        if (n < 3) break;
                        // The zip goes on only while the new neighbours of x are copies of one
                        // source.
                        if (!sameSource(loop[(p + n - 1) % n].vertex, loop[(p + 1) % n].vertex)) break;
                        at = p;
                    }
                    // Indices have moved, so the scan of this loop starts again from its
                    // beginning.
                    zipped = true;
                    break;
                }
            }
        }
        if (report && pinched > 0) std::cout << "NonManifolds::pinching. " << pinched << " edge-pair(s) pinched.\n" << std::flush;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NonManifolds::pinching ", e);
        return -10;
    }
}

// ------------------------------------------------------------ free functions

int IdentifyNonManifolds(NonManifolds** out, PolySoup& mesh, int& edgeCount, int& vertexCount) {
    // *out is null on every failure path.
    if (out) *out = nullptr;
    NonManifolds* nm = new (std::nothrow) NonManifolds(mesh);
    if (!nm) {
        ReportOutOfMemory("NonManifolds::identifySingularTopology ", std::bad_alloc());
        return -10;
    }
    const int st = nm->identifySingularTopology();
    // Only negative statuses discard the object.
    if (st < 0) {
        delete nm;
        return st;
    }
    // Non-manifold edges and inconsistent edges are counted together.
    edgeCount = static_cast<int>(nm->nonManifoldEdges.size() + nm->inconsistentEdges.size());
    vertexCount = static_cast<int>(nm->singularVertices.size());
    if (out)
        *out = nm;
    else
        delete nm;
    return 0;
}

int UntieNonManifolds(NonManifolds* nm, bool report, double epsilon) {
    // A null object gives -1. Only negative statuses stop the chain, and positive ones fall
    // through to the next step.
    if (!nm) return -1;
    int st = nm->cutIntoManifolds();
    if (st < 0) return st;
    st = nm->SplitIconsistentEdge();
    if (st < 0) return st;
    st = nm->pinching(report);
    if (st < 0) return st;
    st = nm->snapping(report, epsilon);
    if (st < 0) return st;
    return 0;
}

int UntieNonManifolds(PolySoup& mesh, bool report, double epsilon) {
    // Lives on the stack, so every return path releases it.
    NonManifolds nm(mesh);
    int st = nm.identifySingularTopology();
    if (st < 0) return st;
    // The counts are taken before untying, so the message reports what was found.
    const int edges = static_cast<int>(nm.nonManifoldEdges.size() + nm.inconsistentEdges.size());
    const int vertices = static_cast<int>(nm.singularVertices.size());
    // A mesh with nothing found is left unchanged and nothing is printed.
    if (edges == 0 && vertices == 0) return 0;
    st = UntieNonManifolds(&nm, report, epsilon);
    if (st < 0) return st;
    std::cout << "UntieNonManifolds. " << edges << " edges & " << vertices << " vertices corrected.\n" << std::flush;
    return 0;
}

}  // namespace Vornmesh
