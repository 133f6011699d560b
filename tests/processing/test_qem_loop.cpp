// The contraction loop: face targets, invariants of the result, the time
// limit, refusals, the report lines, and the micro-edge pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "PointTriangle.h"
#include "QemFixtures.h"
#include "TestMeshes.h"
#include "platform/JapaneseText.h"
#include "processing/QEMdecimate.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

using qemtest::Decimate;
using qemtest::DistanceToMesh;
using qemtest::Outcome;

// True when text occurs anywhere in out; the tests use it to check the printed report.
bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

// Fake clock shared by the tests that set readClock: each read returns the current count and then
// adds one. Tests reset it to 0 before use.
std::int64_t g_ticks = 0;
std::int64_t TickPerRead() { return g_ticks++; }

}  // namespace

TEST(QemLoop, PercentageSetsTheFaceTarget) {
    struct Case {
        double percentage;
        int faces;
        bool ran;
    } cases[] = {{0, 1000, false},
                 {50, 500, true},
                 {120, 1000, false},
                 {-30, 1000, false},
                 {std::nan(""), 1000, false},
                 {1e300, 1000, false}};
    // Each case starts from a fresh sphere of exactly 1000 faces. Only 50 % runs any steps and
    // ends at 500 faces. Zero, above 100, negative, NaN and huge percentages all leave the mesh
    // untouched, return status 0 and print no shortfall message.
    for (const Case& c : cases) {
        PolySoup m;
        qemtest::MakeSphere(m, 21, 25);
        ASSERT_EQ(m.liveFaceCount(), 1000);
        const Outcome r = Decimate(m, c.percentage);
        EXPECT_EQ(r.status, 0) << c.percentage;
        EXPECT_EQ(m.liveFaceCount(), c.faces) << c.percentage;
        // The exit line with zero steps is printed exactly for the cases that left the mesh
        // unchanged, so its presence marks a run that did nothing.
        EXPECT_EQ(Has(r.out, "Exit QEMdecimate::decimate number of steps= 0,"), !c.ran) << c.percentage;
        EXPECT_FALSE(Has(r.out, jp::kJpQemShortOf)) << c.percentage;
    }
}

TEST(QemLoop, ClosedManifoldStaysClosedAndConsistent) {
    // Runs with the flatness check both off and on, at three depths each.
    for (double chkFlat : {0.0, 1.0})
        for (double percentage : {50.0, 90.0, 97.0}) {
            PolySoup m;
            qemtest::MakeSphere(m, 30, 40);
            const int F0 = m.liveFaceCount();
            const Outcome r = Decimate(m, percentage, 0, 0, chkFlat);
            EXPECT_GE(r.status, 0);
            // Status 1 means the run stopped short, so the face target is checked only when status
            // is 0. For example, F0 = 1000 at 90 % must end with at most 1000 - 900 = 100 faces.
            if (r.status == 0) {
                EXPECT_LE(m.liveFaceCount(), F0 - static_cast<int>(percentage / 100 * F0));
            }
            const testsupport::ShapeStats s = testsupport::MeasureShape(m);
            EXPECT_EQ(s.borderEdges, 0) << percentage;
            EXPECT_EQ(s.crowdedEdges, 0) << percentage;
            EXPECT_EQ(s.repeatedHalfEdges, 0) << percentage;
            // A positive enclosed volume shows the sphere was neither turned inside out nor
            // collapsed flat.
            EXPECT_GT(s.volume, 0.0);
            EXPECT_EQ(qemtest::EulerCharacteristic(m), 2) << percentage;
            EXPECT_EQ(qemtest::FaceListFault(m), "") << percentage;
        }
}

