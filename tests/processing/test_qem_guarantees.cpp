// What a decimation promises whatever the mesh: the surface is never pinched,
// the exact accuracy bound holds for every original vertex, and the border is
// locked by any large boundary weight, infinite ones included.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "QemFixtures.h"
#include "TestMeshes.h"
#include "processing/QEMdecimate.h"

using namespace Vornmesh;

namespace {

std::vector<Point3> LivePoints(const PolySoup& m) {
    std::vector<Point3> points;
    for (int v = 0; m.next_V(v) == 0;) points.push_back(m.V(v).point());
    return points;
}

}  // namespace

TEST(QemTopology, NoPinchAtAnyScaleOrDepth) {
    // A ring of one band, in millimetres and in metres: every inner edge joins
    // two border vertices. Spheres stay closed at both scales.
    struct Shape {
        const char* name;
        std::function<void(PolySoup&)> make;
        int euler;
        bool closed;
    } shapes[] = {
        {"ring mm", [](PolySoup& m) { qemtest::MakeRing(m, 40, 80, 100); }, 0, false},
        {"ring m", [](PolySoup& m) { qemtest::MakeRing(m, 40, 0.08, 0.1); }, 0, false},
        {"sphere mm", [](PolySoup& m) { qemtest::MakeSphere(m, 12, 16, 100); }, 2, true},
        {"sphere m", [](PolySoup& m) { qemtest::MakeSphere(m, 12, 16, 0.1); }, 2, true},
    };
    for (const Shape& shape : shapes)
        for (double percentage : {50.0, 85.0, 90.0, 95.0}) {
            const std::string what = std::string(shape.name) + " " + std::to_string(percentage);
            PolySoup m;
            shape.make(m);
            const int F0 = m.liveFaceCount();
            const qemtest::Outcome r = qemtest::Decimate(m, percentage, 0, 0, 0, 0, nullptr, -1);
            ASSERT_GE(r.status, 0) << what;
            EXPECT_LT(m.liveFaceCount(), F0) << what;
            const testsupport::ShapeStats s = testsupport::MeasureShape(m);
            EXPECT_EQ(s.pinchedVertices, 0) << what;
            EXPECT_EQ(s.crowdedEdges, 0) << what;
            EXPECT_EQ(s.repeatedHalfEdges, 0) << what;
            EXPECT_EQ(s.borderEdges == 0, shape.closed) << what;
            EXPECT_EQ(qemtest::EulerCharacteristic(m), shape.euler) << what;  // a cut ring would give 1 or 2
            EXPECT_EQ(qemtest::FaceListFault(m), "") << what;
        }
}

TEST(QemTopology, RingThatCannotShrinkFurtherReportsIt) {
    // Only its rims may contract: far short of 99 % the band stops with status 1.
    PolySoup m;
    qemtest::MakeRing(m, 40, 0.08, 0.1);
    const qemtest::Outcome r = qemtest::Decimate(m, 99, 0, 0, 0, 0, nullptr, -1);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("status= 1\n"), std::string::npos);
    EXPECT_GE(m.liveFaceCount(), 6);  // the least band of triangles round a hole
    EXPECT_EQ(qemtest::EulerCharacteristic(m), 0);
}

TEST(QemTopology, FlatClosedPartIsDecimatedLikeAnyOther) {
    // A closed pillow of no thickness: a grid of 5 by 5 squares facing up and,
    // under it, a fan from the middle of the square onto the grid's rim facing
    // down. Its volume is zero, or rounding when the pillow is tilted: it has
    // no sign to keep, and it reaches its target.
    for (bool tilted : {false, true}) {
        PolySoup m;
        const int n = 5;
        auto place = [&](double x, double y) {
            if (!tilted) return Point3{x, y, 0};
            // A plane away from the origin: its volume about any corner is rounding.
            return Point3{1000 + x * 0.8 + y * 0.01, 2000 + y * 0.7, 3000 + x * 0.6 - y * 0.7141428428542850};
        };
        std::vector<int> id;
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) id.push_back(testsupport::AddPoints(m, {place(i, j)}));
        auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j * (n + 1) + i)]; };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                testsupport::AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                testsupport::AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        std::vector<int> rim;
        for (int i = 0; i < n; ++i) rim.push_back(at(i, 0));
        for (int j = 0; j < n; ++j) rim.push_back(at(n, j));
        for (int i = n; i > 0; --i) rim.push_back(at(i, n));
        for (int j = n; j > 0; --j) rim.push_back(at(0, j));
        const int centre = testsupport::AddPoints(m, {place(n / 2.0, n / 2.0)});
        for (std::size_t k = 0; k < rim.size(); ++k)
            testsupport::AddFace(m, {centre, rim[(k + 1) % rim.size()], rim[k]});
        const int F0 = m.liveFaceCount();
        ASSERT_EQ(testsupport::MeasureShape(m).borderEdges, 0);
        const qemtest::Outcome r = qemtest::Decimate(m, 90);
        EXPECT_EQ(r.status, 0) << tilted;
        EXPECT_LE(m.liveFaceCount(), F0 - static_cast<int>(0.9 * F0)) << tilted;
        EXPECT_EQ(qemtest::EulerCharacteristic(m), 2) << tilted;
        EXPECT_EQ(testsupport::MeasureShape(m).borderEdges, 0) << tilted;
    }
}

