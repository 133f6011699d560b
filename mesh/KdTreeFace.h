// Face kd-tree that a PolySoup caches for nearest-point queries.
//
// A three-way kd-tree over the live faces of one mesh: every inner node has
// the faces below its split value, those above it and those straddling it, in
// that order; leaves hold at most five faces with the tight box of their
// corners. A cell is split only where its middle lies strictly inside it and
// its extent exceeds the minimum cell extent (the first value of the pair), so
// the build ends on any coordinates. The tree knows each face by its id and its
// corner positions at build time; the mesh drops its cached tree on any edit.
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

private:
    PolySoup* mesh_;
    double box_[6] = {0, 0, 0, 0, 0, 0};
    unsigned char rootKind_ = 1;
    int rootIndex_ = -1;
    int leafCapacity_ = kLeafCapacity;
    double pair_[2] = {0.0, 0.0};
    std::vector<KdTreeFaceNode> nodes_;  // children before their parent
    std::vector<KdTreeFaceLeaf> leaves_;
    std::vector<int> leafFaces_;
};

}  // namespace Vornmesh
