// PLY files (ascii, binary little-endian, binary big-endian) through the PLY
// library layer (formats/PlyLibrary.h), with vertex and face colours.
#pragma once

#include "formats/MeshFileInfo.h"
#include "formats/PlyLibrary.h"
#include "mesh/PolySoup.h"

// Reads a PLY file into mesh (appending; vertices are never merged), with the
// faces of a "face" element and the triangles of a "tristrips" element; the
// summary's polygon count is the face count plus the strip triangles made.
// 0; -1 cannot open, or the data is short or damaged (also a colour value that
// is not a finite number of int range); -2 not ".ply" or a header the library
// cannot read; -3 a polygon that cannot be triangulated or has more than
// kMaxPolygonCorners corners (the cap of the OBJ and OFF readers); -4 a
// face names a vertex that this file has not given; -10 out of memory; else a
// mesh status. Once the header is read *info holds a new record the caller
// owns, also when the read fails afterwards. Points that are not finite are
// left out with their faces (formats/FiniteCoordinates.h).
int ImportFromPLY(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh);

// Writes the live vertices and faces in storage mode 0 big-endian, 1
// little-endian, 2 ascii, 3 the machine's own order. 0, or -1 when the file
// cannot be created or any write or the close fails, or a coordinate is not
// finite as a float (then no file is created); -10 out of memory.
int ExportToPLY(const char* path, Vornmesh::PolySoup& mesh, int mode);

// text is at least as long as suffix and ends with it (bytes compared exactly).
bool EndsWith(const char* text, const char* suffix);

// The reader's callbacks: user data is the mesh, the integer the component
// (0 x or red, 1 y or green, 2 z or blue, 3 alpha). 1 goes on, 0 stops.
int PlyVertexCoordCB(p_ply_argument argument);
int PlyVertexColorCB(p_ply_argument argument);
int PlyFaceIndicesCB(p_ply_argument argument);
int PlyFaceColorCB(p_ply_argument argument);
// The corner list of a "tristrips" element: each corner after the first two
// makes a triangle with the two before it; -1 starts a new strip.
int PlyStripIndicesCB(p_ply_argument argument);