TEST(QemLoop, ReportLinesInOrder) {
    PolySoup m;
    qemtest::MakeSphere(m, 11, 12);
    const Outcome r = Decimate(m, 50, 0, 0, 1, 0);
    const std::string enter =
        "Enter QEMdecimate::decimate target percentage=50 target num=0 accuracy=0 exact=0 chkFlat=1 timeLimit=0\n";
    const std::size_t at = r.out.find(enter);
    ASSERT_NE(at, std::string::npos) << r.out;
    std::string rest = r.out.substr(at + enter.size());
    // rfind(x, 0) == 0 is a starts-with test. The first report line after the Enter line must
    // begin with the optimal-placement count.
    EXPECT_EQ(rest.rfind(jp::kJpQemOptimalCount, 0), 0u);
    // Returns line k of rest. It skips k newlines from the start and cuts up to the next newline,
    // so line(0) is the first line after the Enter line.
    auto line = [&](std::size_t k) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < k; ++i) start = rest.find('\n', start) + 1;
        return rest.substr(start, rest.find('\n', start) - start);
    };
    EXPECT_TRUE(Has(line(0), jp::kJpQemIndefiniteCount));
    EXPECT_TRUE(Has(line(0), jp::kJpQemMidpointCount));
    EXPECT_EQ(line(1).rfind(jp::kJpQemBoundaryCount, 0), 0u);
    EXPECT_EQ(line(2).rfind(jp::kJpQemLeastCost, 0), 0u);
    EXPECT_EQ(line(3).rfind(jp::kJpQemEdgeCount, 0), 0u);
    EXPECT_EQ(line(4), jp::kJpQemEvalRun);
    EXPECT_EQ(line(5).rfind(jp::kJpQemLink, 0), 0u);
    EXPECT_TRUE(Has(line(5), jp::kJpQemIterations));
    // The exit line carries the step count and then the live face and vertex counts read from the
    // mesh after the run.
    EXPECT_EQ(line(6).rfind("Exit QEMdecimate::decimate number of steps= ", 0), 0u);
    EXPECT_TRUE(Has(line(6), ", number of faces=" + std::to_string(m.liveFaceCount()) +
                                 ", vertices= " + std::to_string(m.liveVertexCount()) + ", status= 0"));
}

TEST(QemLoop, TimeLimitStopsWithItsReport) {
    struct Case {
        std::int64_t limit;
        int iterations;
    } cases[] = {{1, 1}, {3, 3}, {-1, 0}};
    // The clock advances one second per read. A limit of 1 second stops after one iteration and a
    // limit of 3 after three. A limit of -1 reports zero iterations.
    for (const Case& c : cases) {
        PolySoup m;
        qemtest::MakeSphere(m, 11, 12);
        QEMdecimate q(m);
        // One second passes at every read of the clock.
        g_ticks = 0;
        // These are set on q before its address is passed to Decimate, so the run uses this
        // instance with the fake clock rather than building its own.
        q.readClock = &TickPerRead;
        q.clockFrequency = 1;
        const Outcome r = Decimate(m, 90, 0, 0, 0, c.limit, &q);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(Has(r.out, jp::kJpQemTimeLimit)) << c.limit;
        EXPECT_TRUE(Has(r.out, jp::kJpQemReducedTo));
        EXPECT_TRUE(Has(r.out, jp::kJpQemLastCost));
        EXPECT_TRUE(Has(r.out, jp::kJpQemBehindLast));
        EXPECT_TRUE(Has(r.out, std::string(jp::kJpQemIterations) + std::to_string(c.iterations) + "\n")) << r.out;
        // A time-limit stop prints its own report instead of the usual exit line, still with
        // status 0.
        EXPECT_FALSE(Has(r.out, "Exit QEMdecimate::decimate"));
        // The queue is emptied when the time limit stops the run.
        EXPECT_EQ(q.heap.size(), 0);
    }
}

