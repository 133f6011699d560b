// Face kd-tree that a PolySoup caches for nearest-point queries.
//
// A three-way kd-tree over the live faces of one mesh: every inner node has
// the faces below its split value, those above it and those straddling it, in
// that order; leaves hold at most five faces with the tight box of their
// corners. A cell is split only where its middle lies strictly inside it and
// its extent exceeds the minimum cell extent (the first value of the pair), so
// the build ends on any coordinates. The tree knows each face by its id and its
// corner positions at build time; the mesh drops its cached tree on any edit.
// Beside the three-way tree it keeps a search index over the same faces.
//
// Build: 0; -9 building failed; -10 no memory for the list of faces.
// Walk: 0; -9 no root (unbuilt or no face) or a child of an unknown kind.
#pragma once

#include <vector>

#include "mesh/IdList.h"

namespace Vornmesh {

class PolySoup;

// Visitor of a walk.
class KdTreeFaceProcesser {
public:
    virtual ~KdTreeFaceProcesser() = default;
    // 0 take every face below this box without further tests, 1 descend, 2 prune.
    virtual int TestBox(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax) = 0;
    // A leaf's faces taken wholesale / examined one by one.
    virtual int AcceptFaces(const int* ids, int count) = 0;
    virtual int VisitFaces(const int* ids, int count) = 0;
};

struct KdTreeFaceNode {
    double split = 0.0;
    unsigned char axis = 0;                 // 0 x, 1 y, 2 z
    unsigned char childKind[3] = {1, 1, 1};  // 0 inner node, 1 leaf
    int child[3] = {-1, -1, -1};            // below, above, straddling; -1 none
};

struct KdTreeFaceLeaf {
    double box[6] = {0, 0, 0, 0, 0, 0};  // xmin ymin zmin xmax ymax zmax of its faces
    int first = 0;                        // its face ids: leafFaces()[first .. first + count)
    int count = 0;
};

// A node of the tree's search index: a binary hierarchy of tight boxes over
// the same faces, split at the median, that the nearest-point queries walk.
// count > 0: a leaf of searchFaces()[first .. first + count); count 0: an inner
// node whose children are the next node and node `first`.
struct KdTreeFaceSearchNode {
    double box[6];  // xmin ymin zmin xmax ymax zmax over all corners of its faces
    int first;
    int count;
};

class KdTreeFace {
public:
    static constexpr int kLeafCapacity = 5;

    explicit KdTreeFace(PolySoup* mesh);
    virtual ~KdTreeFace();

    int Build(const double* pair);
    int Walk(KdTreeFaceProcesser& visitor) const;

    PolySoup* mesh() const { return mesh_; }
    const double* box() const { return box_; }
    unsigned char rootKind() const { return rootKind_; }
    int rootIndex() const { return rootIndex_; }
    int leafCapacity() const { return leafCapacity_; }
    const double* pair() const { return pair_; }
    const std::vector<KdTreeFaceNode>& nodes() const { return nodes_; }
    const std::vector<KdTreeFaceLeaf>& leaves() const { return leaves_; }
    const std::vector<int>& leafFaces() const { return leafFaces_; }
    const std::vector<KdTreeFaceSearchNode>& searchNodes() const { return searchNodes_; }
    const std::vector<int>& searchFaces() const { return searchFaces_; }
    // Box of each face of searchFaces() (six doubles each, as the node boxes).
    const std::vector<double>& searchFaceBoxes() const { return searchFaceBoxes_; }

private:
    void clear();  // back to unbuilt: no root, no nodes, no leaves, no index

    PolySoup* mesh_;
    double box_[6] = {0, 0, 0, 0, 0, 0};
    unsigned char rootKind_ = 1;
    int rootIndex_ = -1;
    int leafCapacity_ = kLeafCapacity;
    double pair_[2] = {0.0, 0.0};
    std::vector<KdTreeFaceNode> nodes_;  // children before their parent
    std::vector<KdTreeFaceLeaf> leaves_;
    std::vector<int> leafFaces_;
    // The three-way tree above prunes poorly (straddling cells keep the whole
    // box, leaves grow once every axis is tried); queries use this index, which
    // holds the same faces, so they find the same smallest distance.
    std::vector<KdTreeFaceSearchNode> searchNodes_;
    std::vector<int> searchFaces_;
    std::vector<double> searchFaceBoxes_;
};

}  // namespace Vornmesh
