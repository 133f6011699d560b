// Nastran-style bulk data in fixed columns: grid points (GRID, GRID*), shell
// elements (CTRIA3, CQUAD4, and CTRIA3*, CQUAD4* with their continuation)
// and the coordinate systems of grid points (CORD2R, CORD2C, CORD2S and
// their large-field forms; GRDSET's CP for grid points whose CP is blank),
// small (8-column) and large (16-column) fields. A line is read whole up to
// its line feed, however long.
//
// The section from "begin bulk" to ENDDATA is read whole, then the mesh is
// built: cards come in any order, vertices are made in grid-card order and
// faces in element-card order. Nothing after ENDDATA is read. The
// continuation of a card is the next line that is neither blank nor a "$"
// comment.
//
// ImportFromBulk: 0; -1 the file cannot be opened or read, or a card cannot
// be read from its fixed columns (a comma in the first field, as in the
// free-field form, a tab, or a field that holds anything but one number and
// blanks), or the file is cut short (a card without its continuation, no
// ENDDATA card: the last card is then not taken), or a grid point's
// coordinate system cannot place it, or an id or CP holds a whole number
// beyond a 32-bit int (one line on standard error for each); -2 wrong
// extension or no "begin bulk" line; -4 an element names a grid id no grid
// point of the section defines; -10 out of memory; another status of a mesh
// call unchanged. A failed read writes no summary line and keeps what it
// could build from the cards before the failing one. Points that are not
// finite are left out with their elements (formats/FiniteCoordinates.h).
// Other shell and solid elements (CTRIA6, CTRIAR, CQUAD8, CQUADR, CTETRA,
// CPENTA, CHEXA) and INCLUDE cards are left out and counted in one line on
// standard error; other cards are ignored.
//
// Writers: 0, or -1 when the file cannot be created, written or closed, or a
// coordinate is not finite (no field can hold it; then no file is created).
#pragma once

#include <cstdio>

#include "formats/MeshFileInfo.h"
#include "mesh/PolySoup.h"

int ImportFromBulk(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh);

// Field format 1 writes large-field grid points, anything else small ones.
int ExportToBulk(int fieldFormat, const char* path, Vornmesh::PolySoup& mesh);
// A complete deck: solution header, the cards, one PSHELL per shell, MAT1.
int ExportToBulkDeck(const char* path, Vornmesh::PolySoup& mesh, int fieldFormat);

// Writes the grid and element cards to an open file. With the deck flag the
// elements go shell by shell, property id = shell number, and shellCount
// (may be null) receives the number of shells. 0; -1 a coordinate is not
// finite or a write failed; a negative status of the shell split.
int WriteBulkRecords(int& elementCount, Vornmesh::PolySoup& mesh, FILE* file, int fieldFormat, bool deck,
                     int& gridCount, int* shellCount);

// A coordinate as an 8-character (small) or 16-character (large) field. The
// form is chosen by the value as printed, so rounding never carries it into
// the wrong range. 0, or -1 (out holds "") for a value that is not finite.
// out must hold 20 bytes.
int FormatSmallField(char* out, double value);
int FormatLargeField(char* out, double value);

// A field's number as Nastran writes reals: atof's forms plus a D exponent
// ("1.5D3") and an exponent without a letter ("7.85-6", "1.5+3"). Leading
// blanks are skipped; reading stops at the first character that is no part
// of the number; an empty field is 0.
double ParseBulkReal(const char* begin, const char* end);
