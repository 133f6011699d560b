/*
 * Builds plane-distance error quadrics, sums and scales them, evaluates one at a point, and finds
 * the point where one is least. Finding that point inverts the quadric's 3x3 part through Mat3,
 * which builds the inverse from the adjoint and the determinant.
 */
#include "processing/Quadric3.h"

#include <cmath>

#include "processing/PointOps.h"

namespace Vornqslim {

using Vornmesh::Point3;

using Vornmesh::pointops::Cross;
using Vornmesh::pointops::Dot;

Mat3 Mat3::operator/(double s) const {
    Mat3 m;
    for (int i = 0; i < 3; ++i) m.row[i] = Point3{row[i].x / s, row[i].y / s, row[i].z / s};
    return m;
}

// Each row is a cross product of the other two rows, so the matrix holds the columns of det times
// the inverse as its rows; inverse transposes it.
Mat3 Mat3::adjoint() const {
    return Mat3(Cross(row[1], row[2]), Cross(row[2], row[0]), Cross(row[0], row[1]));
}

double Mat3::inverse(Mat3& out, const Mat3& m) {
    const double det = Dot(m.row[0], Cross(m.row[1], m.row[2]));
    // An exactly zero determinant returns before any division.
    if (det == 0.0) return 0.0;
    const Mat3 a = m.adjoint();
    const Mat3 t(Point3{a.row[0].x, a.row[1].x, a.row[2].x}, Point3{a.row[0].y, a.row[1].y, a.row[2].y},
                 Point3{a.row[0].z, a.row[1].z, a.row[2].z});
    out = t / det;
    return det;
}

// Example: n=(0,0,1), d=-2 gives c2=1, cd=-2, d2=4, and evaluate(0,0,3) then gives 9-12+4=1, the
// squared distance to the plane z=2.
void Quadric3::init(const Point3& n, double d, double weight) {
    a2 = n.x * n.x;
    ab = n.x * n.y;
    ac = n.x * n.z;
    ad = n.x * d;
    b2 = n.y * n.y;
    bc = n.y * n.z;
    bd = n.y * d;
    c2 = n.z * n.z;
    cd = n.z * d;
    d2 = d * d;
    area = weight;
}

Quadric3& Quadric3::operator+=(const Quadric3& o) {
    a2 += o.a2;
    ab += o.ab;
    ac += o.ac;
    ad += o.ad;
    b2 += o.b2;
    bc += o.bc;
    bd += o.bd;
    c2 += o.c2;
    cd += o.cd;
    d2 += o.d2;
    area += o.area;
    return *this;
}

Quadric3& Quadric3::operator*=(double s) {
    a2 *= s;
    ab *= s;
    ac *= s;
    ad *= s;
    b2 *= s;
    bc *= s;
    bd *= s;
    c2 *= s;
    cd *= s;
    d2 *= s;
    return *this;
}

// This is vᵀQv with the point extended by a fourth coordinate of 1; each off-diagonal coefficient
// appears twice in the symmetric matrix, hence the factors of 2.
double Quadric3::evaluate(double x, double y, double z) const {
    return a2 * x * x + 2 * ab * x * y + 2 * ac * x * z + 2 * ad * x + b2 * y * y + 2 * bc * y * z + 2 * bd * y +
           c2 * z * z + 2 * cd * z + d2;
}

bool Quadric3::optimize(Point3& v) const {
    const Mat3 a(Point3{a2, ab, ac}, Point3{ab, b2, bc}, Point3{ac, bc, c2});
    Mat3 inv;
    const double det = Mat3::inverse(inv, a);
    // The negated test also rejects a NaN determinant. A single plane's quadric has rank 1, so its
    // determinant is 0 and optimize fails.
    if (!(std::fabs(det) >= 1e-6)) return false;
    const Point3 b{ad, bd, cd};
    // Solves A v = -b. A is symmetric, so its inverse is too, and the inverse's rows stand in for
    // its columns.
    v = Point3{-Dot(inv.row[0], b), -Dot(inv.row[1], b), -Dot(inv.row[2], b)};
    return true;
}

}  // namespace Vornqslim
