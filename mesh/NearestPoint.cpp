#include "mesh/NearestPoint.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "mesh/FaceDistance.h"
#include "mesh/GeometryRoutines.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

namespace {

inline bool NegativePair(const double* pair) { return pair[0] < 0.0 || pair[1] < 0.0; }

// The tree queries answer the deviation check, whose distances must be true
// at any scale, so their classification margin only absorbs rounding: a foot
// that lands a rounding error off a corner or an edge is still measured there
// (a vertex on a vertex of the mesh is exactly 0 away).
constexpr double kRoundingMargin = 1e-12;  // relative to the coordinates' size

inline double LargestCoordinate(const Point3& p) {
    return std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
}

inline double BoxSquaredDistance(const Point3& q, const double* box) {
    // box: xmin ymin zmin xmax ymax zmax
    const double c[3] = {q.x, q.y, q.z};
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
        double d = 0.0;
        if (c[a] < box[a])
            d = box[a] - c[a];
        else if (c[a] > box[a + 3])
            d = c[a] - box[a + 3];
        d2 += d * d;
    }
    return d2;
}

void FillResult(const KdTreeFaceNearestProcesser& v, PolyResultPoint& result) {
    result.setStatus(0);
    result.setPointP(v.bestPoint);
    const int count = v.hitType == 1 ? 2 : (v.hitType < 0 ? 0 : 1);
    result.setTopology(v.hitType, count, v.ids);
    result.setDistance(std::sqrt(v.bestSquared));
}

