// The whole repair of a mesh as one fixed sequence of eight steps, and the
// diagnosis that counts what each of those steps would repair.
//
// Each step announces itself with a "/p:" line and, once it has succeeded,
// reports its count with an "/o:" line, so that a calling program can follow
// the work. A step that fails writes "<pipeline>-><step>: status= <code>" to
// standard error and ends the pipeline with that code; positive statuses of
// the operations count as success.
//
// nshell: positive n keeps the n largest shells; negative -n treats shells of
// at most n faces as small; 0 has no shell step.
// smallTol: length tolerance of the T-junction, small-edge and small-face steps.
// angle: fold angle in degrees; 0 or less (or NaN) skips the folded-part step.
// solid: every boundary loop is a hole; else the outer border of each shell
// is left open.
#pragma once

#include "mesh/PolySoup.h"

namespace Vornmesh {

// Repairs the mesh in place: orientation, T-junctions, small edges and faces,
// non-manifold places, holes (fair: fill with fairing), folded parts, small
// shells, then counts the border edges left. Sets HoleFillProgress::target to
// half the number of boundary loops at the start and back to 0 on success.
// 0, the first negative status of a step, or -10 when memory runs out.
int MeshCleaner(int nshell, PolySoup& mesh, double smallTol, double angle, bool fair, bool solid);

// Counts the defects the same eight steps would repair. Changes no face or
// vertex; shell layers it adds are deleted again; face caches are dropped and
// recomputed. Returns like MeshCleaner.
int MeshChecker(int nshell, PolySoup& mesh, double smallTol, double angle, bool solid);

// The face limit of "shells of at most -nshell faces" for a negative nshell,
// without overflow: INT_MIN gives INT_MAX.
int SmallShellLimit(int nshell);

}  // namespace Vornmesh
