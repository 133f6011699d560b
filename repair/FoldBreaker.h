// Folded parts: patches or strips of faces that the surface has turned back
// onto their neighbours. They show themselves by fold edges, edges whose two
// face normals point nearly opposite ways. The detection chains fold edges
// into boundaries, takes the smaller region each boundary cuts off as the
// folded part and builds the two sides (vertex chains) that the correction
// zips together once the part's faces are gone.
#pragma once

#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "mesh/IdList.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

// One chain of fold edges.
struct FoldBoundary {
    std::set<Edge> fEdges;
    IdList fVertices;  // walking order, first end to second end; a closed chain lists each vertex once
    // End type of the first and the last vertex: 0 free end, 1 closed,
    // 2 free end on the mesh boundary, 3 junction of three or more chained edges.
    int etype[2] = {0, 0};

    bool closed() const { return etype[0] == 1; }
};

struct BoundaryPoint {
    int vertex = 0;
    bool onBorder = false;  // taken from a chain of mesh-boundary edges, not from a fold boundary
    double t = 0.0;         // arc length from the side's first point
};

using FoldSide = std::vector<BoundaryPoint>;
using FoldSides = std::array<FoldSide, 2>;

struct FoldedPart {
    std::vector<FoldBoundary> boundaries;  // the one that started the part first
    std::vector<Edge> borderEdges;         // mesh-boundary edges of the folded region, ascending, unique
    IdList faces;                          // ascending
    std::vector<std::pair<int, int>> pinned;  // (boundary index, position in its fVertices)
    FoldSides sides;                       // both run from one end of the fold to the other
};

class FoldBreaker {
public:
    FoldBreaker(PolySoup& mesh, double angle);
    ~FoldBreaker();
    FoldBreaker(const FoldBreaker&) = delete;
    FoldBreaker& operator=(const FoldBreaker&) = delete;

    // Finds the folded parts of the whole mesh into `parts`. The face normal
    // and area caches must be current. 0, the status of a failed query or
    // step, -9 when the sides of a part cannot be built, -10.
    int DetectFoldedPart();
    // Chains the given edges into boundaries (end types use meshBoundaryVertices).
    int ConnectEdges(const std::vector<Edge>& edges, std::vector<FoldBoundary>& out);
    // Flood fill from a seed face that does not cross fold edges or mesh-boundary edges.
    int ConnectedFaces(IdList& faces, std::set<Edge>& foldMet, int seed, std::vector<Edge>& borderMet);
    bool IsPinnedVertex(int v, bool borderEnd);
    // Drops the parts whose boundaries and pinned vertices the sides cannot
    // handle; returns how many were removed.
    int RejectParts();

    // Side construction; out sides are replaced.
    int SplitBoundary1(FoldedPart& part, FoldSides& sides);
    int SplitBoundary2(FoldedPart& part, FoldSides& sides);
    int SplitBoundary3(FoldedPart& part, FoldSides& sides);
    // 1 when the two boundaries cannot be lined up without pulling vertices
    // across the strip: the part is then dropped as rejected.
    int SplitBoundary5(FoldedPart& part, FoldSides& sides);
    void ArcLength(FoldSide& side) const;
    // Whether the surface turns back onto itself along the part's sides;
    // a part that only bends (a ridge, a groove, a crease) is no fold.
    bool TurnsBack(const FoldedPart& part);

    // Removes the faces of every part, zips its sides and detects again, up to
    // 20 passes. -1 when no detection has completed.
    int CorrectFoldedPart();
    int Stitch(FoldedPart& part);
    int Normalize(const FoldSide& side, std::map<double, int>& out);

    PolySoup& mesh;
    double angle;
    int state = 0;
    std::set<Edge> foldEdges;
    std::vector<FoldedPart> parts;
    std::set<Edge> meshBoundaryEdges;
    IdSet meshBoundaryVertices;

    // Folded faces of the first pass's parts whose correction was taken back.
    int undoneFirstPassFaces() const { return undoneFirstPassFaces_; }

private:
    struct SavedFace {
        int id = 0;
        int corners[4] = {0, 0, 0, 0};
        IdList layers;
        unsigned char color[4] = {0, 0, 0, 0};
        bool hasNormal = false, hasArea = false;
        Point3 normal;
        double area = 0.0;
    };
    // What one part's correction may change, kept so it can be taken back.
    struct Journal {
        std::vector<SavedFace> faces;  // every live face around the part, ascending ids
        IdList created;                // faces the closing of gaps added
        IdList removedVertices;        // vertices left without faces and deleted
        IdList retired;                // ids newly marked as retired
    };
    int CorrectPart(FoldedPart& part, bool& applied);
    int Undo(Journal& journal);
    int BuildSides(int& rejected);
    int SidesAdjacent(const FoldedPart& part, bool& adjacent);
    int SideBend(const FoldedPart& part, const FoldSide& side);
    int MoveVertex(int u, int w);
    void NoteDeleted(int face);
    void NoteCreated(int face);
    bool Retired(int face) const;

    // Face ids freed or handed out during the running correction pass: a part
    // face id in here is no longer the face the detection saw.
    std::vector<unsigned char> retired_;
    // Visit stamps of the flood fills, one per face id; a new pair of values
    // per boundary saves clearing.
    std::vector<unsigned> stamps_;
    unsigned stampBase_ = 0;
    Journal* journal_ = nullptr;  // the running part's, when one is kept
    std::vector<IdList> refused_;  // faces of parts taken back: not tried again
    int undoneFirstPassFaces_ = 0;
};

// Counts the faces of the folded parts (the mesh is not changed beyond its caches).
int DetectFoldedPart(PolySoup& mesh, double angle, int& count);
// Refreshes the face normals and areas, detects on fb and counts the folded faces.
int DetectAndCountFolds(FoldBreaker& fb, PolySoup& mesh, int& count);
// Removes the folded parts; count is the folded faces of the first detection.
int CorrectFoldedPart(PolySoup& mesh, double angle, int& count);

}  // namespace Vornmesh
