// Closing one boundary loop of a mesh with new triangles.
//
// FillHole finds the minimum-weight triangulation of a loop of existing
// vertices (dynamic programming over all sub-polygons, in parallel), adds the
// chosen triangles to the mesh and, as its option word asks, refines, remeshes
// and fairs the patch. TriangulateLoop runs the triangulation alone.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "mesh/IdList.h"
#include "mesh/Point3.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

// Three vertex indices in ascending (unsigned) order: the key of a triangle
// whatever its corner order.
struct SortedTriple {
    unsigned v[3] = {0u, 0u, 0u};

    SortedTriple() = default;
    SortedTriple(int a, int b, int c) {
        v[0] = static_cast<unsigned>(a);
        v[1] = static_cast<unsigned>(b);
        v[2] = static_cast<unsigned>(c);
        if (v[0] > v[1]) std::swap(v[0], v[1]);
        if (v[1] > v[2]) std::swap(v[1], v[2]);
        if (v[0] > v[1]) std::swap(v[0], v[1]);
    }
    bool operator<(const SortedTriple& o) const {
        if (v[0] != o.v[0]) return v[0] < o.v[0];
        if (v[1] != o.v[1]) return v[1] < o.v[1];
        return v[2] < o.v[2];
    }
    bool operator==(const SortedTriple& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
};

class FillHole {
public:
    // (dihedral measure, area), compared lexicographically.
    using Weight = std::pair<double, double>;

    // Dihedral measure of a triangle that must not be used.
    static constexpr double kRefused = 1.5;
    // Area given to a degenerate candidate triangle.
    static constexpr double kDegenerateArea = 1e100;

    // Option word bits.
    static constexpr int kRefine = 1;           // bit 0: everything after the triangulation
    static constexpr int kIsotropic = 2;        // bit 1: isotropic remeshing instead of centroid splits
    static constexpr int kLoopEdgeSizes = 4;    // bit 2: target sizes from the loop edges only
    static constexpr int kFair = 64;            // bit 6: fair the patch

    // Least candidate triangles per team member of the table fill that repay
    // its wake-up and barriers (bench_thread_team).
    static constexpr long long kCandidatesPerThread = 1 << 19;
    static constexpr int kTableTile = 16;  // side of the table tiles filled between barriers

    // Stores the arguments and sizes the tables (n(n-1)/2 entries each, n the
    // loop length; nothing for a loop of fewer than three vertices). The loop is
    // kept by reference: it must outlive the object, unchanged. Lets an
    // allocation failure pass to the caller.
    FillHole(PolySoup& mesh, const VertexLoop& loop, bool orientation);
    FillHole(PolySoup& mesh, VertexLoop&& loop, bool orientation) = delete;  // would dangle
    FillHole(const FillHole&) = delete;
    FillHole& operator=(const FillHole&) = delete;
    ~FillHole();

    // Closes the loop. 0; -1 for a loop of fewer than three vertices; -2 when a
    // loop vertex is not a live vertex of the mesh; the negative status of a
    // failed step; -10 when memory runs out. The out list (may be null) is
    // emptied first and receives the new faces only on success.
    int Fill(int remsh, IdList* out, bool verbose);

    // Adds the triangles of sub-polygon (a, b) to the mesh, appending the new
    // face indices to list. 0, the negative status of add_F, -9 for a split
    // table that names no apex inside (a, b), -10 when memory runs out.
    int Trace(int a, int b, IdList& list);

    // Area and unit normal of the candidate triangle of loop positions (i, j, k)
    // in the corner order the trace will create it. The area is always written;
    // the normal only when the triangle is valid (area > 1e-8), which is the result.
    bool TriangleNormal(int i, int j, int k, double& area, Point3& normal) const;

    // Weight of candidate triangle (i, j, k), i < j < k. Reads the tables that
    // PrepareWeights builds (Fill does so before the triangulation).
    void TriangleWeight(Weight& weight, int i, int j, int k) const;

    // Everything TriangleWeight reads, gathered once before the parallel table
    // fill: loop coordinates, loop-edge normals and refused vertex pairs. 0 or
    // -10 (after its line) when an adjacency query runs out of memory.
    int PrepareWeights();

