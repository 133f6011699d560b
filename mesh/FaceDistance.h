// A point measured against one face (triangle or four-corner face) of a mesh:
// the face's plane, whether a point on that plane is inside the face, and the
// nearest point of the face's edges and corners.
//
// `tolerance` is the pair of the nearest-point queries: [0] a length (the
// degenerate doubled area, the corner distance of the four-corner inside test,
// the line-projection tolerance, the slack of the edge test), [1] an angle in
// radians used only by the four-corner inside test. Both must be 0 or more.
//
// Statuses: FacePlane 0, 1 degenerate triangle, -1 no face or mesh or a
// negative tolerance, -9 a corner is not a live vertex or the eigen analysis
// failed. PointInFace 0 inside, 1 outside, -1 as above, -9 a dead corner or a
// failed geometry routine. NearestPointOnFaceBoundary 0, -1 a negative
// tolerance, -9 a dead corner (the best point found before it is delivered);
// when no edge qualifies it delivers distance 1e16 with vertex id 0.
#pragma once

#include "mesh/Point3.h"

namespace Vornmesh {

class PolySoup;
struct PolyFace;

// The distance NearestPointOnFaceBoundary delivers when no edge qualified.
constexpr double kNoBoundaryDistance = 1e16;

int FacePlane(Point3& centroid, const PolyFace* face, const PolySoup* mesh, const double* tolerance, Point3& normal);

int PointInFace(const Point3& centroid, const Point3& normal, const Point3& point, const PolyFace* face,
                const PolySoup* mesh, const double* tolerance);

// type 0 vertex (ids[0]), 1 edge (ids[0], ids[1]).
int NearestPointOnFaceBoundary(const PolyFace* face, const double* tolerance, const Point3& query, const PolySoup* mesh,
                               Point3& point, double& distance, int& type, int ids[2]);

}  // namespace Vornmesh
