/*
 * Free functions on Point3 that build a new point from their arguments; only PointNormalize
 * changes its argument in place. Lengths and distances take the square root of a sum of squares.
 */
#include <cmath>

#include "mesh/Point3.h"

namespace Vornmesh {

double PointSquaredDistance(const Point3& a, const Point3& b) {
    const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    // No square root is taken, so distances can be compared without the cost of one.
    return dx * dx + dy * dy + dz * dz;
}

double PointDistance(const Point3& a, const Point3& b) { return std::sqrt(PointSquaredDistance(a, b)); }

double PointLength(const Point3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

Point3 PointScale(const Point3& a, double s) { return Point3{a.x * s, a.y * s, a.z * s}; }

// Divides rather than multiplying by 1/s: the two differ in the last bit.
Point3 PointDivide(const Point3& a, double s) { return Point3{a.x / s, a.y / s, a.z / s}; }

Point3 PointDifference(const Point3& a, const Point3& b) { return Point3{a.x - b.x, a.y - b.y, a.z - b.z}; }

Point3 PointSum(const Point3& a, const Point3& b) { return Point3{a.x + b.x, a.y + b.y, a.z + b.z}; }

Point3 PointCross(const Point3& a, const Point3& b) {
    // Right-handed order: (1,0,0) crossed with (0,1,0) gives (0,0,1).
    return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void PointNormalize(Point3& a) {
    // A zero-length vector divides by zero here, giving NaN components.
    const double len = PointLength(a);
    a.x /= len;
    a.y /= len;
    a.z /= len;
}

Point3 PointNegate(const Point3& a) { return Point3{-a.x, -a.y, -a.z}; }

}  // namespace Vornmesh
