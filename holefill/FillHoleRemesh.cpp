// Isotropic remeshing of a filled hole: split long edges, collapse short ones,
// flip towards regular valences and relax interior vertices tangentially.
// Only the patch changes; loop vertices are never moved or removed.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "holefill/FillHole.h"
#include "mesh/ThreadTeam.h"

namespace Vornmesh {

namespace {

constexpr int kRemeshIterations = 10;
// Least vertices per team member of the tangential relaxation that repay its
// wake-up and the loop's two barriers (bench_thread_team).
constexpr long long kRelaxVerticesPerThread = 512;
constexpr double kFlipMinArea = 1e-8;
// A split length at or below this comes from a degenerate target size: every
// edge would split in every iteration.
constexpr double kMinSplitLength = 1e-8;

int OtherCorner(const PolyFace& f, int a, int b) {
    for (int k = 0; k < 3; ++k)
        if (f.corners[k] != a && f.corners[k] != b) return f.corners[k];
    return 0;
}

// Removes the first occurrence of every id of gone from list, keeping the order.
void RemoveFirstOfEach(IdList& list, IdList gone) {
    if (gone.empty()) return;
    std::sort(gone.begin(), gone.end());
    std::vector<char> found(gone.size(), 0);
    std::size_t out = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto it = std::lower_bound(gone.begin(), gone.end(), list[i]);
        if (it != gone.end() && *it == list[i]) {
            char& seen = found[static_cast<std::size_t>(it - gone.begin())];
            if (!seen) {
                seen = 1;
                continue;
            }
        }
        list[out++] = list[i];
    }
    list.resize(out);
}

// Number of ids two neighbour lists (each without repeats) have in common.
std::size_t CommonCount(IdList a, IdList b) {
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::size_t common = 0;
    for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++common;
            ++i;
            ++j;
        }
    }
    return common;
}

double NearestLoopDistance(const FillHole& fill, const Point3& p) {
    double best = std::numeric_limits<double>::infinity();
    for (int v : fill.loop) best = std::min(best, PointDistance(p, fill.mesh.V(v).point()));
    return best;
}

// Splits every triangle on (a, b) at a new vertex placed at p. A fresh vertex
// is created rather than looked up, so the patch is never welded to an
// unrelated vertex that happens to lie there. 0 when nothing was split.
int SplitEdgeAt(FillHole& fill, int a, int b, const Point3& p) {
    PolySoup& mesh = fill.mesh;
    int v = 0;
    const int status = mesh.cre_V(p, v);
    if (status == -10) fill.remeshOutOfMemory = true;
    if (status != 0) return 0;
    IdList changed, created;
    if (mesh.DivideTriangleEdge(a, b, v, changed, created) == -10) fill.remeshOutOfMemory = true;
    fill.newFaces.insert(fill.newFaces.end(), created.begin(), created.end());
    if (mesh.V(v).faces.empty()) {
        mesh.del_V(v);
        return 0;
    }
    return v;
}

