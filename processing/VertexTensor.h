// The normal tensor of one vertex: the area-weighted mean of the outer
// products of its faces' unit normals, and the vertex's class by the
// eigenvalues of that tensor (surface, crease or corner).
//
// Type 0: not built (no live vertex, no faces, or total face area below
// 2^-52); 1 surface; 2 crease; 3 corner. The decimation, the subdivision and
// the smoother read the type; the ratio weighs the crease and corner measures
// against the surface measure (1/tan^2(theta/2) - 1 for a feature angle theta).
#pragma once

#include <vector>

#include "mesh/Point3.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

struct VertexTensor {
    PolyVertex* vertex = nullptr;
    int type = 0;
    double ratio = 0.0;
    double tensor[3][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    std::vector<double> eigenValues = std::vector<double>(3, 0.0);   // descending, none negative
    std::vector<Point3> eigenVectors = std::vector<Point3>(3);       // in the order of the values

    VertexTensor() = default;
    // Needs the unit normals of v's faces in the face caches (the caller
    // refreshes them); the face areas are recomputed and cached.
    VertexTensor(PolySoup& mesh, int v, double ratio);

    // Eigen analysis and type of a built tensor (type not 0).
    void classify();

    // The rule classify applies, on plain arrays: returns the type (1, 2 or 3),
    // the eigenvalues (descending, each one not above 0 made 0) and, when
    // vectors is not null, the eigenvectors in their order.
    static int Classify(const double tensor[3][3], double ratio, double values[3], Point3* vectors);

    // The type alone, always the one Classify gives: decided from closed-form
    // eigenvalues where every comparison clears a bound on the error of both
    // methods, else by Classify itself. For callers that classify millions.
    static int TypeOf(const double tensor[3][3], double ratio);
    // Its two halves, for callers that keep the eigenvalues of a tensor that
    // then drifts: closed-form eigenvalues (descending, within about 1e-7 of
    // the norm), and the type they decide when every comparison clears the
    // error bound err on the eigenvalues (-1 when one does not).
    static void ClosedFormEigenvalues(const double tensor[3][3], double values[3]);
    static int DecidedType(const double values[3], double err, double ratio);
    // The error bound TypeOf uses for a tensor of Frobenius norm `norm`.
    static double EigenErrorBound(double norm) { return 1e-5 * norm + 1e-11; }

    // The area-weighted tensor of v's faces from the cached unit normals, with
    // areas computed from the coordinates and not stored, so it may run on
    // many vertices at once. Returns false where the type would be 0.
    static bool AreaWeightedTensor(const PolySoup& mesh, int v, double tensor[3][3]);
    // The same over a list of live faces in ascending order, as for vertices
    // at one place taken as one.
    static bool AreaWeightedTensor(const PolySoup& mesh, const IdList& faces, double tensor[3][3]);
};

}  // namespace Vornmesh
