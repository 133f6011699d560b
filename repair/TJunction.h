// T-junctions: boundary vertices that lie on a boundary edge without being
// one of its ends. The searches record hits; correctTJunction closes the
// crack by splitting the edge at each hit, or merging a vertex into an end
// it lies next to.
#pragma once

#include <map>
#include <vector>

#include "mesh/IdList.h"
#include "mesh/Point3.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

// min x, y, z, then max x, y, z.
struct AxisBox {
    double v[6] = {0, 0, 0, 0, 0, 0};
    bool Overlaps(const AxisBox& o) const;
    bool Contains(const Point3& p) const;
};

// Hits on one edge: parameter t from the smaller-id end (0) to the larger (1).
struct EdgeHits {
    Edge edge{0, 0};
    std::multimap<double, int> hits;
};

AxisBox SegmentBox(const Point3& a, const Point3& b, double margin);

class TJunction {
public:
    TJunction(PolySoup& mesh, double tolerance, bool selfTest, bool interiorOnly);

    // Whole-mesh search: every boundary loop against the other loops.
    int identifyTJunction();
    // Search of one loop against its own edges.
    int identifyTJunction(std::vector<HalfEdge> loop);
    int identifyTJunction(VertexLoop loop);
    int IdentifyTJonAloop(std::vector<Edge> edges, IdList vertices);

    int correctTJunction(int* count);

    AxisBox LoopBox(const IdList& vertices) const;
    bool PointOnSegment(const Point3& p, const Edge& e, double& t) const;

    PolySoup& mesh;
    int state = 0;
    double tolerance;
    unsigned char selfTest;
    unsigned char interiorOnly;
    IdList shellLayers;
    std::vector<std::vector<std::vector<Edge>>> loopEdges;
    std::vector<std::vector<IdList>> loopVertices;
    IdList junctionVertices;
    std::vector<EdgeHits> edgeHits;
    std::vector<AxisBox> shellBoxes;
    std::vector<std::vector<AxisBox>> loopBoxes;

private:
    void LoopFromHalfEdges(const std::vector<HalfEdge>& loop, std::vector<Edge>& edges, IdList& vertices) const;
    void Finish(std::map<Edge, std::multimap<double, int>>& records);
};

// Whole-mesh search. When `out` is given and the search succeeds the object is
// handed over and the caller corrects and deletes it; on failure *out is null.
int DetectTJunction(TJunction** out, PolySoup& mesh, double tolerance, int& count);
int RemoveTJunctionOnLoop(PolySoup& mesh, double tolerance, const HalfEdgeLoop& loop, bool interiorOnly, int* count);
int RemoveTJunctionOnEdge(PolySoup& mesh, double tolerance, const std::vector<HalfEdge>& edges, int* count);
int RemoveTJunctionOnVertexLoop(PolySoup& mesh, double tolerance, const VertexLoop& loop, int* count);

}  // namespace Vornmesh