// Shared by both collapse steps; lengths(a, b) gives the (collapse, split)
// lengths of an edge.
template <class Lengths>
int CollapseEdges(FillHole& fill, Lengths lengths) {
    PolySoup& mesh = fill.mesh;
    const IdSet onLoop(fill.loop.begin(), fill.loop.end());
    int count = 0;
    IdList na, nb, faces, changed, deleted, gone;
    auto within = [&](const Point3& from, const IdList& around, double limit) {
        for (int n : around)
            if (!(PointDistance(from, mesh.V(n).point()) <= limit)) return false;
        return true;
    };
    auto collapse = [&](int kept, int removed) {
        const int status = mesh.CollapseTriangleEdge(kept, removed, changed, deleted);
        if (status == -10) fill.remeshOutOfMemory = true;
        if (status < 0) return false;
        // The step does not read the patch list again: the removals can wait.
        gone.insert(gone.end(), deleted.begin(), deleted.end());
        return true;
    };
    for (const Edge& e : fill.InnerEdges()) {
        if (fill.remeshOutOfMemory) break;
        const int a = e.first, b = e.second;
        if (!mesh.chk_V(a) || !mesh.chk_V(b)) continue;
        const std::pair<double, double> limit = lengths(a, b);
        const Point3 pa = mesh.V(a).point(), pb = mesh.V(b).point();
        if (!(PointDistance(pa, pb) < limit.first)) continue;
        const int sa = mesh.adj_V_V(na, a);
        const int sb = sa == 0 ? mesh.adj_V_V(nb, b) : sa;
        if (sa == -10 || sb == -10) fill.remeshOutOfMemory = true;
        if (sa != 0 || sb != 0) continue;
        // More than the two opposite corners in common would pinch the surface.
        if (CommonCount(na, nb) != 2) continue;
        // Both ends still share the edge (a collapse before may have moved it).
        const int edge = mesh.adj_E_F(a, b, faces, 0);
        if (edge == -10) fill.remeshOutOfMemory = true;
        if (edge != 0) continue;
        if (!onLoop.count(a) && within(pb, na, limit.second)) {
            if (collapse(b, a)) ++count;
        } else if (!onLoop.count(b) && within(pa, nb, limit.second)) {
            if (collapse(a, b)) ++count;
        }
    }
    RemoveFirstOfEach(fill.newFaces, gone);
    return count;
}

}  // namespace

void FillHole::IsotropicRemesh() {
    remeshOutOfMemory = false;
    collapseFactor = 0.8;
    splitFactor = 4.0 / 3.0;
    const bool adaptive = (remsh & (16 | 32)) != 0;
    const double splitLength = targetLength * 4.0 / 3.0;
    const double collapseLength = targetLength * 0.8;
    for (int iteration = 0; iteration < kRemeshIterations; ++iteration) {
        const int splits = adaptive ? SplitLongEdgesAdaptive() : SplitLongEdges(splitLength);
        const int collapses = adaptive ? CollapseShortEdgesAdaptive() : CollapseShortEdges(collapseLength, splitLength);
        const int flips = equalize_valences();
        if (remeshOutOfMemory) break;
        TangentialRelaxation(*this);
        if (remeshOutOfMemory) break;
        if (splits == 0 && collapses == 0 && flips == 0) break;
    }
}

int FillHole::SplitLongEdges(double splitLength) {
    if (!(splitLength > kMinSplitLength)) return 0;
    int count = 0;
    for (const Edge& e : InnerEdges()) {
        if (remeshOutOfMemory) break;
        const int a = e.first, b = e.second;
        if (!mesh.chk_V(a) || !mesh.chk_V(b)) continue;
        const Point3 pa = mesh.V(a).point(), pb = mesh.V(b).point();
        if (!(PointDistance(pa, pb) > splitLength)) continue;
        const Point3 mid = PointDivide(PointSum(pa, pb), 2.0);
        if (SplitEdgeAt(*this, a, b, mid) != 0) ++count;
    }
    return count;
}

int FillHole::CollapseShortEdges(double collapseLength, double splitLength) {
    return CollapseEdges(*this, [&](int, int) { return std::make_pair(collapseLength, splitLength); });
}