TEST(QemLoop, TimeLimitReportCountsTheQueueBehindTheTop) {
    PolySoup m;
    qemtest::MakeSphere(m, 6, 8);
    QEMdecimate q(m);
    g_ticks = 0;
    q.readClock = &TickPerRead;
    q.clockFrequency = 1;
    testing::internal::CaptureStdout();
    // Boundary weight 1000, feature weighting off and accuracy 0, so the queue holds every
    // candidate edge before any step.
    q.init(std::vector<double>{1000, 0, 0, 0, 0}.data(), 0);
    std::vector<double> keys;
    for (int i = 0; i < q.heap.size(); ++i) keys.push_back(q.heap.item(i)->key);
    // The largest key is the top of the queue. Keys are negated costs, so this is the cheapest
    // candidate.
    const double top = *std::max_element(keys.begin(), keys.end());
    // Only keys strictly below the top are counted, so candidates tied with the top are not
    // "behind" it.
    const long behind = std::count_if(keys.begin(), keys.end(), [&](double k) { return k < top; });
    // A negative time limit stops the run at once. The report must then show the top key's cost
    // and the number of candidates behind it, as counted from the queue after init.
    q.decimate(90, 0, 0, 0, -5);
    const std::string out = testing::internal::GetCapturedStdout();
    std::ostringstream expected;
    expected << jp::kJpQemLastCost << top << "\n";
    EXPECT_TRUE(Has(out, expected.str())) << out;
    EXPECT_TRUE(Has(out, std::string(jp::kJpQemBehindLast) + std::to_string(behind) + "\n"));
}

TEST(QemLoop, EveryCandidateRefusedEndsAboveTheTarget) {
    // No vertex of a sphere stays within 1e-9 of the surface once moved.
    PolySoup m;
    qemtest::MakeSphere(m, 11, 12);
    const int F0 = m.liveFaceCount();
    // With an accuracy of 1e-9 every candidate is refused. The run ends with status 1, leaves the
    // face count as it was, and reports 0 faces removed of the 50 % asked.
    const Outcome r = Decimate(m, 50, 1e-9, 0, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(m.liveFaceCount(), F0);
    std::ostringstream expected;
    expected << 0 << jp::kJpQemShortOf << 50 << jp::kJpQemShortOfEnd << "\n";
    EXPECT_TRUE(Has(r.out, expected.str())) << r.out;
    EXPECT_TRUE(Has(r.out, "status= 1\n"));
}

// Refused trials leave the caches as the coordinates say.
TEST(QemLoop, RefusedTrialsLeaveNoTrialGeometryInTheCaches) {
    PolySoup m;
    qemtest::MakeSphere(m, 11, 12);
    // The flatness check is on, so trial geometry is computed for each candidate before it is
    // refused.
    Decimate(m, 50, 1e-9, 0, 1);
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& face = m.F(f);
        Point3 fresh;
        m.CalcFaceNormal(fresh, f, true);
        ASSERT_TRUE(face.normal);
        // Compared for exact equality: any leftover trial value would differ from a fresh
        // computation on the stored coordinates.
        EXPECT_EQ(face.normal->x, fresh.x);
        EXPECT_EQ(face.normal->y, fresh.y);
        EXPECT_EQ(face.normal->z, fresh.z);
        // The area cache is optional, so it is compared only when it is present.
        if (face.area) {
            EXPECT_EQ(*face.area, m.CalcFaceArea(f, true));
        }
    }
}

TEST(QemLoop, AcceptedContractionsKeepCachesCurrent) {
    PolySoup m;
    qemtest::MakeSphere(m, 11, 12);
    Decimate(m, 80, 0, 0, 0);
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& face = m.F(f);
        Point3 fresh;
        m.CalcFaceNormal(fresh, f, true);
        ASSERT_TRUE(face.normal);
        EXPECT_EQ(face.normal->x, fresh.x);
        if (face.area) {
            EXPECT_EQ(*face.area, m.CalcFaceArea(f, true));
        }
    }
}

