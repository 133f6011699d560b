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
    double volume = 0.0;        // divergence-theorem volume of the faces as wound
};
ShapeStats MeasureShape(const Vornmesh::PolySoup& m);

}  // namespace testsupport