int FillHole::SplitLongEdgesAdaptive() {
    int count = 0;
    for (const Edge& e : InnerEdges()) {
        if (remeshOutOfMemory) break;
        const int a = e.first, b = e.second;
        if (!mesh.chk_V(a) || !mesh.chk_V(b)) continue;
        const double sa = targetSize[a], sb = targetSize[b];
        const double splitLength = splitFactor * (sa + sb) / 2.0;
        if (!(splitLength > kMinSplitLength)) continue;
        const Point3 pa = mesh.V(a).point(), pb = mesh.V(b).point();
        if (!(PointDistance(pa, pb) > splitLength)) continue;

        Point3 p;
        double size = 0.0;
        if (remsh & 32) {
            const double k = sa / (sa + sb);
            p = PointSum(pa, PointScale(PointDifference(pb, pa), k));
            size = sa + k * (sb - sa);
        } else {
            p = PointDivide(PointSum(pa, pb), 2.0);
            size = (sa + sb) / 2.0;
        }
        if (remsh & 8) {
            const double d = NearestLoopDistance(*this, p);
            if (d > dist)
                size = far;
            else if (dist > 0.0)
                size = size + (far - size) * d / dist;
        }
        const int v = SplitEdgeAt(*this, a, b, p);
        if (v == 0) continue;
        // A fresh vertex: an index reused from a collapsed one gets its own size.
        targetSize[v] = size;
        ++count;
    }
    return count;
}

int FillHole::CollapseShortEdgesAdaptive() {
    return CollapseEdges(*this, [&](int a, int b) {
        const double mean = (targetSize[a] + targetSize[b]) / 2.0;
        return std::make_pair(collapseFactor * mean, splitFactor * mean);
    });
}

int FillHole::TargetValence(int v) {
    if (!mesh.chk_V(v)) return 6;
    // The faces of an edge v-n are the faces of v that have n beside v: count
    // them from v's own faces instead of one edge query per neighbour.
    IdList beside;
    beside.reserve(2 * mesh.V(v).faces.size());
    for (int f : mesh.V(v).faces) {
        const PolyFace& face = mesh.F(f);
        const int before = PrevVertexOfFace(face, v), after = NextVertexOfFace(face, v);
        if (before != 0 && before != v) beside.push_back(before);
        if (after != 0 && after != v && after != before) beside.push_back(after);
    }
    std::sort(beside.begin(), beside.end());
    for (std::size_t i = 0; i < beside.size();) {
        std::size_t j = i + 1;
        while (j < beside.size() && beside[j] == beside[i]) ++j;
        if (j - i == 1) return 4;
        i = j;
    }
    return 6;
}

int FillHole::equalize_valences() {
    IdList faces, joined, flipped, around;
    auto deviation = [&](int a, int b, int c, int d) {
        int sum = 0;
        for (int v : {a, b, c, d}) {
            if (remeshOutOfMemory) break;
            const int status = mesh.adj_V_V(around, v);
            if (status == -10) remeshOutOfMemory = true;
            // One line for a failure, not one per query.
            if (remeshOutOfMemory) break;
            if (status < 0) around.clear();
            const int target = TargetValence(v);
            sum += std::abs(static_cast<int>(around.size()) - target);
        }
        return sum;
    };
    int count = 0;
    for (const Edge& e : InnerEdges()) {
        if (remeshOutOfMemory) break;
        const int a = e.first, b = e.second;
        const int status = mesh.adj_E_F(a, b, faces, 0);
        if (status == -10) remeshOutOfMemory = true;
        if (status != 0 || faces.size() != 2) continue;
        const int f0 = faces[0], f1 = faces[1];
        if (!mesh.F(f0).isTriangle() || !mesh.F(f1).isTriangle()) continue;
        const int c = OtherCorner(mesh.F(f1), a, b);
        const int d = OtherCorner(mesh.F(f0), a, b);
        if (c == 0 || d == 0 || c == d) continue;
        // A second edge c-d would leave two coincident triangles behind.
        const int joinedStatus = mesh.adj_E_F(c, d, joined, 0);
        if (joinedStatus == -10) remeshOutOfMemory = true;
        if (joinedStatus < 0 || !joined.empty()) continue;

        const int before = deviation(a, b, c, d);
        if (remeshOutOfMemory) break;
        // A flip the mesh refused has changed nothing: nothing to count or undo.
        const int flip = mesh.FlipTriangleEdge(a, b, flipped);
        if (flip == -10) remeshOutOfMemory = true;
        if (flip != 0) continue;
        ++count;
        const double area0 = mesh.CalcFaceArea(flipped[0], true);
        const double area1 = mesh.CalcFaceArea(flipped[1], true);
        bool keep = false;
        if (area0 > kFlipMinArea && area1 > kFlipMinArea) keep = deviation(a, b, c, d) < before;
        if (remeshOutOfMemory) keep = false;
        if (!keep) {
            mesh.FlipFacePair(flipped[0], flipped[1], c, d);
            --count;
        }
    }
    return count;
}

