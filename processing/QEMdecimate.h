// Quadric-error decimation: contracts edges cheapest first, by the summed
// squared distances of each vertex to the planes of its faces (plus boundary
// constraint planes and an optional weighting near creases and corners),
// down to a face budget and within an optional wall-clock limit. No
// contraction pinches the surface (two fans of faces at one vertex), leaves
// two faces on the same corners, takes an edge-connected part of the mesh
// below the least it can be (a closed part below four faces, an open one below
// one), contracts a border edge whose ends have a common neighbour besides the
// third corner of its face (which would close a hole or join two parts that
// touch at a vertex), or takes a closed part's signed volume to zero or across
// it (a part folded inside out): every part keeps its Euler characteristic and
// its border loops. The micro-edge pass keeps the same rules on links and
// parts: at most two common neighbours, no pinch, no faces on the same
// corners, no part below its least, no border edge zipped. A boundary weight
// too large for finite costs locks the border.
//
// Order of use: construct on a mesh; optionally removeMicroTriangle; init;
// decimate once; destroy. The mesh is changed in place.
//
// Statuses: init returns 0, or -10 out of memory ("QEMdecimate::init ERROR ").
// decimate returns 0 when the face target was reached or the time limit ran
// out, 1 when every remaining candidate was refused above the target, -10 out
// of memory ("QEMdecimate::decimate ERROR "). removeMicroTriangle returns 0.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "mesh/IdList.h"
#include "mesh/Point3.h"
#include "mesh/PolySoup.h"
#include "processing/QslimContainers.h"
#include "processing/Quadric3.h"

namespace Vornmesh {

// Process-wide decimation counters: zero at program start, never reset, so a
// second decimation of the same run continues them.
extern int OptimalPlacementCount;
extern int IndefinitePlacementCount;
extern int MidpointPlacementCount;
extern int BoundaryEdgeCount;
extern double LargestCost;

// One vertex of the undecimated mesh and the current face it is assigned to (0: none).
struct VertexAssignment {
    int vertex = 0;
    int face = 0;
};

// One current face and the reference vertices assigned to it; a list holding
// the single entry 0 means none is.
struct FaceAssignment {
    int face = 0;
    IdList vertices;
};

// Area over the squared length of the longest edge when value is the area:
// value divided by each squared edge length (0 for a zero-length edge), the least of three.
double TriangleQuality(const Point3& p0, const Point3& p1, const Point3& p2, double value);

// Six times the signed volume that a face's triangles span with the point o,
// corner a read at pa and corner b at pb (ids 0: none).
double FaceVolume6(const PolySoup& mesh, const PolyFace& face, const Point3& o, int a = 0, const Point3& pa = {},
                   int b = 0, const Point3& pb = {});

// The default wall clock: a monotonic tick count and its ticks per second.
std::int64_t DecimationClockTicks();
constexpr std::int64_t kDecimationClockFrequency = 1000000000;

class QEMdecimate {
public:
    explicit QEMdecimate(PolySoup& mesh);
    ~QEMdecimate();
    QEMdecimate(const QEMdecimate&) = delete;
    QEMdecimate& operator=(const QEMdecimate&) = delete;

    // prm: boundary weight (negative: 1000), feature weighting (non-zero: on),
    // exponent, ring count, feature angle in degrees (0: 30).
    int init(const double prm[5], double accuracy);
    int decimate(double percentage, double accuracy, double exact, double chkFlat, std::int64_t timeLimit);
    int removeMicroTriangle(double percentage, double featureAngle);

    void computeTarget(Vornqslim::QSlimEdge& edge);
    Point3 indefiniteTarget(const Point3& p1, const Point3& p2, const Vornqslim::Quadric3& q1,
                            const Vornqslim::Quadric3& q2, double snapTolerance, double eigenTolerance);
    void requeueAtBack(Vornqslim::QSlimEdge& edge);

    int flags = 1;  // bit 0: area weighting
    double boundary_weight = 1000.0;
    PolySoup& mesh;
    Block<Vornqslim::Quadric3> quadrics;                        // by vertex id
    Block<SizedDynArray<Vornqslim::QSlimEdge*, 6>> edgeLists;  // by vertex id
    Vornqslim::Heap heap;
    std::vector<VertexAssignment> vertexAssignments;  // by vertex id
    std::vector<FaceAssignment> faceAssignments;      // by face id
    // The vertex positions of the mesh as it was built on, by vertex id: all
    // the accuracy test reads of its reference copy.
    std::vector<Point3> reference;
    std::vector<Edge> edgeSet;  // ascending, each once
    double lowestKey = 0.0;

    // Wall clock of the time limit; tests replace it.
    std::int64_t (*readClock)() = &DecimationClockTicks;
    std::int64_t clockFrequency = kDecimationClockFrequency;

private:
    struct Trial;
    bool accuracyTest(Trial& trial, double accuracy, bool exact);
    void assignVertex(Trial& trial, int u, int face);
    void undoTrial(Trial& trial);
    bool boundaryConstraint(const Edge& edge, Point3& m, Point3& e);
    double finiteBoundaryWeight(int exponent);
    bool wouldPinch(Trial& trial);
    bool wouldDegenerate(const Trial& trial) const;
    void splitFaces(Trial& trial);
    void findCommonNeighbours(Trial& trial);
    bool wouldZip(const Trial& trial) const;
    bool wouldTurnInsideOut(Trial& trial);
    bool microCollapseRefused(Trial& trial, int kept, int removed);
    void collectParts(const std::vector<Edge>& edges);
    void countDeleted(const IdList& deleted);
    int contract(Trial& trial);
    void releaseEdge(Vornqslim::QSlimEdge* e);
    void unlinkFromList(int v, Vornqslim::QSlimEdge* e);
    void gatherNeighbours(int v, IdList& out);
    int commonFaces(int a, int b, int& first) const;
    void timeLimitReport(int faces, int F0, const char* counters);

    // Every candidate record lives here until the object is destroyed; a
    // released record is in no edge list and not in the heap.
    std::deque<Vornqslim::QSlimEdge> records_;
    std::vector<unsigned> stamp_;  // per vertex slot, for neighbour sets
    std::vector<unsigned> inA_;    // per vertex slot: the mark of the kept end's neighbours
    // The edge-connected parts of the mesh as init found them: the part of each
    // face slot, and per part its live faces and the least it may keep.
    std::vector<int> partOf_;
    std::vector<int> partFaces_;
    std::vector<int> partLeast_;
    // Per closed part whose volume has a sign: six times its signed volume,
    // that sign, and the magnitude below which the volume counts as zero.
    // Open parts, and closed ones flat from the start, have the sign 0.
    std::vector<double> partVolume_;
    std::vector<double> partZero_;
    std::vector<signed char> partSign_;
    bool watchVolumes_ = false;  // some part has a sign to keep
    unsigned stampValue_ = 0;
    unsigned nextStamp();
};

}  // namespace Vornmesh
