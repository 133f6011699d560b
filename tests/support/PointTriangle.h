// Exact point-to-triangle distance by closest-point regions, written apart
// from the mesh library so that tests and benchmarks can check it.
#pragma once

#include <cmath>

#include "mesh/Point3.h"

namespace testsupport {

// Squared distance from p to triangle abc.
inline double PointTriangleDistance2(const Vornmesh::Point3& p, const Vornmesh::Point3& a, const Vornmesh::Point3& b,
                                     const Vornmesh::Point3& c) {
    using Vornmesh::Point3;
    auto sub = [](const Point3& u, const Point3& v) { return Point3{u.x - v.x, u.y - v.y, u.z - v.z}; };
    auto dot = [](const Point3& u, const Point3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; };
    auto at = [](const Point3& o, const Point3& d, double t) { return Point3{o.x + t * d.x, o.y + t * d.y, o.z + t * d.z}; };
    // d1 and d2 project p - a onto the two edges from a. When both are at most 0, a is the closest
    // point.
    const Point3 ab = sub(b, a), ac = sub(c, a), ap = sub(p, a);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap);
    Point3 q;
    if (d1 <= 0 && d2 <= 0) {
        q = a;
    } else {
        const Point3 bp = sub(p, b);
        const double d3 = dot(ab, bp), d4 = dot(ac, bp);
        const Point3 cp = sub(p, c);
        const double d5 = dot(ab, cp), d6 = dot(ac, cp);
        // vc, vb and va select the edge regions: vc ≤ 0 with the matching signs sends p to edge
        // ab, vb ≤ 0 to edge ac, and va ≤ 0 to edge bc.
        const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0 && d4 <= d3) {
            q = b;
        } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
            // On edge ab the parameter d1 / (d1 - d3) runs from 0 at a to 1 at b.
            q = at(a, ab, d1 / (d1 - d3));
        } else if (d6 >= 0 && d5 <= d6) {
            q = c;
        } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
            q = at(a, ac, d2 / (d2 - d6));
        } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
            q = at(b, sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6)));
        } else {
            // Inside the triangle the weights are normalised. For p = (0.25, 0.25, 1) over a =
            // (0,0,0), b = (1,0,0), c = (0,1,0), vb = vc = 0.25 and va = 0.5, so q = (0.25, 0.25,
            // 0) and the result is 1.
            const double den = 1.0 / (va + vb + vc);
            q = at(at(a, ab, vb * den), ac, vc * den);
        }
    }
    const Point3 d = sub(p, q);
    return dot(d, d);
}

// Distance from p to triangle abc.
inline double PointTriangleDistance(const Vornmesh::Point3& p, const Vornmesh::Point3& a, const Vornmesh::Point3& b,
                                    const Vornmesh::Point3& c) {
    return std::sqrt(PointTriangleDistance2(p, a, b, c));
}

}  // namespace testsupport
