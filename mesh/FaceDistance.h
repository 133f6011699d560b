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
// when it found no candidate it delivers distance 1e16 with vertex id 0.
#pragma once

#include "mesh/Point3.h"

namespace Vornmesh {

class PolySoup;
struct PolyFace;

// The distance NearestPointOnFaceBoundary delivers when it found no candidate.
constexpr double kNoBoundaryDistance = 1e16;

// The classification margin, absolute in the mesh's units: a foot closer than
// this to an edge counts as outside, a projection closer than this to an end
// of an edge as that corner, and an edge shorter than this is measured by its
// corners alone. Right for millimetre parts; on a face not much larger than it
// the margin moves the measured point, so a caller that needs true distances
// at any scale passes a smaller margin (down to 0) to the overloads below.
constexpr double kFaceMargin = 0.001;

int FacePlane(Point3& centroid, const PolyFace* face, const PolySoup* mesh, const double* tolerance, Point3& normal);

int PointInFace(const Point3& centroid, const Point3& normal, const Point3& point, const PolyFace* face,
                const PolySoup* mesh, const double* tolerance);
int PointInFace(const Point3& centroid, const Point3& normal, const Point3& point, const PolyFace* face,
                const PolySoup* mesh, const double* tolerance, double margin);

// type 0 vertex (ids[0]), 1 edge (ids[0], ids[1]). The point delivered is the
// nearest candidate: the corners of every edge (also of one too short to
// measure along) and the edge points between the margins.
int NearestPointOnFaceBoundary(const PolyFace* face, const double* tolerance, const Point3& query, const PolySoup* mesh,
                               Point3& point, double& distance, int& type, int ids[2]);
int NearestPointOnFaceBoundary(const PolyFace* face, const double* tolerance, const Point3& query, const PolySoup* mesh,
                               Point3& point, double& distance, int& type, int ids[2], double margin);

}  // namespace Vornmesh
