// Closing the holes of a whole mesh.
//
// HoleFiller finds the boundary loops, decides which are holes (an open
// surface keeps the largest border of each shell open), closes each hole with
// FillHole and closes slits, loops whose sides lie on top of each other, by
// correcting the T-junctions along them. CleanHoleFiller wraps it in a small
// repair pipeline: T-junctions on the loops, untying, fill, untying, removal of
// single-face shells, and up to four more fills while holes remain.
#pragma once

#include "mesh/IdList.h"
#include "mesh/Point3.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

// Process-wide progress of the loop walks, both 0 at start. A pipeline sets
// the target; one extra progress line is written when the count reaches it
// (a target of 0 is never met). CleanHoleFiller resets the count.
struct HoleFillProgress {
    static int count;
    static int target;
};

// Fills the holes of the mesh. solid: every boundary loop is a hole; else the
// outer border of each shell stays open. remsh is FillHole's option word. The
// counts (loops closed, borders left open) are written only on success; the
// face list, when given, is emptied first and receives the new faces that are
// still live at the end, in the order they were created. 0 or -10.
int HoleFiller(PolySoup& mesh, bool solid, int remsh, int* filled, int* outer, bool verbose, IdList* newFaces);

// The pipeline around HoleFiller. tolD: T-junction tolerance, or null for
// 1e-5 of the bounding-box diagonal. filled: loops closed by the first fill.
// 0, or the status of the first step that fails.
int CleanHoleFiller(const double* tolD, PolySoup& mesh, bool solid, int remsh, int& filled, bool verbose);

// The walk over the loops of one mesh or shell, sorted largest first. 0 or -10.
int FillLoops(const HalfEdgeLoops& loops, int& filled, PolySoup& mesh, bool solid, int remsh, int& outer,
              bool verbose, IdList* newFaces);

// Centroid of the loop's points (always written) and the unit normal of their
// best-fit plane; false when the loop's area vector is negligible.
bool FitLoopPlane(Point3& normal, const PolySoup& mesh, const HalfEdgeLoop& loop, Point3& centroid);

// Area of the loop projected onto the plane FitLoopPlane gave.
double ProjectedLoopArea(const Point3& normal, const PolySoup& mesh, const HalfEdgeLoop& loop,
                         const Point3& centroid);

// True when every component of the loop's area vector is below 1e-8.
bool IsZeroAreaLoop(const PolySoup& mesh, const HalfEdgeLoop& loop);
bool IsZeroAreaLoop(const PolySoup& mesh, const VertexLoop& loop);

}  // namespace Vornmesh