    // Inner edges of the patch: both faces are patch faces. Ascending.
    std::vector<Edge> InnerEdges() const;
    // Corners of the patch faces that are not loop vertices.
    IdSet InnerVertices() const;

    // Position of pair (i, j), 0 <= i < j < n, in the packed triangular tables.
    static std::int64_t PackedIndex(std::int64_t n, std::int64_t i, std::int64_t j) {
        return i * (2 * n - i - 3) / 2 + j - 1;
    }
    // Number of entries of a packed table for a loop of n positions.
    static std::int64_t PackedSize(std::int64_t n) { return n < 2 ? 0 : n * (n - 1) / 2; }

    // --- refinement stages selected by the option word ---
    int Remesh(const std::set<Edge>& loopEdgeSet);
    bool RelaxEdge(int a, int b);
    void Circumsphere(int face, double& radius, Point3& centre) const;

    void IsotropicRemesh();
    int SplitLongEdges(double splitLength);
    int CollapseShortEdges(double collapseLength, double splitLength);
    int SplitLongEdgesAdaptive();
    int CollapseShortEdgesAdaptive();
    int equalize_valences();
    int TargetValence(int v);

    void PrepareFairing(const IdSet& ring);
    void Fair();
    double UmbrellaEntry(int r, int c) const;

    // --- fields ---
    PolySoup& mesh;
    const VertexLoop& loop;
    int size = 0;
    bool orientation = false;
    IdList edgeFace;
    std::vector<Weight> weightTable;
    std::vector<int> splitTable;
    IdList newFaces;
    std::map<int, double> targetSize;
    double avrg = 0.0;
    double max = 0.0;
    double min = 0.0;
    double variance = 0.0;
    int remsh = 0;
    double dist = 0.0;
    double far = 0.0;
    double totalTime = 0.0;
    double fillTime = 0.0;
    double remeshTime = 0.0;
    double fairTime = 0.0;
    std::set<SortedTriple> splitTriangles;
    bool inverseLengthWeights = false;
    IdList fairVertices;
    int fixedCount = 0;
    int freeCount = 0;
    std::vector<IdList> neighbourLists;
    std::map<Edge, double> edgeWeights;
    std::vector<double> weightSums;
    double targetLength = 0.0;
    double collapseFactor = 0.8;
    double splitFactor = 4.0 / 3.0;
    // Set when a mesh edit or query of the refinement stages ran out of memory
    // (it wrote its own line): the stages stop and the patch stays as it is.
    bool remeshOutOfMemory = false;

private:
    std::int64_t index(int i, int j) const { return PackedIndex(size, i, j); }
    bool isLoopEdge(int i, int j) const { return j == i + 1 || (i == 0 && j == size - 1); }
    void SideCross(const Point3& pi, const Point3& pj, const Point3& pk, Point3& c, double& len) const;
    void CandidateWeight(Weight& weight, int i, int j, int k, bool refusedSide) const;
    // Fills weightTable and splitTable; 0, or -10 / -9 for a failure on any thread.
    int TriangulateTables();

    // Gathered by PrepareWeights.
    std::vector<Point3> points_;             // coordinates of loop position k
    std::vector<Point3> edgeNormals_;        // unit normal of edgeFace[k]
    std::vector<unsigned char> hasNormal_;   // edgeFace[k] != 0
    std::vector<unsigned char> refused_;     // packed: the pair may not become a side

public:
    // The steps of Fair before the solve. ExtendFairing adds the interior
    // vertices of the patch and their edges to the prepared data; false when
    // there is nothing to solve (no interior vertex, or no prepared data).
    bool ExtendFairing();
    // Rows fixedCount ... N-1 of L*L (N = fairVertices.size()) into rows,
    // which must hold N rows; only pairs within two steps are evaluated.
    void AssembleFairing(std::vector<std::map<int, double>>& rows) const;
};

// Moves every interior vertex of the patch tangentially towards the centroid
// of its neighbours.
void TangentialRelaxation(FillHole& fill);

// Closes one loop by minimum-weight triangulation alone (option word 0, no log).
// The out list (may be null) is emptied first. Returns the status of the fill,
// or -10 when the tables cannot be allocated.
int TriangulateLoop(IdList* out, PolySoup& mesh, const VertexLoop& loop, bool orientation);

}  // namespace Vornmesh
