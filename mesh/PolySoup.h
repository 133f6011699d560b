// The polygon mesh every operation reads and edits in place.
//
// Vertices and faces live in block pools and are named by int indices into
// tables of record pointers; slot 0 of each table is null, so 0 means "no
// element" everywhere. Deleted indices stay in a free set and the smallest is
// reused first; CollectGarbage compacts. Coincident points are merged through a
// point map ordered by VertexLess under the process-wide merge tolerance.
#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "mesh/IdList.h"
#include "mesh/Point3.h"
#include "mesh/RecordPool.h"

namespace Vornmesh {

class KdTreeFace;

// Process-wide merge tolerance: every add_V stores its argument here and the
// point maps of all meshes compare with the value stored last.
double& MergeTolerance();

// Order of the point map over coordinate triples (pointers to x, y, z).
struct VertexLess {
    bool operator()(const double* a, const double* b) const;
};

using PointMap = std::map<const double*, int, VertexLess>;

// All four bytes 0xFF: no colour was given.
constexpr unsigned char kNoColor = 0xFF;

struct PolyVertex {
    double x = 0.0, y = 0.0, z = 0.0;
    std::unique_ptr<Point3> normal;  // cached vertex normal, null when absent
    unsigned char color[4] = {kNoColor, kNoColor, kNoColor, kNoColor};
    // Beside the colour, the two flags fill its word (72-byte records, not 88).
    bool inPointMap = false;
    bool deleted = false;  // mirrors membership in the mesh's deleted set
    IdList faces;  // ascending, each live face with this corner once
    // The point-map entry keyed by this record's coordinates, when inPointMap:
    // lets a deletion remove exactly its own entry even after the vertex moved.
    PointMap::iterator mapEntry;

    Point3 point() const { return Point3{x, y, z}; }
    void reset(const Point3& p);
};

struct PolyFace {
    int corners[4] = {0, 0, 0, 0};  // a triangle repeats corners[2] in corners[3]
    IdList layers;                  // in the order added, each once
    std::unique_ptr<Point3> normal; // cached unit normal
    std::unique_ptr<double> area;   // cached area
    unsigned char color[4] = {kNoColor, kNoColor, kNoColor, kNoColor};
    bool deleted = false;  // mirrors membership in the mesh's deleted set

    bool isTriangle() const { return corners[2] == corners[3]; }
    int cornerCount() const { return isTriangle() ? 3 : 4; }
    void reset(int count, const int* ids);
};

struct PolyLayer {
    std::string name;
    bool hasName = false;
    bool deleted = false;
    const char* Name() const { return hasName ? name.c_str() : nullptr; }
};

// User-mode CPU time of the calling thread, in seconds.
double CpuTime();

class PolySoup {
public:
    static constexpr int kVertexBlockSize = 131072;
    static constexpr int kFaceBlockSize = 262144;

    PolySoup();
    PolySoup(const PolySoup& other);
    PolySoup& operator=(const PolySoup&) = delete;
    ~PolySoup();

    // --- walks over live elements ---
    int next_V(int& id) const;
    int next_F(int& id) const;
    int get_V(int id, PolyVertex*& out) const;
    int get_F(int id, PolyFace*& out) const;
    bool chk_V(int id) const {
        return id > 0 && id < vertexTableSize() && !vertices_[static_cast<std::size_t>(id)]->deleted;
    }
    bool chk_F(int id) const {
        return id > 0 && id < faceTableSize() && !faces_[static_cast<std::size_t>(id)]->deleted;
    }

    // Unchecked record access for callers that hold a live index.
    PolyVertex& V(int id) const { return *vertices_[static_cast<std::size_t>(id)]; }
    PolyFace& F(int id) const { return *faces_[static_cast<std::size_t>(id)]; }

    int vertexTableSize() const { return static_cast<int>(vertices_.size()); }
    int faceTableSize() const { return static_cast<int>(faces_.size()); }
    int liveVertexCount() const { return vertexTableSize() - 1 - static_cast<int>(deletedVertices_.size()); }
    int liveFaceCount() const { return faceTableSize() - 1 - static_cast<int>(deletedFaces_.size()); }
    const IdSet& deletedVertices() const { return deletedVertices_; }
    const IdSet& deletedFaces() const { return deletedFaces_; }

