// Index containers shared by the whole mesh library.
#pragma once

#include <set>
#include <utility>
#include <vector>

namespace Vornmesh {

using IdList = std::vector<int>;
using IdSet = std::set<int>;

// A pair of vertex indices, smaller first; std::pair gives the lexicographic order.
using Edge = std::pair<int, int>;

inline Edge MakeEdge(int a, int b) { return a < b ? Edge(a, b) : Edge(b, a); }

// (face, start vertex); the end is the corner that follows the start in that face.
struct HalfEdge {
    int face = 0;
    int vertex = 0;
};
inline bool operator==(const HalfEdge& a, const HalfEdge& b) { return a.face == b.face && a.vertex == b.vertex; }

using HalfEdgeLoop = std::vector<HalfEdge>;
using HalfEdgeLoops = std::vector<HalfEdgeLoop>;
using VertexLoop = std::vector<int>;

// Sorted-list maintenance for the ascending face lists of vertices.
void InsertSortedId(IdList& list, int id);
void EraseSortedId(IdList& list, int id);
IdList IntersectSortedIds(const IdList& a, const IdList& b);
// Ids in both ascending lists, counted up to limit (the count stops there);
// the first two go to first[]. Edge queries ask this without building a list.
int CountCommonSortedIds(const IdList& a, const IdList& b, int first[2], int limit);

IdList IntersectIdLists(const IdList& first, const IdList& second);
bool SameIdSet(const IdList& a, const IdList& b);

}  // namespace Vornmesh
