/*
 * Measures and removes small or degenerate pieces of a polygon mesh: faces that repeat a corner,
 * edges no longer than a length, triangles no taller than a height, and shells with few faces. The
 * count functions only report how many faces or shells qualify. The remove functions change the
 * mesh and count what they removed, flipped or deleted. Edge and face removal first drop faces
 * that repeat a corner, then work through a queue ordered shortest or lowest first, for a bounded
 * number of rounds. The shell functions split the mesh into temporary layers through ShellLayers,
 * whose destructor deletes those layers on every return.
 */
#include "repair/SmallParts.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <set>

namespace Vornmesh {

namespace {

bool HasCorner(const PolyFace& f, int v) {
    // All four slots are checked, since a three-corner face here stores its last corner again in
    // slot 3.
    return f.corners[0] == v || f.corners[1] == v || f.corners[2] == v || f.corners[3] == v;
}

// Degenerate by its corner ids: a triangle repeating a corner, or a
// four-corner face whose opposite corners coincide.
bool RepeatsCorner(int count, const int* c) {
    if (count == 3) return c[0] == c[1] || c[1] == c[2] || c[0] == c[2];
    // A four-corner face counts only when opposite corners meet. Neighbouring equal corners just
    // make it a triangle.
    return c[0] == c[2] || c[1] == c[3];
}

// Removes the shell layers however the caller ends.
class ShellLayers {
public:
    explicit ShellLayers(PolySoup& mesh) : mesh_(mesh) {}
    ~ShellLayers() {
        // Every layer id made by Split is deleted when the object goes out of scope, including on
        // an early return or a bad_alloc.
        for (int l : ids) mesh_.del_L(l);
    }
    ShellLayers(const ShellLayers&) = delete;
    ShellLayers& operator=(const ShellLayers&) = delete;
    int Split() { return mesh_.SplitToShells(ids); }
    // A layer that is no longer live counts as having no faces.
    int Size(int layer) const { return mesh_.isLiveLayer(layer) ? static_cast<int>(mesh_.layerFaces(layer).size()) : 0; }
    IdList ids;

private:
    PolySoup& mesh_;
};

void DeleteLiveFaces(PolySoup& mesh, const IdList& faces) {
    // Faces deleted earlier, or listed twice, are skipped.
    for (int f : faces)
        if (mesh.chk_F(f)) mesh.del_F(f);
}

// Collapses removed into kept unless they are one vertex or no face holds
// both any more: the collapse would then weld two vertices of unrelated faces.
int CollapseIfJoined(PolySoup& mesh, int kept, int removed, int& deleted) {
    deleted = 0;
    if (kept == removed) return 0;
    IdList shared;
    const int st = mesh.adj_E_F(kept, removed, shared, 0);
    if (st == -10) return -10;
    // A failed query, or a pair that shares no face, answers 1 and nothing is collapsed.
    if (st != 0 || shared.empty()) return 1;
    IdList changed, gone;
    const int cs = mesh.CollapseTriangleEdge(kept, removed, changed, gone);
    if (cs == -10) return -10;
    // deleted is set only on success. Every other collapse status is passed up unchanged.
    if (cs == 0) deleted = static_cast<int>(gone.size());
    return cs;
}

double LongestSpoke2(const PolySoup& mesh, int v, const IdList& ring) {
    double best = 0.0;
    const Point3 p = mesh.V(v).point();
    // Dead ring vertices are skipped. An empty ring gives 0.
    for (int w : ring)
        if (mesh.chk_V(w)) best = std::max(best, PointSquaredDistance(p, mesh.V(w).point()));
    return best;
}

}  // namespace

int CountSmallFace(PolySoup& mesh, double tolerance, int& count) {
    count = 0;
    try {
        std::set<int> small;
        int f = 0;
        while (mesh.next_F(f) == 0) {
            int n = 0, c[4] = {0, 0, 0, 0};
            if (mesh.inq_F_V(f, n, c) != 0) continue;
            // A face whose corners cannot be read is skipped here and in every later pass.
            if (RepeatsCorner(n, c)) small.insert(f);
        }
        std::vector<Edge> edges;
        int st = mesh.CollectEdges(edges, 0);
        if (st == -10) return -10;
        // Lengths are compared squared. With tolerance 0.1, an edge of length 0.08 has 0.0064 <=
        // 0.01 and marks its faces.
        const double t2 = tolerance * tolerance;
        IdList faces;
        for (const Edge& e : edges) {
            if (!mesh.chk_V(e.first) || !mesh.chk_V(e.second)) continue;
            if (PointSquaredDistance(mesh.V(e.first).point(), mesh.V(e.second).point()) > t2) continue;
            if (e.first == e.second) {
                // The zero-length edge of a repeated corner belongs only to the
                // faces that repeat it, not to every face at that vertex.
                for (int g : mesh.V(e.first).faces) {
                    const int* c = mesh.F(g).corners;
                    int times = 0;
                    for (int i = 0; i < mesh.F(g).cornerCount(); ++i) times += c[i] == e.first;
                    if (times > 1) small.insert(g);
                }
                continue;
            }
            st = mesh.adj_E_F(e.first, e.second, faces, 0);
            if (st == -10) return -10;
            // The set keeps each face once even when several short edges mark it.
            if (st == 0) small.insert(faces.begin(), faces.end());
        }
        f = 0;
        while (mesh.next_F(f) == 0) {
            // Faces already marked skip the height computation.
            if (small.count(f)) continue;
            double h = 0.0;
            if (mesh.FaceHeight(f, h) == 0 && h <= tolerance) small.insert(f);
        }
        count = static_cast<int>(small.size());
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("CountSmallFace ", e);
        return -10;
    }
}

int RemoveSmallEdge(PolySoup& mesh, double threshold, int* count) {
    try {
        int n = 0;
        int f = 0;
        while (mesh.next_F(f) == 0) {
            int k = 0, c[4] = {0, 0, 0, 0};
            if (mesh.inq_F_V(f, k, c) != 0) continue;
            if (k == 3) {
                if (RepeatsCorner(3, c)) {
                    mesh.del_F(f);
                    ++n;
                }
                continue;
            }
            // A four-corner face with opposite corners equal is left as it is.
            if (c[0] == c[2] || c[1] == c[3]) continue;
            // Two neighbouring corners equal: the face is a triangle of the other three.
            int* s = mesh.F(f).corners;
            // The triangle form repeats its last corner in slot 3. For example, (5, 5, 7, 9)
            // becomes (5, 7, 9, 9). When c[2] == c[3], the face is already in that form.
            if (c[0] == c[1]) {
                s[1] = c[2];
                s[2] = c[3];
                s[3] = c[3];
            } else if (c[1] == c[2]) {
                s[2] = c[3];
                s[3] = c[3];
            } else if (c[3] == c[0]) {
                s[3] = c[2];
            }
        }

        double mean = 0.0, emin = 0.0;
        int st = mesh.MeanEdgeLength(mean, &emin, nullptr);
        if (st != 0) return st;
        const double t2 = threshold * threshold;
        std::vector<Edge> edges;
        IdList ringA, ringB, faces;
        // At most five rounds, and only while the shortest edge in the mesh is still no longer
        // than threshold.
        for (int iter = 0; iter < 5 && emin <= threshold; ++iter) {
            st = mesh.CollectEdges(edges, 0);
            if (st != 0) return st;
            // A multimap keyed by squared length collapses the shortest edges first.
            std::multimap<double, Edge> queue;
            for (const Edge& e : edges) {
                if (!mesh.chk_V(e.first) || !mesh.chk_V(e.second)) continue;
                const double d2 = PointSquaredDistance(mesh.V(e.first).point(), mesh.V(e.second).point());
                if (d2 <= t2) queue.emplace(d2, e);
            }
            for (const auto& q : queue) {
                const int a = q.second.first;
                const int b = q.second.second;
                if (!mesh.chk_V(a) || !mesh.chk_V(b)) continue;
                // Earlier collapses in this round may have removed, emptied or moved these
                // vertices, so each test is run again.
                if (mesh.V(a).faces.empty() || mesh.V(b).faces.empty()) continue;
                if (PointSquaredDistance(mesh.V(a).point(), mesh.V(b).point()) > t2) continue;
                st = mesh.adj_V_V(ringA, a);
                if (st == -10) return -10;
                st = mesh.adj_V_V(ringB, b);
                if (st == -10) return -10;
                // The endpoint whose farthest neighbour is farther away is kept, and the other is
                // folded into it.
                const bool keepA = LongestSpoke2(mesh, a, ringA) >= LongestSpoke2(mesh, b, ringB);
                const int kept = keepA ? a : b;
                const int removed = keepA ? b : a;
                int deleted = 0;
                st = CollapseIfJoined(mesh, kept, removed, deleted);
                if (st == 0) {
                    n += deleted;
                } else if (st < 0 && st != -1 && st != -2) {
                    return st;
                }
            }
            st = mesh.MeanEdgeLength(mean, &emin, nullptr);
            if (st != 0) return st;
        }
        // The count is the number of faces removed, not the number of edges.
        if (count) *count = n;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("RemoveSmallEdge ", e);
        return -10;
    }
}

int RemoveSmallFace(PolySoup& mesh, double height, int* count) {
    try {
        int total = 0;
        IdList corners;
        int f = 0;
        while (mesh.next_F(f) == 0) {
            if (mesh.bnd_F_V(corners, f) != 0) continue;
            if ((corners.size() == 3 || corners.size() == 4) &&
                RepeatsCorner(static_cast<int>(corners.size()), corners.data())) {
                mesh.del_F(f);
                ++total;
            }
        }

        const double h = height;
        IdList ofE, onLong, ofK, flipped;
        // At most ten rounds, stopping sooner once a round changes nothing.
        for (int iter = 0; iter < 10; ++iter) {
            mesh.ClearFaceCaches();
            // Triangles no taller than h are taken lowest first.
            std::multimap<double, int> queue;
            f = 0;
            while (mesh.next_F(f) == 0) {
                if (!mesh.F(f).isTriangle()) continue;
                double fh = 0.0;
                if (mesh.FaceHeight(f, fh) == 0 && fh <= h) queue.emplace(fh, f);
            }
            int ned = 0, nad = 0;
            for (const auto& q : queue) {
                const int R = q.second;
                int k = 0, c[4] = {0, 0, 0, 0};
                if (mesh.inq_F_V(R, k, c) != 0 || k != 3) continue;
                if (RepeatsCorner(3, c)) continue;
                Point3 p[3];
                for (int i = 0; i < 3; ++i) p[i] = mesh.V(c[i]).point();
                double len[3];
                // len[i] is the length of the side opposite corner i.
                for (int i = 0; i < 3; ++i) len[i] = PointDistance(p[(i + 1) % 3], p[(i + 2) % 3]);
                int order[3] = {0, 1, 2};
                std::stable_sort(order, order + 3, [&](int x, int y) { return len[x] > len[y]; });
                // E is opposite the longest side, so that side is (F, G). The side opposite G, the
                // shortest, joins E and F. stable_sort keeps index order for equal lengths.
                const int E = c[order[0]], F = c[order[1]], G = c[order[2]];
                const Point3 pE = p[order[0]], pF = p[order[1]], pG = p[order[2]];
                const double Lmax = len[order[0]], Lmid = len[order[1]];
                if (!(Lmax > 0.0)) continue;
                double area = 0.0;
                mesh.inq_F_A(R, area, true);
                // 2 * area / Lmax is the height of E over the longest side. Area 0.5 with Lmax 10
                // gives 0.1.
                if (2.0 * area / Lmax > h) continue;

                int deleted = 0;
                // Two nearly equal long sides make a needle. Sides 10, 9.8 and 0.3 give 0.98, so E
                // is collapsed into F along the short side.
                if (Lmid / Lmax >= 0.95) {
                    // A needle: the short edge goes.
                    if (CollapseIfJoined(mesh, F, E, deleted) == -10) return -10;
                    ned += deleted;
                    continue;
                }
                // A cap: E lies close to the longest edge (F, G).
                int st = mesh.adj_V_F(E, ofE);
                if (st == -10) return -10;
                // If E touches only this face, the face is simply deleted.
                if (st == 0 && ofE.size() == 1) {
                    mesh.del_F(R);
                    ++nad;
                    continue;
                }
                st = mesh.adj_E_F(F, G, onLong, 0);
                if (st == -10) return -10;
                // A longest side on the border or on three or more faces cannot be flipped or
                // merged with a neighbour, so R is deleted.
                if (st != 0 || onLong.size() != 2) {
                    mesh.del_F(R);
                    ++nad;
                    continue;
                }
                // N is the face across the longest side, and K is its corner off that side.
                const int N = onLong[0] == R ? onLong[1] : onLong[0];
                int kn = 0, cn[4] = {0, 0, 0, 0};
                if (mesh.inq_F_V(N, kn, cn) != 0 || kn != 3) continue;
                int K = 0;
                for (int i = 0; i < 3; ++i)
                    if (cn[i] != F && cn[i] != G) K = cn[i];
                if (K == 0) continue;
                const Point3 pK = mesh.V(K).point();
                const double LmaxN =
                    std::max({PointDistance(pF, pG), PointDistance(pG, pK), PointDistance(pK, pF)});
                double areaN = 0.0;
                mesh.inq_F_A(N, areaN, true);
                // If N is the same face turned around (K == E), or is also no taller than h, both
                // faces are treated as slivers.
                if (K == E || 2.0 * areaN / LmaxN <= h) {
                    // Both sides of the long edge are slivers: drop them and weld K into E.
                    if (LmaxN > Lmax) continue;
                    mesh.del_F(R);
                    mesh.del_F(N);
                    nad += 2;
                    if (K == E) continue;
                    st = mesh.adj_V_F(K, ofK);
                    if (st == -10) return -10;
                    if (st != 0) continue;
                    // Faces at K that already have E are deleted, because moving K onto E would
                    // repeat a corner.
                    for (int g : ofK) {
                        if (!mesh.chk_F(g)) continue;
                        if (HasCorner(mesh.F(g), E)) {
                            // It would repeat a corner.
                            mesh.del_F(g);
                            ++nad;
                        } else if (mesh.ReplaceVertexOfFace(g, K, E) == -10) {
                            return -10;
                        }
                    }
                    continue;
                }
                Point3 dir = PointDifference(pE, pK);
                PointNormalize(dir);
                auto lineDistance = [&](const Point3& P) {
                    const Point3 w = PointDifference(P, pK);
                    return PointDistance(P, PointSum(pK, PointScale(dir, PointDot(w, dir))));
                };
                // If F or G lies within h of the line through K and E, the thin shape is removed
                // by collapsing E into F. Otherwise the long side is flipped.
                if (lineDistance(pF) <= h || lineDistance(pG) <= h) {
                    if (CollapseIfJoined(mesh, F, E, deleted) == -10) return -10;
                    ned += deleted;
                } else {
                    st = mesh.FlipTriangleEdge(F, G, flipped);
                    if (st == -10) return -10;
                    if (st == 0) ++nad;
                }
            }
            // The total counts flips together with deleted faces.
            total += ned + nad;
            if (ned == 0 && nad == 0) break;
        }
        if (count) *count = total;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("RemoveSmallFace ", e);
        return -10;
    }
}

int CountSmallShell(PolySoup& mesh, int maxFaces, int& count) {
    count = 0;
    try {
        ShellLayers shells(mesh);
        const int st = shells.Split();
        if (st != 0) return st;
        int n = 0;
        // A shell with no more than maxFaces faces is small. Its layers are removed when shells
        // goes out of scope.
        for (int l : shells.ids)
            if (shells.Size(l) <= maxFaces) ++n;
        count = n;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("CountSmallShell ", e);
        return -10;
    }
}

int RemoveSmallShell(PolySoup& mesh, int maxFaces, int& count) {
    count = 0;
    try {
        IdList doomed;
        int small = 0, large = 0;
        {
            ShellLayers shells(mesh);
            const int st = shells.Split();
            if (st != 0) return st;
            IdList faces;
            for (int l : shells.ids) {
                if (shells.Size(l) <= maxFaces) {
                    mesh.inq_F_L(l, faces);
                    doomed.insert(doomed.end(), faces.begin(), faces.end());
                    ++small;
                } else {
                    ++large;
                }
            }
        }
        // A mesh made only of small shells is left whole.
        if (large == 0) return 1;
        DeleteLiveFaces(mesh, doomed);
        count = small;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("RemoveSmallShell ", e);
        return -10;
    }
}

int LeaveLargeShell(PolySoup& mesh, int keep, int& count) {
    count = 0;
    try {
        IdList doomed;
        int removed = 0;
        {
            ShellLayers shells(mesh);
            const int st = shells.Split();
            if (st != 0) return st;
            // Largest shells come first. Shells of equal size keep their order from shells.ids.
            std::multimap<int, int, std::greater<int>> bySize;
            for (int l : shells.ids) bySize.emplace(shells.Size(l), l);
            IdList faces;
            int rank = 0;
            for (const auto& s : bySize) {
                // The first keep shells survive. If keep <= 0, every shell is removed. Sizes 500,
                // 40 and 40 with keep 2 remove the second shell of size 40.
                if (rank++ < keep) continue;
                mesh.inq_F_L(s.second, faces);
                doomed.insert(doomed.end(), faces.begin(), faces.end());
                ++removed;
            }
        }
        DeleteLiveFaces(mesh, doomed);
        count = removed;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("LeaveLargeShell ", e);
        return -10;
    }
}

}  // namespace Vornmesh
