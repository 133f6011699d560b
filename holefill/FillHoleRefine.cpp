// Centroid refinement of a filled hole: split triangles at their centroids
// until they match the loop's target sizes, and swap edges whose opposite
// vertex lies inside a neighbour's circumsphere.
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "holefill/FillHole.h"

namespace Vornmesh {

namespace {

constexpr double kMinSplitSide = 1e-8;
// A target size at or below this is no size at all (a loop vertex whose
// neighbours coincide with it): splitting towards it would never end.
constexpr double kMinTargetSize = 1e-8;
constexpr double kInnerReach = 1.4142135623730951;
constexpr double kLoopReach = 1.189207115002721;
constexpr int kRelaxSweeps = 11;
constexpr int kSweepRing = 4;
// Each pass shortens the patch's edges by about sqrt(3), so a real hole settles
// in a few dozen passes at most; this only stops runaway input.
constexpr int kRefinePasses = 64;

double SizeOf(const std::map<int, double>& sizes, int v) {
    const auto it = sizes.find(v);
    return it == sizes.end() ? 0.0 : it->second;
}

// First corner of a triangle that is neither a nor b (0 when there is none).
int OtherCorner(const PolyFace& f, int a, int b) {
    for (int k = 0; k < 3; ++k)
        if (f.corners[k] != a && f.corners[k] != b) return f.corners[k];
    return 0;
}

}  // namespace

void FillHole::Circumsphere(int face, double& radius, Point3& centre) const {
    radius = 0.0;
    centre = Point3{};
    double xyz[12];
    int count = 0;
    if (mesh.inq_F_XYZ(face, xyz, count) != 0) return;
    const Point3 p0{xyz[0], xyz[1], xyz[2]};
    const Point3 p1{xyz[3], xyz[4], xyz[5]};
    const Point3 p2{xyz[6], xyz[7], xyz[8]};
    const double a0 = PointDistance(p1, p2);
    const double a1 = PointDistance(p2, p0);
    const double a2 = PointDistance(p0, p1);
    const Point3 x = PointCross(PointDifference(p2, p0), PointDifference(p1, p0));
    const double len = PointLength(x);
    // Collinear corners have no sphere: radius 0 makes every inside test fail.
    if (!(len > 0.0) || !std::isfinite(len)) return;
    radius = a0 * a1 * a2 / (2.0 * len);
    const double s0 = a0 * a0, s1 = a1 * a1, s2 = a2 * a2;
    const double w0 = s0 * (s1 + s2 - s0);
    const double w1 = s1 * (s0 + s2 - s1);
    const double w2 = s2 * (s0 + s1 - s2);
    const double d = 4.0 * len * len;
    centre = Point3{(w0 * p0.x + w1 * p1.x + w2 * p2.x) / d, (w0 * p0.y + w1 * p1.y + w2 * p2.y) / d,
                    (w0 * p0.z + w1 * p1.z + w2 * p2.z) / d};
}

bool FillHole::RelaxEdge(int a, int b) {
    IdList faces;
    const int status = mesh.adj_E_F(a, b, faces, 0);
    if (status == -10) remeshOutOfMemory = true;
    if (status != 0 || faces.size() != 2) return false;
    const int f0 = faces[0], f1 = faces[1];
    if (!mesh.F(f0).isTriangle() || !mesh.F(f1).isTriangle()) return false;
    const int c = OtherCorner(mesh.F(f1), a, b);
    const int d = OtherCorner(mesh.F(f0), a, b);
    if (c == 0 || d == 0 || c == d) return false;

    IdList joined;
    const int joinedStatus = mesh.adj_E_F(c, d, joined, 0);
    if (joinedStatus == -10) remeshOutOfMemory = true;
    if (joinedStatus < 0 || !joined.empty()) return false;
    if (splitTriangles.count(SortedTriple(a, c, d)) || splitTriangles.count(SortedTriple(b, c, d))) return false;

    double radius = 0.0;
    Point3 centre;
    bool swap = false;
    Circumsphere(f0, radius, centre);
    if (PointDistance(mesh.V(c).point(), centre) < radius) {
        swap = true;
    } else {
        Circumsphere(f1, radius, centre);
        swap = PointDistance(mesh.V(d).point(), centre) < radius;
    }
    if (!swap) return false;
    // Only a swap that happened counts: a refused one (faces that run the edge
    // the same way) must not look like progress to the sweeps.
    IdList flipped;
    const int flip = mesh.FlipTriangleEdge(a, b, flipped);
    if (flip == -10) remeshOutOfMemory = true;
    return flip == 0;
}

int FillHole::Remesh(const std::set<Edge>& loopEdgeSet) {
    remeshOutOfMemory = false;
    try {
        const int g = (remsh / 8) % 8;
        std::vector<Point3> loopPoints;
        if (g == 1) {
            loopPoints.reserve(loop.size());
            for (int v : loop) loopPoints.push_back(mesh.V(v).point());
        }
        auto nearestLoopDistance = [&](const Point3& p) {
            double best = std::numeric_limits<double>::infinity();
            for (const Point3& q : loopPoints) best = std::min(best, PointDistance(p, q));
            return best;
        };

        IdList created;
        std::set<Edge> toRelax;
        for (int pass = 0; pass < kRefinePasses; ++pass) {
            splitTriangles.clear();
            created.clear();
            toRelax.clear();

            const std::size_t visit = newFaces.size();
            for (std::size_t i = 0; i < visit; ++i) {
                const int f = newFaces[i];
                if (!mesh.chk_F(f) || !mesh.F(f).isTriangle()) continue;
                const int a = mesh.F(f).corners[0], b = mesh.F(f).corners[1], c = mesh.F(f).corners[2];
                const Point3 pa = mesh.V(a).point(), pb = mesh.V(b).point(), pc = mesh.V(c).point();
                const Point3 centroid = PointDivide(PointSum(PointSum(pa, pb), pc), 3.0);
                if (!(PointDistance(pc, pb) > kMinSplitSide) || !(PointDistance(pa, pc) > kMinSplitSide) ||
                    !(PointDistance(pb, pa) > kMinSplitSide))
                    continue;

                const double sa = SizeOf(targetSize, a), sb = SizeOf(targetSize, b), sc = SizeOf(targetSize, c);
                const double mean = (sa + sb + sc) / 3.0;
                double size = mean;
                if (g == 1) {
                    const double d = nearestLoopDistance(centroid);
                    if (d > dist)
                        size = far;
                    else if (mean < far && dist > 0.0)
                        size = mean + (far - mean) * d / dist;
                }
                if (!(size > kMinTargetSize)) continue;

                const bool onLoop = loopEdgeSet.count(MakeEdge(a, b)) || loopEdgeSet.count(MakeEdge(b, c)) ||
                                    loopEdgeSet.count(MakeEdge(a, c));
                const double alpha = onLoop ? kLoopReach : kInnerReach;
                bool split = true;
                for (int v : {a, b, c}) {
                    const double reach = alpha * PointDistance(mesh.V(v).point(), centroid);
                    if (!(reach > size && SizeOf(targetSize, v) < reach)) {
                        split = false;
                        break;
                    }
                }
                if (!split) continue;

                splitTriangles.insert(SortedTriple(a, b, c));
                int v = 0;
                // The two new triangles come first and f shrinks last, so a
                // failed step leaves f whole and takes back what was added.
                // The edit that failed has written its line; the clean-up may
                // fail in turn and must not write a second one.
                int first = 0, second = 0;
                auto fail = [&](int status) {
                    if (status == -10) remeshOutOfMemory = true;
                    for (int added : {second, first}) {
                        if (added == 0) continue;
                        try {
                            mesh.del_F(added);
                        } catch (const std::bad_alloc&) {
                            // The face has left its corners' lists already.
                        }
                    }
                    try {
                        mesh.del_V(v);
                    } catch (const std::bad_alloc&) {
                    }
                    return status;
                };
                int status = mesh.cre_V(centroid, v);
                if (status < 0) {
                    if (status == -10) remeshOutOfMemory = true;
                    return status;
                }
                const int one[3] = {a, v, c};
                status = mesh.add_F(one, 3, first, 0);
                if (status < 0) return fail(status);
                const int two[3] = {a, b, v};
                status = mesh.add_F(two, 3, second, 0);
                if (status < 0) return fail(status);
                status = mesh.ReplaceVertexOfFace(f, a, v);
                if (status < 0) return fail(status);
                created.push_back(first);
                created.push_back(second);
                // A reused index must not keep the size of the vertex it once was.
                targetSize[v] = size;
                toRelax.insert(MakeEdge(a, b));
                toRelax.insert(MakeEdge(b, c));
                toRelax.insert(MakeEdge(a, c));
            }
            if (created.empty()) return 0;
            newFaces.insert(newFaces.end(), created.begin(), created.end());

            for (const Edge& e : toRelax) {
                if (!loopEdgeSet.count(e)) RelaxEdge(e.first, e.second);
                if (remeshOutOfMemory) return -10;
            }

            std::set<Edge> ring[kSweepRing];
            int sweep = 0;
            while (true) {
                std::set<Edge>& swapped = ring[sweep % kSweepRing];
                swapped.clear();
                for (const Edge& e : InnerEdges()) {
                    if (RelaxEdge(e.first, e.second)) swapped.insert(e);
                    if (remeshOutOfMemory) return -10;
                }
                const int slot = sweep % kSweepRing;
                ++sweep;
                bool cycle = false;
                if (!swapped.empty())
                    for (int k = 0; k < kSweepRing && !cycle; ++k)
                        cycle = k != slot && ring[k] == swapped;
                if (swapped.empty() || cycle || sweep >= kRelaxSweeps) break;
            }

            if (g != 0) TangentialRelaxation(*this);
            if (remeshOutOfMemory) return -10;
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        // A query that failed before has written the line already.
        if (!remeshOutOfMemory) ReportOutOfMemory("FillHole::Remesh ERROR ", e);
        remeshOutOfMemory = true;
        return -10;
    }
}

}  // namespace Vornmesh
