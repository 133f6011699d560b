// Error quadric of the decimation: the symmetric 4x4 matrix of summed squared
// plane distances, as ten coefficients and a weight carried beside them, and
// the 3x3 matrix helper that inverts its upper-left part.
#pragma once

#include "mesh/Point3.h"

namespace Vornqslim {

struct Mat3 {
    Vornmesh::Point3 row[3];

    Mat3() = default;
    Mat3(const Vornmesh::Point3& r0, const Vornmesh::Point3& r1, const Vornmesh::Point3& r2) : row{r0, r1, r2} {}

    Mat3 operator/(double s) const;
    // Cofactor matrix: rows r1 x r2, r2 x r0, r0 x r1.
    Mat3 adjoint() const;
    // Inverse of m into out; returns the determinant (0, with out unchanged,
    // when it is exactly 0).
    static double inverse(Mat3& out, const Mat3& m);
};

struct Quadric3 {
    double a2 = 0.0, ab = 0.0, ac = 0.0, ad = 0.0;
    double b2 = 0.0, bc = 0.0, bd = 0.0;
    double c2 = 0.0, cd = 0.0;
    double d2 = 0.0;
    double area = 0.0;  // weight beside the coefficients; never scales them

    // Quadric of the plane n.x + d = 0 (n a unit normal); area is only stored.
    void init(const Vornmesh::Point3& n, double d, double weight);
    Quadric3& operator+=(const Quadric3& o);
    // Scales the coefficients, not the area.
    Quadric3& operator*=(double s);
    double evaluate(double x, double y, double z) const;
    double evaluate(const Vornmesh::Point3& v) const { return evaluate(v.x, v.y, v.z); }
    // Point of least error, when the 3x3 part's determinant is at least 1e-6 in
    // absolute value; otherwise false and v unchanged.
    bool optimize(Vornmesh::Point3& v) const;
};

}  // namespace Vornqslim
