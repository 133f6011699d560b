// Wavefront OBJ and OFF/COFF files. The readers append to the mesh, hand
// back a MeshFileInfo, split quadrilaterals and triangulate longer polygons
// before they return, so the mesh holds triangles only.
//
// Reader statuses: 0 (or a positive status of the quadrilateral split);
// -1 the file cannot be opened or read, or (OFF) the header is no OFF/COFF
// header, its counts cannot be read or the data ends before the counts are
// met; -2 the extension is not "obj"/"off"; -3 a polygon cannot be
// triangulated or has more than kMaxPolygonCorners corners; -4 a face names a
// vertex this file did not define; -10 out of memory; any other status of a
// mesh call unchanged. A failed read writes no summary line and keeps what it
// had added (quadrilaterals stay unsplit). Points that are not finite are
// left out with their faces (formats/FiniteCoordinates.h).
//
// Writers: 0, or -1 when the file cannot be created, written or closed, or
// a coordinate is not finite (then no file is created).
#pragma once

#include "formats/MeshFileInfo.h"
#include "mesh/PolySoup.h"

// Longest polygon a reader triangulates; the triangulation's time grows with
// the cube of the corner count and no real face comes near this.
constexpr int kMaxPolygonCorners = 2048;

int ImportFromOBJ(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh);
int ImportFromOFF(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh);

int ExportToOBJ(const char* path, Vornmesh::PolySoup& mesh);
// COFF when the mesh's vertices carry colours.
int ExportToOFF(const char* path, Vornmesh::PolySoup& mesh);