    // --- vertices ---
    int add_V(const Point3& p, double tolerance, int& id);
    // True when add_V with tolerance 0 answers as a search of a sorted
    // sequence: every map entry went in under tolerance 0 and the entries are
    // in strictly ascending order (moving vertices can break that).
    bool ExactPointMapInOrder() const;
    // Adds n points exactly as n calls add_V(points[i], 0, ids[i]) in order
    // would (same vertices, ids, reuse of deleted ids and map entries), by one
    // sort instead of a map search per point. Requires ExactPointMapInOrder().
    // 0 or -10 (after the add_V line; the vertices made so far stay).
    int AddPointsExact(const Point3* points, std::size_t n, int* ids);
    int cre_V(const Point3& p, int& id);
    // A vertex that does not enter the point map: for a builder that merges
    // exactly equal points itself and enters them all at once afterwards with
    // RebuildPointMap, which costs far less than one tree search per point.
    int cre_V_unmapped(const Point3& p, int& id);
    int del_V(int id);
    // Deletes a vertex that no face uses any more, without checks (the collapse).
    void markVertexDeleted(int id);
    // Brings a deleted vertex back where it was, under its old id (an edit
    // taken back). -1 when the id is not a deleted vertex.
    int RestoreVertex(int id);

    // --- faces ---
    int add_F(const int* ids, int count, int& id, int layer);
    int add_F(int& id, int layer, const IdList& ids);
    int createFace(int count, const int* ids, int layer);
    void del_F(int id);
    // Brings a deleted face back under its old id with the given corners
    // (a triangle repeats its third), layers and colour: an edit taken back.
    // -1 when the id is not a deleted face, -2 when a corner is not live.
    int RestoreFace(int id, const int corners[4], const IdList& layers, const unsigned char color[4]);

    // --- layers ---
    int add_L(const char* name);
    void del_L(int layer);
    void add_F_L(int face, int layer);
    void inq_F_L(int layer, IdList& out) const;
    int inq_V_L(IdList& out, int layer) const;
    int layerCount() const { return static_cast<int>(layers_.size()); }
    const PolyLayer& layer(int l) const { return layers_[static_cast<std::size_t>(l)]; }
    const IdSet& layerFaces(int l) const { return layerFaces_[static_cast<std::size_t>(l)]; }
    bool isLiveLayer(int l) const;  // a named layer (not 0) that exists and is not deleted

    // --- whole mesh ---
    void Clear();
    // Clear, except that the first record block of each pool stays for the
    // next fill. For a caller that reads many small meshes in turn (the fuzz
    // targets), where a block's allocation costs more than the read.
    void ClearKeepingBlocks();
    void CollectGarbage();
    int Reserve(long long nV, long long nF);
    void ClearFaceCaches();
    void ClearVertexCaches();
    // After vertices moved: enters every live finite vertex at its current
    // position (of exactly coincident ones the smallest index), in exact
    // order, so merges and lookups see the moved points; drops the kd-tree
    // and the recent-point cache. 0, or -10 with a line (the map then holds
    // fewer entries, never stale ones).
    int RebuildPointMap();

    // --- adjacency queries ---
    int adj_V_V(IdList& out, int v) const;
    int adj_V_F(int v, IdList& out) const;
    int adj_V_F(int v, std::vector<IdList>& fans, std::vector<Edge>* edges = nullptr) const;
    int adj_E_F(int a, int b, IdList& out, int layer = 0) const;
    IdList FacesOfEdge(int a, int b, int layer = 0) const;
    IdList FacesAcrossEdge(int face, int slot, int layer = 0) const;
    int OutEdgeNeighbour(int face, int v, int layer = 0) const;
    int InEdgeNeighbour(int face, int v, int layer = 0) const;
    int bnd_F_V(IdList& out, int face) const;
    int inq_F_V(int face, int& count, int ids[4]) const;
    int inq_F_XYZ(int face, double xyz[12], int& count) const;

    // --- topology ---
    int next_F_L(int layer, int& id) const;
    int CollectEdges(std::vector<Edge>& out, int layer) const;
    int CollectSetOfEdges(std::set<Edge>& out) const;
    int CollectOuterEdges(std::vector<Edge>& out) const;
    int CollectSetOfBoundaries(std::set<Edge>& edges, IdSet& vertices, int layer) const;
    int SearchOuterLoops(HalfEdgeLoops& out, int layer) const;
    int SplitToShells(IdList& layers);
    int CountInvalidNormalOrientation(int& count, IdList* faces);
    int ConsistentNormalOrientation(int* count);
    int ReverseLayer(int layer);
    int SignedVolume(double& volume, int layer);
    int SplitQuadrangle(const IdList& faces);
    int MeanEdgeLength(double& mean, double* minimum, double* maximum) const;
    // Corner reversal of one face (corner 0 keeps its slot).
    void ReverseFace(int face);

