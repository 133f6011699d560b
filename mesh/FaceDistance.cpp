/*
 * Measures a point against one triangle or four-corner face of a mesh. FacePlane gives the
 * centroid and a normal: for a triangle, the unit cross product of two edges; for four corners,
 * the eigenvector of the smallest eigenvalue of the corner covariance. PointInFace takes that
 * centroid and normal as input and decides insideness by edge sides (triangle) or by summing
 * signed angles (four corners). NearestPointOnFaceBoundary walks the edges and keeps the nearest
 * corner or edge foot. Corner positions are read through the mesh, and a corner that is not a live
 * vertex ends the call with -9.
 */
#include "mesh/FaceDistance.h"

#include <cmath>

#include "mesh/GeometryRoutines.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;

inline void ToArray(const Point3& p, double* a) {
    a[0] = p.x;
    a[1] = p.y;
    a[2] = p.z;
}

inline Point3 FromArray(const double* a) { return Point3{a[0], a[1], a[2]}; }

// Only the first two entries are read; either one being negative rejects the call.
inline bool NegativeTolerance(const double* tolerance) { return tolerance[0] < 0.0 || tolerance[1] < 0.0; }

// Position of corner slot k, or false when that corner is not a live vertex.
inline bool CornerPosition(const PolySoup& m, const PolyFace& f, int k, double* out) {
    const int v = f.corners[k];
    if (!m.chk_V(v)) return false;
    const PolyVertex& r = m.V(v);
    out[0] = r.x;
    out[1] = r.y;
    out[2] = r.z;
    return true;
}

}  // namespace

int FacePlane(Point3& centroid, const PolyFace* face, const PolySoup* mesh, const double* tolerance, Point3& normal) {
    centroid = Point3{};
    normal = Point3{};
    if (!face || !mesh || !tolerance || NegativeTolerance(tolerance)) return -1;
    const int n = face->cornerCount();
    double p[4][3];
    for (int k = 0; k < n; ++k)
        if (!CornerPosition(*mesh, *face, k, p[k])) return -9;
    double c[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < 3; ++i) c[i] += p[k][i];
    // The centroid is the plain mean of the corner positions.
    for (int i = 0; i < 3; ++i) c[i] /= n;
    centroid = FromArray(c);

    // The triangle normal is the unit cross product of p0→p1 and p1→p2. Status 1 means UnitCross
    // found the product too small, or its length (twice the area) is below tolerance[0]; the
    // normal is written in either case.
    if (n == 3) {
        double e1[3], e2[3], unit[3], length = 0.0;
        VecDiff(3, p[1], p[0], e1);
        VecDiff(3, p[2], p[1], e2);
        const int status = UnitCross(e1, e2, unit, &length);
        normal = FromArray(unit);
        return (status != 0 || length < tolerance[0]) ? 1 : 0;
    }

    // This is the covariance of the four corners about the centroid, in zbev01's packed order. Its
    // eigenvector of smallest eigenvalue is the direction of least spread, which is the best-fit
    // plane normal.
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};  // a11 a22 a33 a12 a13 a23
    for (int k = 0; k < 4; ++k) {
        const double dx = p[k][0] - c[0], dy = p[k][1] - c[1], dz = p[k][2] - c[2];
        s[0] += dx * dx;
        s[1] += dy * dy;
        s[2] += dz * dz;
        s[3] += dx * dy;
        s[4] += dx * dz;
        s[5] += dy * dz;
    }
    for (double& v : s) v /= 4.0;
    double values[3], vec[3][3];
    if (zbev01(s, 1e-8, values, vec[0], vec[1], vec[2]) != 0) return -9;
    // With `<=`, a later eigenvalue wins a tie: values {2, 0.5, 0.5} pick index 2.
    int smallest = 0;
    for (int k = 1; k < 3; ++k)
        if (values[k] <= values[smallest]) smallest = k;
    normal = FromArray(vec[smallest]);
    return 0;
}

int PointInFace(const Point3& centroid, const Point3& normal, const Point3& point, const PolyFace* face,
                const PolySoup* mesh, const double* tolerance) {
    return PointInFace(centroid, normal, point, face, mesh, tolerance, kFaceMargin);
}

