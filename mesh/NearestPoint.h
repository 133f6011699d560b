// The point of a mesh nearest to a query point.
//
// NearestPoint searches all live faces through the mesh's cached face kd-tree
// (built on the first call for a parameter pair); NearestPointOfFaces tests the
// faces of a given list one by one, in their order. Both measure a face by its
// plane when the foot point lies inside it, else along its edges and corners.
// The tree queries shrink the classification margin of the face routines
// (kFaceMargin) to a rounding margin, so their distances are true at any
// scale; NearestPointOfFaces keeps the face routines' margin.
// `pair` is the tolerance pair of the queries: [0] a length, [1] an angle in
// radians for four-corner faces (every caller passes 0.01 and pi/12000).
//
// NearestPoint: 0 a point was found; 1 the mesh offered none; -1 a negative
// tolerance; -9 no tree could be had or walked (a mesh without faces); the
// result is untouched on -1 and -9. NearestPointOfFaces: 0; -1 a negative
// tolerance (result untouched); -9 or another negative status of a face
// routine, with the result holding the best point found before.
#pragma once

#include "mesh/IdList.h"
#include "mesh/KdTreeFace.h"
#include "mesh/Point3.h"
#include "mesh/PolyResultPoint.h"

namespace Vornmesh {

class PolySoup;

// The nearest-point visitor of a tree walk. Seeded with the first live vertex
// of the mesh, so pruning works from the first leaf on. Visiting a face stores
// its recomputed normal in the mesh's face cache.
class KdTreeFaceNearestProcesser final : public KdTreeFaceProcesser {
public:
    KdTreeFaceNearestProcesser(const Point3& query, const double* pair, PolySoup* mesh);

    int TestBox(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax) override;
    int AcceptFaces(const int* ids, int count) override;
    int VisitFaces(const int* ids, int count) override;

    PolySoup* mesh;
    Point3 query;
    double pair[2];
    Point3 bestPoint;
    int hitType;  // -1 none, 0 vertex, 1 edge, 2 face
    int ids[2];   // -1 when not in use
    double bestSquared;

    // Off: normals are computed as a recomputing query would, but not stored,
    // so that queries can run side by side on one mesh.
    void storeNormals(bool on) { storeNormals_ = on; }

private:
    bool storeNormals_ = true;
};

int NearestPoint(const double* pair, PolyResultPoint& result, const Point3& query, PolySoup& mesh);

int NearestPointOfFaces(const IdList& faces, PolyResultPoint& result, const Point3& query, const double* pair,
                        const PolySoup& mesh);

// NearestPoint on a tree already built for the pair (PolySoup::GetFaceKdTree),
// leaving the mesh untouched: safe to call from several threads at once. Same
// statuses and result as NearestPoint; an allocation failure is thrown.
int NearestPointInTree(const KdTreeFace& tree, const double* pair, PolyResultPoint& result, const Point3& query,
                       const PolySoup& mesh);

// NearestPoint walking the tree in the plain child order (below, above,
// straddling) through KdTreeFace::Walk. NearestPoint itself visits the nearer
// child first, which finds the same smallest distance with fewer faces.
int NearestPointPlainOrder(const double* pair, PolyResultPoint& result, const Point3& query, PolySoup& mesh);

}  // namespace Vornmesh
