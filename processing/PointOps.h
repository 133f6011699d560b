// The few vector operations on points the processing steps share.
#pragma once

#include "mesh/Point3.h"

namespace Vornmesh {
namespace pointops {

inline Point3 Sub(const Point3& a, const Point3& b) { return Point3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double Dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Point3 Cross(const Point3& a, const Point3& b) {
    return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Six times the signed volume of the tetrahedron (o, p, q, r).
inline double TetraVolume6(const Point3& o, const Point3& p, const Point3& q, const Point3& r) {
    return Dot(Sub(p, o), Cross(Sub(q, o), Sub(r, o)));
}

}  // namespace pointops
}  // namespace Vornmesh
