// Subdivision by curved patches: every live face of the input becomes, in a
// separate output mesh, ndiv² triangles sampled from its Nagata patch. A
// corner that is not a surface vertex for the feature angle (a crease or a
// corner, as the vertex's normal tensor classifies it) takes the face's own
// normal, so sharp edges stay sharp. Each edge is sampled once for all of its
// faces, so a closed input gives a closed output; an edge that another face
// shares and that has such a corner at an end would curve differently in
// each face, and is straight in all of them. Vertices at exactly one place
// (the seams of a file built from patches) count as one vertex for the
// normals, the classification and the edges, so such seams stay closed too;
// the faces, their order and the output numbering do not change.
//
// subdiv statuses: 0 done; -1 ndiv below 1, or so large that ndiv² or the
// output face count does not fit a face index (refused on standard error
// before anything is allocated; the output mesh is then empty); -2 the output
// mesh is the input; -10 out of memory (reported; the output is incomplete).
// A face whose samples are not finite even when flat (its corners are not) is
// left out, so no output vertex is ever non-finite.
#pragma once

#include "mesh/PolySoup.h"

namespace Vornmesh {

class NagataWrapper {
public:
    explicit NagataWrapper(PolySoup& input) : input_(input) {}
    virtual ~NagataWrapper() = default;

    // Refreshes the input's cached normals, empties output and fills it.
    int subdiv(int ndiv, double sharpfeature, PolySoup& output);

private:
    PolySoup& input_;
};

}  // namespace Vornmesh
