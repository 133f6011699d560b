// Neighbour queries: everything is derived from the ascending face list of
// each vertex and the corner slots of each face; no edge is stored.
#include <algorithm>
#include <new>
#include <set>

#include "mesh/PolySoup.h"

namespace Vornmesh {

namespace {

bool HasLayer(const PolyFace& f, int layer) {
    return std::find(f.layers.begin(), f.layers.end(), layer) != f.layers.end();
}

// First slot (0..3) that holds v, or -1.
int SlotOf(const PolyFace& f, int v) {
    for (int k = 0; k < 4; ++k)
        if (f.corners[k] == v) return k;
    return -1;
}

}  // namespace

int PolySoup::adj_V_V(IdList& out, int v) const {
    if (!chk_V(v)) return -1;
    out.clear();
    const IdList& faces = V(v).faces;
    if (faces.empty()) return 1;
    try {
        for (int f : faces) {
            if (f <= 0 || f >= faceTableSize()) continue;
            const PolyFace& face = F(f);
            const int around[2] = {PrevVertexOfFace(face, v), NextVertexOfFace(face, v)};
            for (int u : around) {
                // A face that names v twice would list v as its own neighbour.
                if (u == 0 || u == v) continue;
                if (std::find(out.begin(), out.end(), u) == out.end()) out.push_back(u);
            }
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        out.clear();
        ReportOutOfMemory("Vornmesh::PolySoup::adj_V_V ERROR ", e);
        return -10;
    }
}

int PolySoup::adj_V_F(int v, IdList& out) const {
    if (!chk_V(v)) return -1;
    try {
        out = V(v).faces;
    } catch (const std::bad_alloc& e) {
        out.clear();
        ReportOutOfMemory("Vornmesh::PolySoup::adj_V_F ERROR ", e);
        return -10;
    }
    return out.empty() ? 1 : 0;
}

int PolySoup::adj_V_F(int v, std::vector<IdList>& fans, std::vector<Edge>* edges) const {
    if (!chk_V(v)) return -1;
    fans.clear();
    if (edges) edges->clear();
    const IdList& faces = V(v).faces;
    if (faces.empty()) return 1;
    try {
        // The face list is ascending without repeats: a flag per position
        // stands for the set of faces not yet in a fan.
        std::vector<char> taken(faces.size(), 0);
        std::size_t left = faces.size(), cursor = 0;
        auto take = [&](int m) {
            const auto it = std::lower_bound(faces.begin(), faces.end(), m);
            if (it == faces.end() || *it != m) return false;
            char& t = taken[static_cast<std::size_t>(it - faces.begin())];
            if (t) return false;
            t = 1;
            --left;
            return true;
        };
        std::vector<Edge> noted;

        // The other face of the edge (u, v) when it has exactly two, else 0;
        // an edge with three or more faces is noted.
        auto across = [&](int u, int cur) -> int {
            // A corner slot next to v that holds v again (or nothing) is no edge.
            if (u == v || u <= 0 || u >= vertexTableSize()) return 0;
            int both[2] = {0, 0};
            const int n = CountCommonSortedIds(V(u).faces, faces, both, 3);
            if (n != 2) {
                if (n >= 3) noted.push_back(MakeEdge(u, v));
                return 0;
            }
            return both[0] != cur ? both[0] : both[1];
        };

        while (left > 0) {
            while (taken[cursor]) ++cursor;
            const int first = faces[cursor];
            taken[cursor] = 1;
            --left;
            IdList back{first};  // first face, then the backward walk
            IdList front;        // forward walk, nearest to the first face first
            bool closed = false;

            int cur = first;
            int p = PrevVertexOfFace(F(first), v);
            for (;;) {
                const int m = across(p, cur);
                if (m == 0) break;
                if (m == first) {
                    closed = true;
                    break;
                }
                const int pm = PrevVertexOfFace(F(m), v);
                if (pm == p) break;  // runs the shared edge the same way
                // Only faces that name v twice can lead back to a face already
                // taken; stopping there keeps the walk finite.
                if (!take(m)) break;
                back.push_back(m);
                p = pm;
                cur = m;
            }

            if (!closed) {
                cur = first;
                int q = NextVertexOfFace(F(first), v);
                for (;;) {
                    const int m = across(q, cur);
                    if (m == 0) break;
                    if (m == back.back()) break;  // closed
                    const int qm = NextVertexOfFace(F(m), v);
                    if (qm == q) break;
                    if (!take(m)) break;
                    front.push_back(m);
                    q = qm;
                    cur = m;
                }
            }

            IdList fan;
            fan.reserve(front.size() + back.size());
            fan.insert(fan.end(), front.rbegin(), front.rend());
            fan.insert(fan.end(), back.begin(), back.end());
            fans.push_back(std::move(fan));
        }

        if (edges) {
            std::sort(noted.begin(), noted.end());
            noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
            edges->insert(edges->end(), noted.begin(), noted.end());
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        fans.clear();
        if (edges) edges->clear();
        ReportOutOfMemory("Vornmesh::PolySoup::adj_V_F ERROR ", e);
        return -10;
    }
}

int PolySoup::adj_E_F(int a, int b, IdList& out, int layer) const {
    if (!chk_V(a) || !chk_V(b)) return -1;
    out.clear();
    if (V(a).faces.empty() || V(b).faces.empty()) return 1;
    try {
        out = FacesOfEdge(a, b, layer);
    } catch (const std::bad_alloc& e) {
        out.clear();
        ReportOutOfMemory("Vornmesh::PolySoup::adj_E_F ERROR ", e);
        return -10;
    }
    return out.empty() ? 1 : 0;
}

IdList PolySoup::FacesOfEdge(int a, int b, int layer) const {
    // Trusted callers pass live vertices, but an index outside the table is
    // never read.
    if (a <= 0 || a >= vertexTableSize() || b <= 0 || b >= vertexTableSize()) return IdList();
    IdList out = IntersectSortedIds(V(a).faces, V(b).faces);
    if (layer != 0) {
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](int f) { return f <= 0 || f >= faceTableSize() || !HasLayer(F(f), layer); }),
                  out.end());
    }
    return out;
}