void TangentialRelaxation(FillHole& fill) {
    PolySoup& mesh = fill.mesh;
    const IdSet inner = fill.InnerVertices();
    const std::vector<int> vertices(inner.begin(), inner.end());
    const int count = static_cast<int>(vertices.size());
    std::vector<Point3> centroid(vertices.size()), moved(vertices.size());
    bool outOfMemory = false;

    // Patches of a few hundred vertices relax on the calling thread.
    const int team = TeamSize(count, kRelaxVerticesPerThread);
#pragma omp parallel default(shared) num_threads(team)
    {
        // The neighbours are read from the face records with a list of this
        // thread's own: a failing query would write one line per thread.
        IdList around;
#pragma omp for schedule(static)
        for (int k = 0; k < count; ++k) {
            try {
                const int v = vertices[static_cast<std::size_t>(k)];
                const Point3 p = mesh.V(v).point();
                around.clear();
                for (int f : mesh.V(v).faces) {
                    const PolyFace& face = mesh.F(f);
                    for (int u : {PrevVertexOfFace(face, v), NextVertexOfFace(face, v)})
                        if (u != 0 && u != v && std::find(around.begin(), around.end(), u) == around.end())
                            around.push_back(u);
                }
                Point3 sum;
                for (int n : around) sum = PointSum(sum, mesh.V(n).point());
                centroid[static_cast<std::size_t>(k)] =
                    around.empty() ? p : PointDivide(sum, static_cast<double>(around.size()));
            } catch (const std::bad_alloc&) {
#pragma omp atomic write
                outOfMemory = true;
            }
        }
        // The implicit barrier above: every centroid is ready.
#pragma omp for schedule(static)
        for (int k = 0; k < count; ++k) {
            try {
                const int v = vertices[static_cast<std::size_t>(k)];
                const Point3 p = mesh.V(v).point();
                const Point3 c = centroid[static_cast<std::size_t>(k)];
                // Face areas and normals are computed, never stored: faces are
                // shared between vertices of different threads. The vertex
                // normal always comes out of unit length, so whether it can be
                // trusted is read from the weighted sum it starts from.
                Point3 sum, fn;
                for (int f : mesh.V(v).faces)
                    sum = PointSum(sum, PointScale(mesh.CalcFaceNormal(fn, f, true), mesh.CalcFaceArea(f, true)));
                Point3 n;
                if (!mesh.V(v).faces.empty()) mesh.CalcVertexNormal(2, n, v, true);
                Point3 target;
                if (std::isfinite(sum.x) && std::isfinite(sum.y) && std::isfinite(sum.z)) {
                    target = PointSum(c, PointScale(n, PointDot(PointDifference(p, c), n)));
                } else {
                    target = PointSum(c, PointScale(PointDifference(c, p), 0.5));
                }
                moved[static_cast<std::size_t>(k)] = target;
            } catch (const std::bad_alloc&) {
#pragma omp atomic write
                outOfMemory = true;
            }
        }
        bool stop = false;
#pragma omp atomic read
        stop = outOfMemory;
        if (!stop) {
#pragma omp for schedule(static)
            for (int k = 0; k < count; ++k) {
                PolyVertex& r = mesh.V(vertices[static_cast<std::size_t>(k)]);
                const Point3& q = moved[static_cast<std::size_t>(k)];
                r.x = q.x;
                r.y = q.y;
                r.z = q.z;
            }
        }
    }
    // The caller's handler reports it; nothing has moved.
    if (outOfMemory) throw std::bad_alloc();
}

}  // namespace Vornmesh