// The tree's search index walked nearer child first, each entry pruned
// against the best distance when it is taken off the stack. An entry is opened
// only when its box is no farther than the best so far, as in the plain walk,
// and the boxes hold every corner of their faces: the same smallest distance
// is found (ties between equally near faces may resolve to another of them).
int WalkSearchIndex(const KdTreeFace& tree, KdTreeFaceNearestProcesser& v) {
    if (tree.rootIndex() < 0) return -9;
    const std::vector<KdTreeFaceSearchNode>& nodes = tree.searchNodes();
    if (nodes.empty()) return -9;
    const int* faces = tree.searchFaces().data();
    const double* faceBoxes = tree.searchFaceBoxes().data();
    struct Entry {
        double d2;
        int node;
    };
    thread_local std::vector<Entry> stack;
    stack.clear();
    stack.push_back(Entry{BoxSquaredDistance(v.query, nodes[0].box), 0});
    while (!stack.empty()) {
        const Entry e = stack.back();
        stack.pop_back();
        if (e.d2 > v.bestSquared) continue;
        const KdTreeFaceSearchNode* node = &nodes[static_cast<std::size_t>(e.node)];
        // Down the nearer side without the stack; the farther one waits.
        for (;;) {
            if (node->count > 0) {
                // Each face on its own box: one farther than the best cannot beat it.
                for (int i = node->first; i < node->first + node->count; ++i)
                    if (!(BoxSquaredDistance(v.query, faceBoxes + 6 * static_cast<std::size_t>(i)) > v.bestSquared))
                        v.VisitFaces(faces + i, 1);
                break;
            }
            const int li = static_cast<int>(node - nodes.data()) + 1, ri = node->first;
            const double dl = BoxSquaredDistance(v.query, nodes[static_cast<std::size_t>(li)].box);
            const double dr = BoxSquaredDistance(v.query, nodes[static_cast<std::size_t>(ri)].box);
            const bool leftFirst = !(dr < dl);
            const int nearI = leftFirst ? li : ri, farI = leftFirst ? ri : li;
            const double nearD = leftFirst ? dl : dr, farD = leftFirst ? dr : dl;
            if (nearD > v.bestSquared) break;  // the farther one is no nearer
            if (!(farD > v.bestSquared)) stack.push_back(Entry{farD, farI});
            node = &nodes[static_cast<std::size_t>(nearI)];
        }
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------------ visitor

KdTreeFaceNearestProcesser::KdTreeFaceNearestProcesser(const Point3& q, const double* p, PolySoup* m)
    : mesh(m), query(q), pair{p[0], p[1]}, bestPoint{}, hitType(-1), ids{-1, -1}, bestSquared(1.7976931348623157e308) {
    int v = 0;
    if (mesh && mesh->next_V(v) == 0) {
        const Point3 p = mesh->V(v).point();
        const double d2 = PointSquaredDistance(p, query);
        // A seed at not-a-number would beat nothing and stop nothing: no seed then.
        if (!std::isnan(d2)) {
            bestPoint = p;
            hitType = 0;
            ids[0] = v;
            bestSquared = d2;
        }
    }
}

int KdTreeFaceNearestProcesser::TestBox(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax) {
    const double box[6] = {xmin, ymin, zmin, xmax, ymax, zmax};
    return BoxSquaredDistance(query, box) > bestSquared ? 2 : 1;
}

int KdTreeFaceNearestProcesser::AcceptFaces(const int*, int) { return -9; }

int KdTreeFaceNearestProcesser::VisitFaces(const int* faceIds, int count) {
    const double q[3] = {query.x, query.y, query.z};
    for (int i = 0; i < count; ++i) {
        const int id = faceIds[i];
        if (!mesh->chk_F(id)) continue;
        const PolyFace& f = mesh->F(id);
        const int n = f.cornerCount();
        Point3 m{0.0, 0.0, 0.0};
        bool live = true;
        for (int k = 0; k < n; ++k) {
            if (!mesh->chk_V(f.corners[k])) {
                live = false;
                break;
            }
            const PolyVertex& c = mesh->V(f.corners[k]);
            m.x += c.x;
            m.y += c.y;
            m.z += c.z;
        }
        if (!live) continue;
        m = Point3{m.x / n, m.y / n, m.z / n};
        const double margin = kRoundingMargin * std::max(LargestCoordinate(query), LargestCoordinate(m));
        Point3 normal;
        int normalStatus;
        if (storeNormals_) {
            normalStatus = mesh->inq_F_N(normal, id, true);
        } else {
            mesh->CalcFaceNormal(normal, id, true);
            normalStatus = std::sqrt(PointDot(normal, normal)) > 1e-8 ? 0 : 1;  // as inq_F_N judges it
        }
        if (normalStatus == 0) {
            const double mc[3] = {m.x, m.y, m.z};
            const double nc[3] = {normal.x, normal.y, normal.z};
            double foot[3], d = 0.0;
            if (zhpi00(q, mc, nc, pair[0], foot, &d) < 0) continue;
            const Point3 F{foot[0], foot[1], foot[2]};
            const int inside = PointInFace(m, normal, F, &f, mesh, pair, margin);
            if (inside < 0) continue;
            if (inside == 0) {
                if (d * d < bestSquared) {
                    bestSquared = d * d;
                    bestPoint = F;
                    hitType = 2;
                    ids[0] = id;
                    ids[1] = -1;
                }
                continue;
            }
        }
        Point3 p;
        double e = 0.0;
        int type = 0, hit[2] = {0, 0};
        if (NearestPointOnFaceBoundary(&f, pair, query, mesh, p, e, type, hit, margin) < 0) continue;
        if (hit[0] == 0) continue;  // nothing was measured
        if (e * e < bestSquared) {
            bestSquared = e * e;
            bestPoint = p;
            hitType = type;
            ids[0] = hit[0];
            ids[1] = type == 1 ? hit[1] : -1;
        }
    }
    return 0;
}

// ------------------------------------------------------------------ queries

int NearestPoint(const double* pair, PolyResultPoint& result, const Point3& query, PolySoup& mesh) {
    if (NegativePair(pair)) return -1;
    KdTreeFace* tree = nullptr;
    if (mesh.GetFaceKdTree(tree, pair) != 0) return -9;
    KdTreeFaceNearestProcesser v(query, pair, &mesh);
    try {
        // Normals go into the face cache and the walk keeps a stack: both allocate.
        if (WalkSearchIndex(*tree, v) != 0) return -9;
    } catch (const std::bad_alloc&) {
        return -9;
    }
    FillResult(v, result);
    return v.hitType == -1 ? 1 : 0;
}

int NearestPointInTree(const KdTreeFace& tree, const double* pair, PolyResultPoint& result, const Point3& query,
                       const PolySoup& mesh) {
    if (NegativePair(pair)) return -1;
    if (tree.mesh() != &mesh || tree.pair()[0] != pair[0] || tree.pair()[1] != pair[1]) return -9;
    // The visitor only reads the mesh while it stores no normals.
    KdTreeFaceNearestProcesser v(query, pair, const_cast<PolySoup*>(&mesh));
    v.storeNormals(false);
    if (WalkSearchIndex(tree, v) != 0) return -9;
    FillResult(v, result);
    return v.hitType == -1 ? 1 : 0;
}

int NearestPointPlainOrder(const double* pair, PolyResultPoint& result, const Point3& query, PolySoup& mesh) {
    if (NegativePair(pair)) return -1;
    KdTreeFace* tree = nullptr;
    if (mesh.GetFaceKdTree(tree, pair) != 0) return -9;
    KdTreeFaceNearestProcesser v(query, pair, &mesh);
    try {
        if (tree->Walk(v) != 0) return -9;
    } catch (const std::bad_alloc&) {
        return -9;
    }
    FillResult(v, result);
    return v.hitType == -1 ? 1 : 0;
}

int NearestPointOfFaces(const IdList& faces, PolyResultPoint& result, const Point3& query, const double* pair,
                        const PolySoup& mesh) {
    if (NegativePair(pair)) return -1;
    double best = kNoBoundaryDistance;
    int type = 0, ids[2] = {0, 0};
    Point3 point{0.0, 0.0, 0.0};
    int status = 0;
    const double q[3] = {query.x, query.y, query.z};

    // The boundary step: true when the loop is to end.
    auto boundary = [&](const PolyFace& f) {
        Point3 p;
        double e = 0.0;
        int t = 0, hit[2] = {0, 0};
        if (NearestPointOnFaceBoundary(&f, pair, query, &mesh, p, e, t, hit) != 0) return false;
        if (hit[0] == 0) return false;  // no edge long enough: nothing was measured
        if (e > best) return false;
        best = e;
        point = p;
        type = t;
        ids[0] = hit[0];
        ids[1] = t == 1 ? hit[1] : 0;
        return e < pair[0];
    };

    for (int id : faces) {
        if (!mesh.chk_F(id)) continue;
        const PolyFace& f = mesh.F(id);
        Point3 m, n;
        const int p = FacePlane(m, &f, &mesh, pair, n);
        if (p == 0) {
            const double mc[3] = {m.x, m.y, m.z};
            const double nc[3] = {n.x, n.y, n.z};
            double foot[3], d = 0.0;
            if (zhpi00(q, mc, nc, pair[0], foot, &d) < 0) {
                status = -9;
                break;
            }
            if (d > best) continue;
            const Point3 F{foot[0], foot[1], foot[2]};
            const int inside = PointInFace(m, n, F, &f, &mesh, pair);
            if (inside < 0) {
                status = inside;
                break;
            }
            if (inside == 0) {
                best = d;
                point = F;
                type = 2;
                ids[0] = id;
                ids[1] = 0;
                if (d < pair[0]) break;
                continue;
            }
        }
        if (boundary(f)) break;
    }

    result.setPointP(point);
    result.setDistance(best);
    result.setStatus(status);
    result.setKind(type);
    result.setTopology(type, type == 1 ? 2 : 1, ids);
    return status;
}

}  // namespace Vornmesh