TEST(QemLoop, FlatnessRefusalLowersTheThreshold) {
    PolySoup m;
    qemtest::MakeSphere(m, 12, 40);  // long thin faces near the poles
    QEMdecimate q(m);
    // The flatness check is on, and the report prints how many candidates the check freshly
    // refused.
    const Outcome r = Decimate(m, 95, 0, 0, 1, 0, &q);
    const std::size_t at = r.out.find(jp::kJpQemFlatFresh);
    ASSERT_NE(at, std::string::npos);
    // Parses the integer that follows the fresh-refusal label in the report.
    const int fresh = std::atoi(r.out.c_str() + at + std::strlen(jp::kJpQemFlatFresh));
    int lowered = 0;
    // Vertex ids start at 1. Every edge record whose threshold was lowered to 0.01 is counted. A
    // fresh refusal must have lowered at least one of them.
    for (int v = 1; v < q.edgeLists.length; ++v)
        for (int i = 0; i < q.edgeLists[v].fill; ++i) lowered += q.edgeLists[v].data[i]->flatThreshold == 0.01;
    if (fresh > 0) {
        EXPECT_GT(lowered, 0);
    }

    PolySoup plain;
    qemtest::MakeSphere(plain, 12, 40);
    QEMdecimate p(plain);
    const Outcome off = Decimate(plain, 95, 0, 0, 0, 0, &p);
    // With the check off, both counters print as 0 and every edge record keeps the threshold 0.02.
    EXPECT_TRUE(Has(off.out, std::string(jp::kJpQemFlatFresh) + "0" + jp::kJpQemFlatKept + "0 "));
    for (int v = 1; v < p.edgeLists.length; ++v)
        for (int i = 0; i < p.edgeLists[v].fill; ++i) EXPECT_EQ(p.edgeLists[v].data[i]->flatThreshold, 0.02);
}

TEST(QemLoop, OutOfMemoryInDecimateIsReported) {
    int failures = 0;
    // Failure points step by 37. The loop stops at the first one where decimate no longer returns
    // -10, which means the run got past every allocation it tried.
    for (long n = 0; n < 3000; n += 37) {
        PolySoup m;
        qemtest::MakeSphere(m, 11, 12);
        QEMdecimate q(m);
        testing::internal::CaptureStdout();
        // init runs outside the failure scope, so only allocations made by decimate are made to
        // fail.
        q.init(std::vector<double>{1000, 0, 0, 0, 0}.data(), 0.5);
        int status = 0;
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(n);
            status = q.decimate(80, 0.5, 1, 1, 0);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        if (status != -10) break;
        ++failures;
        // Each out-of-memory return must print an ERROR line to standard error and leave the face
        // lists consistent.
        EXPECT_NE(err.find(" ERROR "), std::string::npos) << n;
        EXPECT_EQ(qemtest::FaceListFault(m), "") << n;
    }
    EXPECT_GT(failures, 0);
}