    // --- cached geometry ---
    int inq_F_N(Point3& n, int face, bool recompute);
    Point3& CalcFaceNormal(Point3& out, int face, bool recompute) const;
    int UpdateFaceNormals();
    int inq_F_A(int face, double& area, bool recompute);
    double CalcFaceArea(int face, bool recompute) const;
    int UpdateFaceAreas();
    Point3& CalcVertexNormal(int weighting, Point3& out, int v, bool recompute);
    // The weighting-3 normal of vertices at one place taken as one vertex: the
    // corners of all their faces, the caches read where it falls back to face
    // normals and areas; nothing is stored.
    Point3& CalcCoincidentNormal(Point3& out, const IdList& vertices) const;
    int UpdateVertexNormals(int weighting);
    int BoundingBox(Point3& minimum, Point3& maximum, int layer) const;
    int Centroid(int layer, Point3& c) const;
    int FaceHeight(int face, double& height) const;

    // --- local edits ---
    int ReplaceVertexOfFace(int face, int oldV, int newV);
    int DivideTriangleEdge(int a, int c, int b, IdList& changed, IdList& created);
    int FlipTriangleEdge(int a, int b, IdList& faces);
    int FlipFacePair(int f1, int f2, int a, int b);
    int CollapseTriangleEdge(int a, int b, IdList& changed, IdList& deleted);

    // --- face kd-tree cache slot ---
    // The cached tree for a parameter pair, built when absent, unbuilt or made
    // with another pair: 0; -9 the build failed; -10 the tree could not be created.
    int GetFaceKdTree(KdTreeFace*& tree, const double* pair);
    KdTreeFace* cachedKdTree() const { return kdTree_; }
    void setCachedKdTree(KdTreeFace* tree);  // takes ownership, frees the old one
    void discardKdTree();

    // Removes the point-map entry that holds vertex id (and only that one).
    void erasePointMapEntry(int id);
    const PointMap& pointMap() const { return pointMap_; }

    // The mesh's vertices, or faces, carry colours (set by readers, read by writers).
    bool hasVertexColor = false;
    bool hasFaceColor = false;

private:

    PolyVertex* takeVertexRecord(const Point3& p);
    PolyFace* takeFaceRecord(int count, const int* ids);
    void insertPointMap(int id, const PointMap::iterator* hint = nullptr);
    int* recentSlot(const double* c);
    int recentHit(const int* slot, const double* c) const;
    int createVertex(const Point3& p, int& id, const PointMap::iterator* hint = nullptr, bool mapped = true);
    int newVertexRecord(const Point3& p, int& id);
    void releaseAll(bool keepFirstBlocks = false);
    void clearAll(bool keepFirstBlocks);
    void initEmpty();

    std::vector<PolyVertex*> vertices_;
    std::vector<PolyFace*> faces_;
    IdSet deletedVertices_;
    IdSet deletedFaces_;
    std::vector<IdSet> layerFaces_;
    std::vector<PolyLayer> layers_;
    RecordPool<PolyVertex, kVertexBlockSize> vertexPool_;
    RecordPool<PolyFace, kFaceBlockSize> facePool_;
    PointMap pointMap_;
    // Recently found or created points, by hash of their exact coordinates.
    // Corners of a mesh file come back within a few faces, and a hit here
    // skips the tree search. While every entry went in under tolerance 0 the
    // map is a strict weak order, so an exact hit is the entry its own search
    // would find; the first entry made under a non-zero tolerance retires the
    // cache until the mesh is cleared.
    std::vector<int> recent_;
    bool exactHistory_ = true;
    KdTreeFace* kdTree_ = nullptr;
};

// Corner walking on the four slots of a face record (0 when v is no corner).
int NextVertexOfFace(const PolyFace& f, int v);
int PrevVertexOfFace(const PolyFace& f, int v);

// Writes "<prefix><description>" as one line to standard error.
void ReportOutOfMemory(const char* prefix, const std::exception& e);

}  // namespace Vornmesh
