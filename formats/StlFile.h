// STL files, ascii and binary, and the corner rules the polygon readers share.
#pragma once

#include <cstddef>

#include "formats/MeshFileInfo.h"
#include "mesh/IdList.h"
#include "mesh/PolySoup.h"

// STL kinds.
constexpr int kStlNone = 0;
constexpr int kStlAscii = 1;
constexpr int kStlBinary = 2;

// Reads an STL file into mesh (appending), merging corners within tolerance.
// 0; -1 cannot open/read, an ascii facet cut short or a value that is not one
// number; -2 not ".stl" or neither kind (binary data behind a "solid" header
// whose count does not fit its length among them); else a mesh status.
// Left out and counted as NG: an ascii facet with fewer than three usable
// corners, more than three vertex lines, a second "outer" or no "endfacet"
// before the next "facet"; a binary facet with a coordinate that is not
// finite. Ascii keywords count wherever they stand on a line, but the rest of
// a "solid" or "endsolid" line is the solid's name (up to a "facet normal"
// after "solid", a "solid" after "endsolid").
// Once the file is recognised *info holds a new record the caller owns, also
// when the read fails afterwards.
int ImportFromSTL(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh, double tolerance);

// The same read with ascii text taken readBuffer bytes at a time (16 at
// least; the reader above takes 1 MB): a small buffer refills within every
// few words and gives the same mesh and status.
int ImportFromSTL(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh, double tolerance,
                  std::size_t readBuffer);

// Writes every live face (mode 1 ascii, 2 binary). 0, or -1 when the file
// cannot be created or written, or a corner is not finite (binary: not finite
// as a float), which is refused before the file is created. Fills the
// face-normal cache.
int ExportToSTL(const char* path, Vornmesh::PolySoup& mesh, int mode);

// Writes the listed faces in list order, once per appearance, without colours;
// an index that names no live face is skipped. Same results.
int ExportFacesToSTL(const char* path, Vornmesh::PolySoup& mesh, const Vornmesh::IdList& faces, int mode);

// Stores 0 (neither), 1 (ascii) or 2 (binary) in kind and returns 0; -1 when
// the file cannot be opened or read. A leading byte-order mark is skipped;
// a pipe is read whole, since it can tell its length no other way.
int DetectSTLType(int& kind, const char* path);

// The three ids are pairwise different.
bool IsProperTriangle(int a, int b, int c);

// 0: no face; 3: (a, b, c) is the triangle (ids may be moved); 4: a quadrilateral.
int NormalizeQuad(int& a, int& b, int& c, int& d);

// Some corner equals the next one, the last counting the first as its next.
bool HasRepeatInRow(const Vornmesh::IdList& corners);

// The corners without those equal to the next one (cyclically): a corner
// repeated in a row is no corner.
Vornmesh::IdList WithoutRepeatsInRow(const Vornmesh::IdList& corners);

// How many different ids the corners name.
std::size_t DistinctCount(const Vornmesh::IdList& corners);