int PointInFace(const Point3& centroid, const Point3& normal, const Point3& point, const PolyFace* face,
                const PolySoup* mesh, const double* tolerance, double margin) {
    if (!face || !mesh || !tolerance || NegativeTolerance(tolerance)) return -1;
    double n[3], F[3], m[3];
    ToArray(normal, n);
    ToArray(point, F);
    ToArray(centroid, m);

    // For each edge A→B, out = edge × normal points away from the interior when the corners wind
    // counter-clockwise about the normal, as with the normal FacePlane returns. The point is
    // outside unless it lies at least margin on the inner side of every edge. A degenerate edge
    // also counts as outside.
    if (face->isTriangle()) {
        for (int k = 0; k < 3; ++k) {
            double A[3], B[3];
            if (!CornerPosition(*mesh, *face, k, A) || !CornerPosition(*mesh, *face, (k + 1) % 3, B)) return -9;
            double edge[3], out[3], length = 0.0, toF[3], side = 0.0;
            VecDiff(3, B, A, edge);
            if (UnitCross(edge, n, out, &length) != 0 || length < margin) return 1;
            VecDiff(3, F, A, toF);
            VecDot(3, out, toF, &side);
            if (side > -margin) return 1;
        }
        return 0;
    }

    // Four corners. The plane normal may come with either sign (an eigenvector);
    // turn it along the face's own winding so the angle sum runs positive.
    double p[4][3];
    for (int k = 0; k < 4; ++k)
        if (!CornerPosition(*mesh, *face, k, p[k])) return -9;
    // This sums cross products of successive corner offsets from the centroid, giving twice the
    // vector area. Its direction follows the corner winding, so its sign against n shows whether n
    // must be turned.
    double newell[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < 4; ++k) {
        double a[3], b[3], w[3];
        VecDiff(3, p[k], m, a);
        VecDiff(3, p[(k + 1) % 4], m, b);
        w[0] = a[1] * b[2] - a[2] * b[1];
        w[1] = a[2] * b[0] - a[0] * b[2];
        w[2] = a[0] * b[1] - a[1] * b[0];
        for (int i = 0; i < 3; ++i) newell[i] += w[i];
    }
    double along = 0.0;
    VecDot(3, newell, n, &along);
    if (along < 0.0)
        for (double& v : n) v = -v;

    // Drops a corner onto the plane through the centroid. d is the corner's height along n, and
    // zlpa00 moves from the corner by -d along n.
    auto project = [&](const double* corner, double* out) {
        double diff[3], d = 0.0, prm = 0.0;
        VecDiff(3, corner, m, diff);
        VecDot(3, diff, n, &d);
        return zlpa00(corner, n, corner, -d, out, &prm);
    };

    double q[3], prev[3], distance = 0.0;
    if (project(p[0], q) != 0) return -9;
    // A point within tolerance[0] of a projected corner counts as outside.
    if (UnitDirection(F, q, prev, &distance) != 0 || distance < tolerance[0]) return 1;
    double sum = 0.0;
    // The loop adds the signed angles between successive directions from the point to the
    // projected corners, closing back on corner 0 at step 4. A point inside turns a full 2π.
    for (int step = 1; step <= 4; ++step) {
        if (project(p[step % 4], q) != 0) return -9;
        double u[3];
        if (UnitDirection(F, q, u, &distance) != 0 || distance < tolerance[0]) break;
        double a = 0.0;
        if (SignedAngle(u, prev, n, &a) != 0) return -9;
        // An angle near 0 or ±π puts the point on the line through two corners. Stopping there
        // leaves the sum as accumulated so far, which then decides the result.
        if (std::fabs(a) < tolerance[1] || std::fabs(a - kPi) < tolerance[1] || std::fabs(a + kPi) < tolerance[1]) break;
        sum += a;
        for (int i = 0; i < 3; ++i) prev[i] = u[i];
    }
    // With tolerance[1] = 0.01, a sum of 6.28 exceeds 6.2732 and counts as inside.
    return sum > kTwoPi - tolerance[1] ? 0 : 1;
}