TEST(QemAccuracy, ExactBoundHoldsForEveryOriginalVertex) {
    // Grid corners with a single triangle, and a triangle hanging from a
    // corner by one vertex: their faces can go while they are not on the edge.
    struct Case {
        const char* name;
        std::function<void(PolySoup&)> make;
        double percentage, accuracy, weight;
    } cases[] = {
        {"grid 20", [](PolySoup& m) { testsupport::MakeGrid(m, 20, 20); }, 50, 0.5, 0},
        {"grid 20 by columns", [](PolySoup& m) { qemtest::MakeGridByColumns(m, 20); }, 50, 0.5, 0},
        {"grid 20 deep", [](PolySoup& m) { testsupport::MakeGrid(m, 20, 20); }, 90, 0.5, 0},
        {"grid 10 fine", [](PolySoup& m) { testsupport::MakeGrid(m, 10, 10); }, 90, 0.2, 0},
        {"hanging triangle",
         [](PolySoup& m) {
             testsupport::MakeGrid(m, 6, 6);
             const int tip = testsupport::AddPoints(m, {{8, 6.2, 0}, {6.2, 8, 0}});
             testsupport::AddFace(m, {7 * 7, tip, tip + 1});
         },
         90, 0.5, 0},
        {"ring mm", [](PolySoup& m) { qemtest::MakeRing(m, 40, 80, 100); }, 90, 3, 1000},
    };
    for (const Case& c : cases) {
        PolySoup m;
        c.make(m);
        const std::vector<Point3> original = LivePoints(m);
        const int pinched = testsupport::MeasureShape(m).pinchedVertices;  // the hanging triangle's corner
        const int F0 = m.liveFaceCount();
        const qemtest::Outcome r = qemtest::Decimate(m, c.percentage, c.accuracy, 1, 0, 0, nullptr, c.weight);
        ASSERT_GE(r.status, 0) << c.name;
        EXPECT_LT(m.liveFaceCount(), F0) << c.name;
        double worst = 0;
        for (const Point3& p : original) worst = std::max(worst, qemtest::DistanceToMesh(m, p));
        EXPECT_LT(worst, c.accuracy) << c.name;
        EXPECT_LE(testsupport::MeasureShape(m).pinchedVertices, pinched) << c.name;
    }
}

TEST(QemBoundaryWeight, LargeAndInfiniteWeightsLockTheBorder) {
    const double inf = std::numeric_limits<double>::infinity();
    double locked = 0;  // the weight an infinite one becomes
    for (double weight : {1e6, inf, 1e308, -inf}) {
        PolySoup m;
        qemtest::MakeGridByColumns(m, 10);
        QEMdecimate q(m);
        testing::internal::CaptureStdout();
        q.removeMicroTriangle(50, 0);  // as "-qem" runs it without an accuracy
        const double prm[5] = {weight, 0, 0, 0, 0};
        ASSERT_EQ(q.init(prm, 0), 0);
        for (int i = 0; i < q.heap.size(); ++i) ASSERT_FALSE(std::isnan(q.heap.item(i)->key)) << weight;
        const int status = q.decimate(50, 0, 0, 0, 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find("nan"), std::string::npos) << weight;  // a cost that is not a number is reported
        ASSERT_GE(status, 0);
        EXPECT_TRUE(std::isfinite(q.boundary_weight)) << weight;
        if (weight == 1e6) {
            EXPECT_EQ(q.boundary_weight, 1e6);
        } else if (weight == -inf) {
            EXPECT_EQ(q.boundary_weight, 1000);  // negative: the default
        } else if (weight == inf) {
            locked = q.boundary_weight;
            EXPECT_GT(locked, 1e100);
        } else {
            EXPECT_EQ(q.boundary_weight, locked);
        }
        EXPECT_LE(m.liveFaceCount(), 100) << weight;

        // Every border edge of the result lies on the square, and they add up to its perimeter.
        EXPECT_DOUBLE_EQ(testsupport::BorderLengthOnSquare(m, 10), 40.0) << weight;
        EXPECT_EQ(testsupport::MeasureShape(m).crowdedEdges, 0) << weight;
    }
}

TEST(QemBoundaryWeight, OrdinaryWeightsAreKeptAsGiven) {
    for (double weight : {0.0, 1.0, 1000.0, 1e12, 1e100}) {
        PolySoup m;
        testsupport::MakeGrid(m, 4, 4);
        QEMdecimate q(m);
        testing::internal::CaptureStdout();
        const double prm[5] = {weight, 0, 0, 0, 0};
        q.init(prm, 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(q.boundary_weight, weight);
    }
}
