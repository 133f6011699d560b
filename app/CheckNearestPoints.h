// Mesh-to-mesh deviation check: for every live vertex of model 1, the nearest
// point of model 2, and a report of the largest, smallest and mean distance
// and of the number of vertices farther than the tolerance.
//
// Writes its lines to standard output and returns 0. When model 2 has no live
// face, or model 1 no live vertex, it writes the two count lines, then one
// line on standard error and no figures, and returns -1 (model 2 is named
// first when both are empty). Model 2 gets its face kd-tree cached (built once
// for all queries); model 1 is not changed (nor are model 2's cached normals:
// queries compute them without storing, which lets them run in parallel). A
// vertex whose coordinates are not numbers adds no distance; the figures are
// the true ones at any scale, and with no distance at all (every vertex of
// model 1 not a point) the largest, the smallest and the mean read 0. An allocation failure is thrown, with no
// result line.
#pragma once

#include "mesh/PolySoup.h"

namespace trelvix {

struct NearestPointCheck {
    Vornmesh::PolySoup* model1;
    Vornmesh::PolySoup* model2;
    double tolerance;
};

int CheckNearestPoints(const NearestPointCheck& check);

}  // namespace trelvix
