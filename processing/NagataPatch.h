// The cubic triangular patch that replaces one face in the subdivision: a
// Bezier control net built from the three corner positions and normals, so
// that the patch meets each corner with that corner's normal.
//
// Statuses: edgeControlPoints gives 1 when the edge has no defined curve (zero
// length, a normal along the edge or not finite) and was made straight, with
// its control points at the thirds; sample gives 1 when the curved patch had
// a point that is not finite and the flat patch (all edges straight) was
// sampled instead, and -1 when even the flat patch is not finite (the input
// itself is not); sampleEdge gives 1 when it made the curve straight and -1
// when even the straight edge is not finite; every other result is 0.
#pragma once

#include <cstddef>

#include "mesh/Point3.h"

namespace Vornmesh {

struct NagataPatch {
    // Slots by the powers (i, j, k) of the barycentric coordinates (u, v, w):
    // 0 (3,0,0), 1 (2,1,0), 2 (1,2,0), 3 (0,3,0), 4 (2,0,1), 5 (1,1,1),
    // 6 (0,2,1), 7 (1,0,2), 8 (0,1,2), 9 (0,0,3).
    Point3 b[10];

    // Builds the net and writes the three corners of each of the ndiv²
    // sub-triangles into buffer (3·ndiv² points), row by row from edge 0→1.
    // Nothing is written when ndiv is below 1.
    static int sample(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& N0, const Point3& N1,
                      const Point3& N2, int ndiv, Point3* buffer);

    // The corners of edges 0, 1 and 2: 0→1, 0→2 and 1→2.
    static const int edgeEnds[3][2];

    // straight, when given, names the edges that are made straight whatever
    // their normals.
    static int controlNet(const Point3 positions[3], const Point3 normals[3], NagataPatch& net,
                          const bool* straight = nullptr);
    // The net with every edge straight: the flat triangle.
    static void flatNet(const Point3 positions[3], NagataPatch& net);

    // The cubic pA, c1, c2, pB of one edge.
    static int edgeControlPoints(const Point3& pA, const Point3& pB, const Point3& nA, const Point3& nB,
                                 Point3 out[4]);

    static Point3 evaluate(double u, double v, double w, const NagataPatch& net);

    // The ndiv+1 points of one edge curve at the parameters k/ndiv from pA,
    // the ends exactly pA and pB; the straight edge when straight is set. The
    // same arguments always give the same bits, so faces that share an edge
    // share its points.
    static int sampleEdge(const Point3& pA, const Point3& pB, const Point3& nA, const Point3& nB, bool straight,
                          int ndiv, Point3* out);

    // The grid points G(p, q) = (1 − a·(p+q), a·p, a·q), a = 1/ndiv, p + q <= ndiv,
    // stored row by row (q), p within a row; (ndiv+1)(ndiv+2)/2 of them.
    static std::size_t gridSize(int ndiv);
    static std::size_t gridIndex(int p, int q, int ndiv);
    static void sampleGrid(const NagataPatch& net, int ndiv, Point3* grid);
    // The grid index of corner c (0..2) of sub-triangle j of row i, in the
    // order sample writes them.
    static std::size_t cornerGridIndex(int i, int j, int c, int ndiv);
    // The grid index of point k (0..ndiv) of edge e, numbered as for
    // controlNet, counted from the edge's first corner.
    static std::size_t edgeGridIndex(int e, int k, int ndiv);

    // The curved net (with the straight edges given), sampled on the grid;
    // the flat one when a point of the curved patch is not finite. With
    // interiorOnly the points on the edges are left as they are. Status as
    // sample.
    static int sampleGridWithFallback(const Point3 positions[3], const Point3 normals[3], int ndiv, Point3* grid,
                                      const bool* straight = nullptr, bool interiorOnly = false);
};

}  // namespace Vornmesh