int NearestPointOnFaceBoundary(const PolyFace* face, const double* tolerance, const Point3& query, const PolySoup* mesh,
                               Point3& point, double& distance, int& type, int ids[2]) {
    return NearestPointOnFaceBoundary(face, tolerance, query, mesh, point, distance, type, ids, kFaceMargin);
}

int NearestPointOnFaceBoundary(const PolyFace* face, const double* tolerance, const Point3& query, const PolySoup* mesh,
                               Point3& point, double& distance, int& type, int ids[2], double margin) {
    // Outputs are reset first, so every return, including -1, leaves defined values.
    point = Point3{};
    distance = 0.0;
    type = 0;
    ids[0] = 0;
    ids[1] = 0;
    // A negative tolerance gives -1, but a null face or mesh gives -9 here.
    if (!tolerance || NegativeTolerance(tolerance)) return -1;
    if (!face || !mesh) return -9;
    double Q[3];
    ToArray(query, Q);
    // best starts at kNoBoundaryDistance, so a corner farther than 1e16 is never taken. With no
    // candidate at all, the result is type 0 with ids 0.
    double best = kNoBoundaryDistance;
    double bestPoint[3] = {0.0, 0.0, 0.0};
    int bestType = 0, bestIds[2] = {0, 0};
    auto deliver = [&]() {
        point = FromArray(bestPoint);
        distance = best;
        type = bestType;
        ids[0] = bestIds[0];
        // The second id is delivered only for an edge result.
        ids[1] = bestType == 1 ? bestIds[1] : 0;
    };

    // A corner no farther than the best so far becomes the best.
    auto offerCorner = [&](const double* corner, int id) {
        double off[3], e = 0.0;
        VecDiff(3, Q, corner, off);
        VecNorm(3, off, &e);
        // At an equal distance the later corner replaces the earlier one; edge points need to be
        // strictly nearer.
        if (e > best) return;
        for (int i = 0; i < 3; ++i) bestPoint[i] = corner[i];
        best = e;
        bestType = 0;
        bestIds[0] = id;
        bestIds[1] = 0;
    };

    const int n = face->cornerCount();
    for (int k = 0; k < n; ++k) {
        const int k1 = (k + 1) % n;
        double A[3], B[3];
        if (!CornerPosition(*mesh, *face, k, A) || !CornerPosition(*mesh, *face, k1, B)) {
            deliver();
            return -9;
        }
        double d[3], L = 0.0;
        VecDiff(3, B, A, d);
        VecNorm(3, d, &L);
        if (L < 1e-18 || L < margin) {
            // Too short to measure along, but its ends are still points of the face.
            offerCorner(A, face->corners[k]);
            offerCorner(B, face->corners[k1]);
            continue;
        }
        const double u[3] = {d[0] / L, d[1] / L, d[2] / L};
        double G[3], t = 0.0, c = 0.0;
        // A failed line projection skips the edge entirely.
        if (zhpl00(Q, A, u, tolerance[0], G, &t, &c) != 0) continue;
        // A foot up to tolerance[0] farther than the best still goes on, because it may turn into
        // a corner offer, and offerCorner compares the true corner distance.
        if (c - tolerance[0] > best) continue;
        // t is the foot's distance from A along the unit edge. A foot within margin of A, at or
        // before A, or a NaN t becomes corner A. For example, L = 1, margin 0.001 and t = 0.0005
        // offers A.
        if (t < margin || !(t > 0.0)) {
            offerCorner(A, face->corners[k]);
            continue;
        }
        // A foot within margin of B, at or past B, or a NaN t becomes corner B.
        if (t > L - margin || !(t < L)) {
            offerCorner(B, face->corners[k1]);
            continue;
        }
        if (!(c < best)) continue;  // a later point wins only when it is nearer
        for (int i = 0; i < 3; ++i) bestPoint[i] = G[i];
        best = c;
        bestType = 1;
        bestIds[0] = face->corners[k];
        bestIds[1] = face->corners[k1];
    }
    deliver();
    return 0;
}

}  // namespace Vornmesh
