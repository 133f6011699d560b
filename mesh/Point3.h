// Point and vector arithmetic on three doubles.
#pragma once

namespace Vornmesh {

struct Point3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

double PointDistance(const Point3& a, const Point3& b);
double PointSquaredDistance(const Point3& a, const Point3& b);
double PointLength(const Point3& a);
Point3 PointScale(const Point3& a, double s);
Point3 PointDivide(const Point3& a, double s);
Point3 PointDifference(const Point3& a, const Point3& b);
Point3 PointSum(const Point3& a, const Point3& b);
Point3 PointCross(const Point3& a, const Point3& b);
void PointNormalize(Point3& a);
Point3 PointNegate(const Point3& a);

// Not a named helper of the library's interface, but every geometric routine needs it.
inline double PointDot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace Vornmesh
