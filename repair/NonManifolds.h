// Non-manifold places of a triangle mesh and their untying.
//
// Found: edges with three or more faces, singular vertices (two or more fans
// that do not meet at such an edge) and inconsistent edges (two faces that
// run the edge the same way). Untied in four steps, always in this order:
// cutIntoManifolds gives each extra fan its own copy of the vertex,
// SplitIconsistentEdge separates the faces of each inconsistent edge,
// pinching zips a border slit whose sides start at copies of one vertex,
// snapping welds pairs of border edges that lie on top of each other.
#pragma once

#include <map>
#include <vector>

#include "mesh/IdList.h"
#include "mesh/Point3.h"
#include "mesh/PolySoup.h"
#include "repair/TJunction.h"  // AxisBox

namespace Vornmesh {

// One border half-edge taking part in snapping.
struct SnapEdge {
    int rank = 0;   // position of its shell, largest shell first
    int layer = 0;  // the shell's layer
    int face = 0;
    int start = 0;
    int end = 0;
    Point3 midpoint;  // as made; not moved by merges
    unsigned char done = 0;
};

// Midpoint bucket: candidate pairs are only tested inside one bucket.
struct SnapBucket {
    AxisBox box;
    std::vector<SnapEdge*> edges;
};

class NonManifolds {
public:
    explicit NonManifolds(PolySoup& mesh);

    int identifySingularTopology();
    int SearchIconsistentEdge();
    int cutIntoManifolds();
    int SplitIconsistentEdge();
    int pinching(bool report);
    int snapping(bool report, double epsilon);

    // 1: not to be merged, 2: no common neighbour, 3: every common neighbour
    // is joined to both by border edges; -10 when a query ran out of memory.
    int checkSnapPair(int a, int b, IdList& common);
    // 0, or -10 when a query ran out of memory.
    int mergeSnapVertex(int kept, int removed, const IdList& common);

    PolySoup& mesh;
    int state = 0;  // bit 0: identified, bit 1: cut
    std::map<int, std::vector<IdList>> singularFans;
    std::vector<Edge> nonManifoldEdges;
    IdList singularVertices;
    std::vector<Edge> inconsistentEdges;
    std::map<int, int> cutFrom;  // copy -> source; a cut vertex -> itself
    std::multimap<int, SnapEdge*> boundaryEdgesOfFace;  // only while snapping runs

private:
    bool sameSource(int u, int x) const;
    int copyVertex(int v, int& copy);
    int walkAround(int face, int v, int copy, bool backward);
    int snapPair(SnapEdge& e1, SnapEdge& e2, int& count);
};

// Identifies; on success the counts are set and, when `out` is given, the
// object goes to the caller, who unties with it and deletes it.
int IdentifyNonManifolds(NonManifolds** out, PolySoup& mesh, int& edgeCount, int& vertexCount);
// The four untie steps on an identified object.
int UntieNonManifolds(NonManifolds* nm, bool report, double epsilon);
// Identifies and, when anything was found, unties and reports it.
int UntieNonManifolds(PolySoup& mesh, bool report, double epsilon);

}  // namespace Vornmesh
