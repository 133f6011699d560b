#include "mesh/NearestPoint.h"

#include <cmath>
#include <vector>

#include "mesh/FaceDistance.h"
#include "mesh/GeometryRoutines.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

namespace {

inline bool NegativePair(const double* pair) { return pair[0] < 0.0 || pair[1] < 0.0; }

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

// One walk entry of the nearer-first search: a node or leaf with the box its
// test uses and that box's squared distance to the query.
struct NearItem {
    double box[6];
    double d2;
    int index;
    unsigned char kind;
};

// The tree visited nearer child first, each entry pruned against the best
// distance when it is taken off the stack. Only entries whose box is no
// farther than the best so far are opened, as in the plain walk, so the same
// smallest distance is found (ties between equally near faces may resolve to
// another of them).
int WalkNearestFirst(const KdTreeFace& tree, KdTreeFaceNearestProcesser& v) {
    if (tree.rootIndex() < 0) return -9;
    const auto& nodes = tree.nodes();
    const auto& leaves = tree.leaves();
    const int* faces = tree.leafFaces().data();
    thread_local std::vector<NearItem> stack;
    stack.clear();
    NearItem root;
    root.kind = tree.rootKind();
    root.index = tree.rootIndex();
    for (int i = 0; i < 6; ++i) root.box[i] = tree.box()[i];
    if (root.kind == 1) {
        const double* lb = leaves[static_cast<std::size_t>(root.index)].box;
        for (int i = 0; i < 6; ++i) root.box[i] = lb[i];
    }
    root.d2 = BoxSquaredDistance(v.query, root.box);
    stack.push_back(root);
    while (!stack.empty()) {
        const NearItem item = stack.back();
        stack.pop_back();
        if (item.d2 > v.bestSquared) continue;
        if (item.kind == 1) {
            const KdTreeFaceLeaf& leaf = leaves[static_cast<std::size_t>(item.index)];
            v.VisitFaces(faces + leaf.first, leaf.count);
            continue;
        }
        if (item.kind != 0) return -9;
        const KdTreeFaceNode& node = nodes[static_cast<std::size_t>(item.index)];
        NearItem child[3];
        int n = 0;
        for (int c = 0; c < 3; ++c) {
            if (node.child[c] < 0) continue;
            NearItem& ch = child[n];
            ch.kind = node.childKind[c];
            ch.index = node.child[c];
            if (ch.kind == 1) {
                const double* lb = leaves[static_cast<std::size_t>(ch.index)].box;
                for (int i = 0; i < 6; ++i) ch.box[i] = lb[i];
            } else {
                for (int i = 0; i < 6; ++i) ch.box[i] = item.box[i];
                if (c == 0) ch.box[node.axis + 3] = node.split;
                if (c == 1) ch.box[node.axis] = node.split;
            }
            ch.d2 = BoxSquaredDistance(v.query, ch.box);
            if (ch.d2 > v.bestSquared) continue;
            ++n;
        }
        // Stable order by distance, nearest pushed last so it comes off first.
        for (int i = 1; i < n; ++i)
            for (int j = i; j > 0 && child[j].d2 < child[j - 1].d2; --j) std::swap(child[j], child[j - 1]);
        for (int i = n - 1; i >= 0; --i) stack.push_back(child[i]);
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------------ visitor

KdTreeFaceNearestProcesser::KdTreeFaceNearestProcesser(const Point3& q, const double* p, PolySoup* m)
    : mesh(m), query(q), pair{p[0], p[1]}, bestPoint{}, hitType(-1), ids{-1, -1}, bestSquared(1.7976931348623157e308) {
    int v = 0;
    if (mesh && mesh->next_V(v) == 0) {
        bestPoint = mesh->V(v).point();
        hitType = 0;
        ids[0] = v;
        bestSquared = PointSquaredDistance(bestPoint, query);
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
        Point3 normal;
        if (mesh->inq_F_N(normal, id, true) == 0) {
            const double mc[3] = {m.x, m.y, m.z};
            const double nc[3] = {normal.x, normal.y, normal.z};
            double foot[3], d = 0.0;
            if (zhpi00(q, mc, nc, pair[0], foot, &d) < 0) continue;
            const Point3 F{foot[0], foot[1], foot[2]};
            const int inside = PointInFace(m, normal, F, &f, mesh, pair);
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
        if (NearestPointOnFaceBoundary(&f, pair, query, mesh, p, e, type, hit) < 0) continue;
        if (hit[0] == 0) continue;  // no edge long enough: nothing was measured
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
    if (WalkNearestFirst(*tree, v) != 0) return -9;
    FillResult(v, result);
    return v.hitType == -1 ? 1 : 0;
}

int NearestPointPlainOrder(const double* pair, PolyResultPoint& result, const Point3& query, PolySoup& mesh) {
    if (NegativePair(pair)) return -1;
    KdTreeFace* tree = nullptr;
    if (mesh.GetFaceKdTree(tree, pair) != 0) return -9;
    KdTreeFaceNearestProcesser v(query, pair, &mesh);
    if (tree->Walk(v) != 0) return -9;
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