TEST(QemMicro, RepeatedCornersGoEvenWhenNothingMayCollapse) {
    // 15 x 10 vertices: a budget of 75 for 50 %, so a limit of 0 collapses.
    PolySoup m;
    // A 14 x 9 grid has 15 x 10 = 150 vertices.
    testsupport::MakeGrid(m, 14, 9);
    ASSERT_EQ(m.liveVertexCount(), 150);
    m.V(2).x = 1e-4;  // an edge far below a hundredth of the mean
    // A face that names vertex 20 twice, the repeated-corner case the pass must remove.
    const int bad = AddFace(m, {20, 20, 21});
    const int F = m.liveFaceCount();
    QEMdecimate q(m);
    testing::internal::CaptureStdout();
    // Returns 0 and prints only its Enter line. It removes the bad face but no vertex, so the
    // short edge at vertex 2 stays.
    EXPECT_EQ(q.removeMicroTriangle(50, 30), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Enter QEMdecimate::removeMicroTriangle percentage=50\n");
    EXPECT_FALSE(m.chk_F(bad));
    EXPECT_EQ(m.liveFaceCount(), F - 1);
    EXPECT_EQ(m.liveVertexCount(), 150);
    // The pass keeps its edge set equal to the set of edges actually in the mesh after the face
    // goes.
    EXPECT_EQ(q.edgeSet.size(), [&] {
        std::set<Edge> s;
        m.CollectSetOfEdges(s);
        return s.size();
    }());
}

TEST(QemMicro, SurfaceEndMergesIntoTheCreaseEnd) {
    // A grid folded along x = 5 by 90 degrees; the surface vertex next to the
    // crease at (4, 3) is moved within 1e-3 of the crease vertex (5, 3).
    PolySoup m;
    // An 11 x 10 grid of vertices with ids row * 11 + column + 1. Vertex (5, 3) is therefore 39,
    // and (4, 3) is 38.
    testsupport::MakeGrid(m, 10, 9);
    // Every vertex beyond x = 5 is turned up onto the plane x = 5 with z = x - 5, which makes
    // column 5 a right-angle crease.
    for (int v = 1; v < m.vertexTableSize(); ++v)
        if (m.V(v).x > 5) {
            m.V(v).z = m.V(v).x - 5;
            m.V(v).x = 5;
        }
    const int crease = 3 * 11 + 5 + 1, surface = crease - 1;
    m.V(surface).x = 5 - 1e-3;
    const Point3 kept = m.V(crease).point();
    QEMdecimate q(m);
    testing::internal::CaptureStdout();
    q.removeMicroTriangle(100, 30);  // 110 vertices: a limit of 1
    testing::internal::GetCapturedStdout();
    // The short edge collapses onto its crease end. The surface vertex is deleted and the crease
    // vertex keeps its exact coordinates.
    EXPECT_FALSE(m.chk_V(surface));
    ASSERT_TRUE(m.chk_V(crease));
    EXPECT_EQ(m.V(crease).x, kept.x);
    EXPECT_EQ(m.V(crease).y, kept.y);
    EXPECT_EQ(m.V(crease).z, kept.z);
    EXPECT_EQ(qemtest::FaceListFault(m), "");
}

TEST(QemLoop, ExactAccuracyKeepsEveryOriginalVertexNearTheResult) {
    for (double accuracy : {0.05, 0.3}) {
        PolySoup m;
        qemtest::MakeSphere(m, 21, 25);
        std::vector<Point3> original;
        for (int v = 0; m.next_V(v) == 0;) original.push_back(m.V(v).point());
        // exact = 1 checks the accuracy bound against every original vertex. Each original vertex
        // must end closer than the accuracy to the result, and the sphere must stay genus 0.
        const Outcome r = Decimate(m, 90, accuracy, 1, 0);
        EXPECT_GE(r.status, 0);
        EXPECT_LT(m.liveFaceCount(), 1000);
        double worst = 0;
        for (const Point3& p : original) worst = std::max(worst, DistanceToMesh(m, p));
        EXPECT_LT(worst, accuracy) << m.liveFaceCount() << " faces";
        EXPECT_EQ(qemtest::EulerCharacteristic(m), 2);
    }
}

TEST(QemLoop, OnlyExactOneChangesTheAssignments) {
    for (double exact : {0.0, 2.0}) {
        PolySoup m;
        qemtest::MakeSphere(m, 11, 12);
        QEMdecimate q(m);
        Decimate(m, 50, 0.5, exact, 0, 0, &q);
        // With exact 0 or 2, no vertex is assigned to a face. Any face that does carry an
        // assignment holds only the list {0}.
        for (std::size_t v = 1; v < q.vertexAssignments.size(); ++v) EXPECT_EQ(q.vertexAssignments[v].face, 0);
        for (std::size_t f = 1; f < q.faceAssignments.size(); ++f)
            if (q.faceAssignments[f].face != 0) {
                EXPECT_EQ(q.faceAssignments[f].vertices, IdList{0});
            }
    }
}

TEST(QemLoop, PointMapFindsTheMovedVertices) {
    PolySoup m;
    qemtest::MakeSphere(m, 21, 25);
    Decimate(m, 80);
    const int vertices = m.liveVertexCount();
    for (int v = 0; m.next_V(v) == 0;) {
        int id = 0;
        // Adding a live vertex's position again with tolerance 0 must find that same vertex. This
        // shows the point map follows vertices moved by contractions, and the live count stays
        // unchanged.
        ASSERT_EQ(m.add_V(m.V(v).point(), 0.0, id), 0);
        EXPECT_EQ(id, v);
    }
    EXPECT_EQ(m.liveVertexCount(), vertices);
}
