// Small meshes built in memory for the tests.
#pragma once

#include <initializer_list>

#include "mesh/PolySoup.h"

namespace testsupport {

// Adds the points with tolerance 0 and returns the index of the first one
// (indices are consecutive on a fresh mesh).
int AddPoints(Vornmesh::PolySoup& m, std::initializer_list<Vornmesh::Point3> pts);
// Adds a triangle (or quadrilateral) on existing vertex ids; returns its face id.
int AddFace(Vornmesh::PolySoup& m, std::initializer_list<int> ids, int layer = 0);

// Outward-facing closed tetrahedron on (0,0,0), (1,0,0), (0,1,0), (0,0,1).
void MakeTetrahedron(Vornmesh::PolySoup& m);
// Outward-facing closed cube of 12 triangles on [0,s]^3 shifted by (ox, oy, oz).
void MakeCube(Vornmesh::PolySoup& m, double s = 1.0, double ox = 0.0, double oy = 0.0, double oz = 0.0);
// Flat grid of nx by ny squares, each cut into two triangles, in the z = 0 plane, facing +z.
void MakeGrid(Vornmesh::PolySoup& m, int nx, int ny, double step = 1.0);
// Outward-facing closed torus around the z axis: `segments` steps round the
// axis, `sides` round the tube of radius r at distance R. Point (i, j) is
// vertex 1 + i * sides + j on a fresh mesh; quad (i, j) is cut into faces
// 2 (i * sides + j) + 1 and + 2.
void MakeTorus(Vornmesh::PolySoup& m, int segments, int sides, double R, double r);

// A deterministic value in [-1, 1] for each integer.
double Jitter(unsigned long long k);
// Closed box [0,sx] x [0,sy] x [0,sz], n x n squares a side, two triangles
// each, faces outward, every vertex then moved by up to `noise` along each
// axis (Jitter of 3 id, 3 id + 1, 3 id + 2); with `hole`, one square of the
// top is left out. The point map is rebuilt at the moved points.
void MakeNoisyBox(Vornmesh::PolySoup& m, int n, double sx, double sy, double sz, double noise, bool hole = false);

// Icosahedron inscribed in the unit sphere, each face split into four
// `levels` times with the new points pushed onto the sphere; faces outward.
// Levels 3 gives 642 vertices and 1280 faces.
void MakeIcosphere(Vornmesh::PolySoup& m, int levels);

// Sum of the live faces' areas, computed afresh from the coordinates.
double TotalArea(const Vornmesh::PolySoup& m);

// What an independent look at the faces says about a surface.
struct ShapeStats {
    int faces = 0;
    int borderEdges = 0;        // edges with one face
    int crowdedEdges = 0;       // edges with three or more faces
    int repeatedHalfEdges = 0;  // a directed edge used twice: orientation disagrees
    int pinchedVertices = 0;    // faces round a vertex that fall into two or more fans
    double volume = 0.0;        // divergence-theorem volume of the faces as wound
};
ShapeStats MeasureShape(const Vornmesh::PolySoup& m);

// Total length of the border edges (edges with one face), or -1 when one of
// them leaves the outline of the square [0, n]² in the z = 0 plane.
double BorderLengthOnSquare(const Vornmesh::PolySoup& m, double n);

}  // namespace testsupport