IdList PolySoup::FacesAcrossEdge(int face, int slot, int layer) const {
    if (face <= 0 || face >= faceTableSize()) return IdList();
    const PolyFace& f = F(face);
    const int n = f.cornerCount();
    if (slot < 0 || slot >= n) return IdList();
    const int a = f.corners[slot];
    const int b = f.corners[(slot + 1) % n];
    IdList out = FacesOfEdge(a, b, layer);
    out.erase(std::remove(out.begin(), out.end(), face), out.end());
    return out;
}

int PolySoup::OutEdgeNeighbour(int face, int v, int layer) const {
    if (!chk_F(face)) return -1;
    const int i = SlotOf(F(face), v);
    if (i < 0) return 0;
    const IdList other = FacesAcrossEdge(face, i, layer);
    return other.size() == 1 ? other[0] : 0;
}

int PolySoup::InEdgeNeighbour(int face, int v, int layer) const {
    if (!chk_F(face)) return -1;
    const PolyFace& f = F(face);
    const int i = SlotOf(f, v);
    if (i < 0) return 0;
    const int n = f.cornerCount();
    const IdList other = FacesAcrossEdge(face, i == 0 ? n - 1 : i - 1, layer);
    return other.size() == 1 ? other[0] : 0;
}

int PolySoup::bnd_F_V(IdList& out, int face) const {
    if (!chk_F(face)) return -1;
    try {
        const PolyFace& f = F(face);
        out.assign(f.corners, f.corners + f.cornerCount());
        return 0;
    } catch (const std::bad_alloc& e) {
        out.clear();
        ReportOutOfMemory("Vornmesh::PolySoup::bnd_F_V ERROR ", e);
        return -10;
    }
}

int PolySoup::inq_F_V(int face, int& count, int ids[4]) const {
    if (!chk_F(face)) return -1;
    const PolyFace& f = F(face);
    ids[0] = f.corners[0];
    ids[1] = f.corners[1];
    ids[2] = f.corners[2];
    if (f.corners[3] != f.corners[2]) {
        ids[3] = f.corners[3];
        count = 4;
    } else {
        count = 3;
    }
    return 0;
}

int PolySoup::inq_F_XYZ(int face, double xyz[12], int& count) const {
    if (!chk_F(face)) return -1;
    const PolyFace& f = F(face);
    const int n = f.cornerCount();
    for (int k = 0; k < n; ++k)
        if (f.corners[k] <= 0 || f.corners[k] >= vertexTableSize()) return -1;
    for (int k = 0; k < n; ++k) {
        const PolyVertex& p = V(f.corners[k]);
        xyz[3 * k] = p.x;
        xyz[3 * k + 1] = p.y;
        xyz[3 * k + 2] = p.z;
    }
    count = n;
    return 0;
}

}  // namespace Vornmesh
