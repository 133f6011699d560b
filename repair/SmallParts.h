// Finding and removing parts of a mesh too small to keep: faces that repeat a
// corner, faces flatter than a height, edges shorter than a length, and shells
// with few faces. Lengths and heights are absolute, in mesh units.
#pragma once

#include "mesh/PolySoup.h"

namespace Vornmesh {

// Counts degenerate faces, faces on short edges and flat faces, each once.
int CountSmallFace(PolySoup& mesh, double tolerance, int& count);
// Collapses edges not longer than the threshold; the count is the faces removed.
int RemoveSmallEdge(PolySoup& mesh, double threshold, int* count);
// Removes faces whose height is at most the threshold by collapses, flips and deletions.
int RemoveSmallFace(PolySoup& mesh, double height, int* count);

// Shells of at most maxFaces faces.
int CountSmallShell(PolySoup& mesh, int maxFaces, int& count);
// Deletes the shells of at most maxFaces faces, unless no shell is larger (then 1).
int RemoveSmallShell(PolySoup& mesh, int maxFaces, int& count);
// Keeps the `keep` largest shells and deletes the rest.
int LeaveLargeShell(PolySoup& mesh, int keep, int& count);

}  // namespace Vornmesh
