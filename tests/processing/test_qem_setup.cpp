// Decimation set-up: quadrics, boundary constraints, feature weighting,
// targets and costs of single candidates, and the requeue.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "QemFixtures.h"
#include "TestMeshes.h"
#include "platform/JapaneseText.h"
#include "processing/QEMdecimate.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;
using Vornqslim::QSlimEdge;
using Vornqslim::Quadric3;

namespace {

// Boundary weight 1000 with feature weighting off; prm[1] = 0 prints only the first progress line.
const double kNoFeatures[5] = {1000, 0, 0, 0, 0};

// init with standard output captured.
std::string InitQuietly(QEMdecimate& q, const double prm[5], double accuracy = 0.0, int* status = nullptr) {
    testing::internal::CaptureStdout();
    // The return status is handed out only when the caller asks for it. The captured standard
    // output is returned.
    const int s = q.init(prm, accuracy);
    if (status) *status = s;
    return testing::internal::GetCapturedStdout();
}

// Searches a's edge list for the record joining a and b in either order. Returns nullptr when
// there is none.
QSlimEdge* RecordOf(QEMdecimate& q, int a, int b) {
    auto& list = q.edgeLists[a];
    for (int i = 0; i < list.fill; ++i) {
        QSlimEdge* e = list.data[i];
        if ((e->vertexA == a && e->vertexB == b) || (e->vertexA == b && e->vertexB == a)) return e;
    }
    return nullptr;
}

bool Finite(const Quadric3& q) {
    // Checks the ten quadric coefficients and the accumulated area.
    const double v[11] = {q.a2, q.ab, q.ac, q.ad, q.b2, q.bc, q.bd, q.c2, q.cd, q.d2, q.area};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

bool SameQuadric(const Quadric3& p, const Quadric3& q) {
    // Exact equality on every field, so clamped parameters must give bit-identical quadrics.
    return p.a2 == q.a2 && p.ab == q.ab && p.ac == q.ac && p.ad == q.ad && p.b2 == q.b2 && p.bc == q.bc &&
           p.bd == q.bd && p.c2 == q.c2 && p.cd == q.cd && p.d2 == q.d2 && p.area == q.area;
}

// Open square of two triangles in z = 0.
void MakeSquare(PolySoup& m) {
    // AddPoints returns the id of the first added point, and the rest follow it consecutively.
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    AddFace(m, {v, v + 1, v + 2});
    AddFace(m, {v, v + 2, v + 3});
}

}  // namespace

TEST(QemSetup, FlatInteriorEdgeGoesToItsMidpointAtTheCostFloor) {
    PolySoup m;
    testsupport::MakeGrid(m, 4, 4);
    QEMdecimate q(m);
    InitQuietly(q, kNoFeatures);
    // Vertices (1,1) and (2,1) of the 5x5 grid: ids 7 and 8, every face around them in z = 0.
    QSlimEdge* e = RecordOf(q, 7, 8);
    ASSERT_NE(e, nullptr);
    // A flat neighbourhood gives a singular quadric. computeTarget counts it as an indefinite
    // placement, places the target at the edge midpoint, and stores the negated cost as the key.
    const int before = IndefinitePlacementCount;
    q.computeTarget(*e);
    EXPECT_EQ(IndefinitePlacementCount, before + 1);
    EXPECT_NEAR(e->target.x, 1.5, 1e-12);
    EXPECT_NEAR(e->target.y, 1.0, 1e-12);
    EXPECT_NEAR(e->target.z, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(-e->key, 0.02);
}

TEST(QemSetup, OptimumBeyondTheEdgeIsNotUsed) {
    // Three planes through (3, 0, 0), two quadrics on an edge from (0,0,0) to (2,0,0).
    PolySoup m;
    testsupport::MakeGrid(m, 2, 1);
    QEMdecimate q(m);
    InitQuietly(q, kNoFeatures);
    const int a = 1, b = 2;  // (0,0,0) and (1,0,0)
    QSlimEdge* e = RecordOf(q, a, b);
    ASSERT_NE(e, nullptr);
    Quadric3 planes, p;
    // The plane x + (-1.5) = 0. With y = 0 and z = 0 the optimum is (1.5, 0, 0), beyond b at x =
    // 1.
    p.init(Point3{1, 0, 0}, -1.5, 1);  // x = 1.5: t = 1.5 along the edge
    planes += p;
    p.init(Point3{0, 1, 0}, 0, 1);
    planes += p;
    p.init(Point3{0, 0, 1}, 0, 1);
    planes += p;
    q.quadrics[a] = planes;
    q.quadrics[b] = planes;
    // The optimum lies outside the edge, so it is not counted as optimal. The midpoint (0.5, 0, 0)
    // is used and counted instead.
    const int optimal = OptimalPlacementCount, midpoint = MidpointPlacementCount;
    q.computeTarget(*e);
    EXPECT_EQ(OptimalPlacementCount, optimal);
    EXPECT_EQ(MidpointPlacementCount, midpoint + 1);
    EXPECT_EQ(e->target.x, 0.5);
}

TEST(QemSetup, CostsBelowTheFloorAreReportedAndRaised) {
    PolySoup m;
    const int v = AddPoints(m, {{-1, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddFace(m, {v, v + 1, v + 2});
    QEMdecimate q(m);
    InitQuietly(q, kNoFeatures);
    QSlimEdge* e = RecordOf(q, v, v + 1);
    ASSERT_NE(e, nullptr);
    // Planes x = 0, y = 0, z = 0: optimum at the edge's midpoint, cost = d2.
    struct Case {
        double d2;
        double cost;
        bool reported;
    } cases[] = {{0.0025, 0.01, true}, {0.005, 0.01, true}, {0.01, 0.01, false}, {0.03, 0.03, false}};
    for (const Case& c : cases) {
        for (int end : {v, v + 1}) {
            Quadric3 axes;
            axes.a2 = axes.b2 = axes.c2 = 1;
            // Each end carries half, so the summed quadric has d2 = c.d2. Its optimum is the
            // origin, which is the edge midpoint, so the raw cost is c.d2.
            axes.d2 = c.d2 / 2;
            q.quadrics[end] = axes;
        }
        testing::internal::CaptureStdout();
        q.computeTarget(*e);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(-e->key, c.cost) << c.d2;
        std::ostringstream expected;
        expected << jp::kJpQemBadGarland << c.d2 << "\n";
        // A cost below 0.01 is raised to 0.01 and printed with its raw value. For example, d2
        // 0.0025 gives a key of -0.01 and one message. Costs of 0.01 and 0.03 pass silently.
        EXPECT_EQ(out, c.reported ? expected.str() : std::string()) << c.d2;
    }
}

TEST(QemSetup, LargerCostSetsLowestKeyAndRequeueGoesBehind) {
    PolySoup m;
    qemtest::MakeSphere(m, 6, 8);
    QEMdecimate q(m);
    InitQuietly(q, kNoFeatures);
    ASSERT_GT(q.heap.size(), 3);

    QSlimEdge* e = static_cast<QSlimEdge*>(q.heap.extract());
    q.lowestKey = -2;
    // Requeueing sets the key to lowestKey * 1.0001 (here -2.0002) and lowers lowestKey to match,
    // so each later requeue lands further back.
    q.requeueAtBack(*e);
    EXPECT_EQ(e->key, -2 * 1.0001);
    EXPECT_EQ(q.lowestKey, -2 * 1.0001);
    q.heap.remove(e);
    // Below minus the largest cost so far: behind every other candidate.
    const double low = -2 * LargestCost - 1;
    q.lowestKey = low;
    q.requeueAtBack(*e);
    EXPECT_EQ(e->key, low * 1.0001);
    Vornqslim::Heapable* last = nullptr;
    while (Vornqslim::Heapable* it = q.heap.extract()) last = it;
    EXPECT_EQ(last, e);

    // At minus infinity nothing is put back and the key stays.
    q.lowestKey = -std::numeric_limits<double>::infinity();
    q.requeueAtBack(*e);
    EXPECT_EQ(q.heap.size(), 0);
    // A lowest key of minus infinity means no requeue. The heap stays empty and e is marked as not
    // in it.
    EXPECT_EQ(e->token, Vornqslim::kNotInHeap);
}

TEST(QemSetup, BoundaryConstraintsFollowTheWeight) {
    {
        PolySoup m;
        testsupport::MakeTetrahedron(m);
        QEMdecimate q(m);
        const int before = BoundaryEdgeCount;
        InitQuietly(q, kNoFeatures);
        // A closed tetrahedron has no border edges, so no boundary constraints are added.
        EXPECT_EQ(BoundaryEdgeCount, before);
    }
    struct Case {
        double weight;
        double expectedWeight;
    } cases[] = {{-1, 1000}, {1000, 1000}, {0, 0}, {std::nan(""), 1000}, {5, 5}};
    Quadric3 faceOnly;
    for (const Case& c : cases) {
        PolySoup m;
        MakeSquare(m);
        QEMdecimate q(m);
        const int before = BoundaryEdgeCount;
        const double prm[5] = {c.weight, 0, 0, 0, 0};
        InitQuietly(q, prm);
        // The open square has four border edges, and each adds a constraint.
        EXPECT_EQ(BoundaryEdgeCount, before + 4) << c.weight;
        EXPECT_EQ(q.boundary_weight, c.expectedWeight) << c.weight;
        // Corner (0,0,0) has the edges along x and y: planes y = 0 and x = 0,
        // each weighted by the weight and the squared length 1.
        const Quadric3& corner = q.quadrics[1];
        EXPECT_EQ(corner.a2, c.expectedWeight);
        EXPECT_EQ(corner.b2, c.expectedWeight);
        EXPECT_EQ(corner.c2, 1.0);  // two faces, areas 1/2 of 1 at this corner
    }
}

TEST(QemSetup, DegenerateFacesGiveNoNaN) {
    // A lone triangle with collinear corners: no area at its first corner and
    // no constraint plane along its edges.
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    AddFace(m, {v, v + 1, v + 2});
    QEMdecimate q(m);
    const int before = BoundaryEdgeCount;
    InitQuietly(q, kNoFeatures);
    // The triangle has three open edges, yet none gets a constraint plane because its edge normals
    // are degenerate. The quadrics and keys must still be finite.
    EXPECT_EQ(BoundaryEdgeCount, before);
    for (int i = v; i <= v + 2; ++i) EXPECT_TRUE(Finite(q.quadrics[i])) << i;
    for (int i = 0; i < q.heap.size(); ++i) EXPECT_TRUE(std::isfinite(q.heap.item(i)->key));
}

TEST(QemSetup, EdgesWithOneVertexAreNotCandidates) {
    PolySoup m;
    testsupport::MakeGrid(m, 2, 2);
    // The repeated corner gives a zero-length edge, which must not appear in any edge list.
    AddFace(m, {1, 1, 5});  // a face that names a corner twice
    QEMdecimate q(m);
    InitQuietly(q, kNoFeatures);
    for (int v = 1; v < m.vertexTableSize(); ++v)
        for (int i = 0; i < q.edgeLists[v].fill; ++i)
            EXPECT_NE(q.edgeLists[v].data[i]->vertexA, q.edgeLists[v].data[i]->vertexB);
}

TEST(QemSetup, ProgressLinesFollowFeatureWeighting) {
    const std::string p[5] = {jp::kJpQemProgress30, jp::kJpQemProgress40, jp::kJpQemProgress50,
                              jp::kJpQemProgress60, jp::kJpQemProgress70};
    for (double weighting : {0.0, 1.0}) {
        PolySoup m;
        qemtest::MakeSphere(m, 6, 8);
        QEMdecimate q(m);
        const double prm[5] = {1000, weighting, 1, 2, 0};
        const std::string out = InitQuietly(q, prm);
        std::string expected = "Enter QEMdecimate::init, boundary_weight=1000, prm[1]=" +
                               std::string(weighting != 0 ? "1" : "0") + ", prm[2]=1, prm[3]=2, prm[4]=0\n\n" +
                               jp::kJpQemEvalInit + "\n" + p[0] + "\n";
        // Weighting on prints all five progress lines. Weighting off prints only the first.
        if (weighting != 0)
            for (int i = 1; i < 5; ++i) expected += p[i] + "\n";
        EXPECT_EQ(out, expected);
    }
}

// The ring count and exponent as the command line may give them.
TEST(QemSetup, FeatureParametersAreClamped) {
    // prm[2] is the exponent and prm[3] the ring count. Returns the quadric of every vertex from
    // id 1 on, for a cube of edge 10.
    auto quadricsFor = [](double exponent, double rings) {
        PolySoup m;
        testsupport::MakeCube(m, 10);
        QEMdecimate q(m);
        const double prm[5] = {1000, 1, exponent, rings, 0};
        InitQuietly(q, prm);
        std::vector<Quadric3> out;
        for (int v = 1; v < m.vertexTableSize(); ++v) out.push_back(q.quadrics[v]);
        return out;
    };
    auto same = [](const std::vector<Quadric3>& x, const std::vector<Quadric3>& y) {
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (!SameQuadric(x[i], y[i])) return false;
        return true;
    };
    // A negative ring count acts as 0, a NaN exponent as 0, and an exponent of 1e300 is capped at
    // 100.
    EXPECT_TRUE(same(quadricsFor(2, -5), quadricsFor(2, 0)));
    EXPECT_TRUE(same(quadricsFor(std::nan(""), 3), quadricsFor(0, 3)));
    EXPECT_TRUE(same(quadricsFor(1e300, 3), quadricsFor(100, 3)));
    // Huge ring counts and huge negative exponents must still give finite quadrics.
    for (const Quadric3& q : quadricsFor(100, 1e300)) EXPECT_TRUE(Finite(q));
    for (const Quadric3& q : quadricsFor(-1e300, std::nan(""))) EXPECT_TRUE(Finite(q));
    // Every cube corner is a seed: ring count 0 weights them all by 10^exponent.
    const std::vector<Quadric3> plain = quadricsFor(0, 0), weighted = quadricsFor(2, 0);
    // With exponent 2, each corner's quadric is scaled by 10^2 = 100.
    for (std::size_t i = 0; i < plain.size(); ++i) EXPECT_DOUBLE_EQ(weighted[i].a2, plain[i].a2 * 100) << i;
}

TEST(QemSetup, OutOfMemoryInInitIsReported) {
    int failures = 0;
    // Failure points step by 3 until init succeeds. A successful run must write nothing to
    // standard error, and each failing run must return -10 with an ERROR line.
    for (long n = 0; n < 400; n += 3) {
        PolySoup m;
        qemtest::MakeSphere(m, 6, 8);
        QEMdecimate q(m);
        const double prm[5] = {1000, 1, 1, 2, 0};
        int status = 0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(n);
            status = q.init(prm, 0.5);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (status == 0) {
            EXPECT_EQ(err, "");
            break;
        }
        ++failures;
        EXPECT_EQ(status, -10) << n;
        EXPECT_NE(err.find(" ERROR "), std::string::npos) << n;
    }
    EXPECT_GT(failures, 3);
}
