/*
 * Checks the face-distance routines against small hand-built meshes: FacePlane's centroid and
 * normal, PointInFace's inside-or-outside verdict, NearestPointOnFaceBoundary's edge or corner
 * hit, the PolyResultPoint record, and NearestPointOfFaces. The expectations show
 * NearestPointOfFaces combining a plane test with the boundary search over a list of face ids.
 * Each test builds its own PolySoup through the AddPoints and AddFace helpers and passes the same
 * two-value tolerance pair. Results come back as a type code (0 corner, 1 edge, 2 face interior)
 * with up to two vertex ids and a distance.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "TestMeshes.h"
#include "mesh/FaceDistance.h"
#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// Tolerance pair passed to every routine here. The expectations treat the first entry, 0.01, both
// as the doubled-area floor in FacePlane and as the slack within which a later edge is still
// compared. A negative value in either entry is refused with -1.
const double kPair[2] = {0.01, 0.0002617993877991494};

// Right triangle with legs s on the x and y axes in the z=0 plane, wound counter-clockwise seen
// from +z, so its normal is (0,0,1); v0 is the first of its three vertex ids and f is its face id.
struct OneTriangle {
    PolySoup m;
    int v0, f;
    explicit OneTriangle(double s = 1.0) {
        v0 = AddPoints(m, {{0, 0, 0}, {s, 0, 0}, {0, s, 0}});
        f = AddFace(m, {v0, v0 + 1, v0 + 2});
    }
    const PolyFace* face() const { return &m.F(f); }
};

}  // namespace

// Return codes under test: 0 for a usable plane, 1 for a face that fails the area test, and -1 for
// a null face, a null soup or a negative tolerance. The centroid of (0,0), (1,0) and (0,1) is
// (1/3,1/3).
TEST(FacePlane, TriangleCentroidNormalAndDegenerate) {
    OneTriangle t;
    Point3 c, n;
    ASSERT_EQ(FacePlane(c, t.face(), &t.m, kPair, n), 0);
    EXPECT_DOUBLE_EQ(c.x, 1.0 / 3);
    EXPECT_DOUBLE_EQ(c.y, 1.0 / 3);
    EXPECT_EQ(c.z, 0);
    EXPECT_EQ(n.x, 0);
    EXPECT_EQ(n.y, 0);
    EXPECT_EQ(n.z, 1);

    OneTriangle small(0.05);  // doubled area 0.0025, below 0.01
    EXPECT_EQ(FacePlane(c, small.face(), &small.m, kPair, n), 1);

    const double negative[2] = {-1, 0};
    EXPECT_EQ(FacePlane(c, t.face(), &t.m, negative, n), -1);
    EXPECT_EQ(FacePlane(c, nullptr, &t.m, kPair, n), -1);
    EXPECT_EQ(FacePlane(c, t.face(), nullptr, kPair, n), -1);
}

// A 2 by 1 rectangle at z=1 has corner average (1,0.5,1). All four corners share z, so the spread
// along z is zero and the normal is along the z axis; only its magnitude is checked, leaving the
// sign free.
TEST(FacePlane, FourCornerFaceUsesTheEigenvectorOfTheSmallestSpread) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 1}, {2, 0, 1}, {2, 1, 1}, {0, 1, 1}});
    const int f = AddFace(m, {v, v + 1, v + 2, v + 3});
    Point3 c, n;
    ASSERT_EQ(FacePlane(c, &m.F(f), &m, kPair, n), 0);
    EXPECT_DOUBLE_EQ(c.x, 1);
    EXPECT_DOUBLE_EQ(c.y, 0.5);
    EXPECT_DOUBLE_EQ(c.z, 1);
    EXPECT_NEAR(std::fabs(n.z), 1.0, 1e-12);
}

// Corner id 99 names no vertex of the soup; both FacePlane and NearestPointOnFaceBoundary report
// it as -9.
TEST(FacePlane, DeadCornerGivesMinusNine) {
    OneTriangle t;
    PolyFace bad;
    const int corners[3] = {t.v0, t.v0 + 1, 99};
    bad.reset(3, corners);
    Point3 c, n;
    EXPECT_EQ(FacePlane(c, &bad, &t.m, kPair, n), -9);
    Point3 p;
    double d;
    int type, ids[2];
    // Query (0.5,-1,0) drops onto the first edge at (0.5,0,0), a distance of 1, before the walk
    // reaches the bad corner.
    EXPECT_EQ(NearestPointOnFaceBoundary(&bad, kPair, Point3{0.5, -1, 0}, &t.m, p, d, type, ids), -9);
    // The first edge came before the dead corner: its point is delivered.
    EXPECT_EQ(type, 1);
    EXPECT_DOUBLE_EQ(d, 1);
}

// The centroid is the plane point; 0 means inside and 1 outside. Point (0.5,0.0015) clears the
// 0.001 edge band and stays inside, while (0.5,0.0005) falls within it and counts as outside.
TEST(PointInFace, TriangleCases) {
    OneTriangle t;
    const Point3 c{1.0 / 3, 1.0 / 3, 0};
    struct Case {
        Point3 normal, point;
        int expected;
    } cases[] = {
        {{0, 0, 1}, {0.2, 0.2, 0}, 0},
        {{0, 0, 1}, {0.5, 0.0005, 0}, 1},  // within 0.001 of the first edge
        {{0, 0, 1}, {0.5, 0.0015, 0}, 0},
        {{0, 0, 1}, {0.5, -1, 0}, 1},
        {{0, 0, -1}, {0.2, 0.2, 0}, 1},  // corners clockwise about n: all outside
        {{0, 0, -1}, {0.1, 0.1, 0}, 1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(PointInFace(c, k.normal, k.point, t.face(), &t.m, kPair), k.expected)
            << k.point.x << " " << k.point.y << " n.z " << k.normal.z;
    // A negative second tolerance entry is refused with -1, even for a point that is plainly
    // inside.
    const double negative[2] = {0.01, -1};
    EXPECT_EQ(PointInFace(c, Point3{0, 0, 1}, Point3{0.2, 0.2, 0}, t.face(), &t.m, negative), -1);
}

TEST(PointInFace, FourCornerFaceIsInsideForEitherWindingAndNormalSign) {
    // A unit square, wound both ways, tested with both normal signs: the test
    // orients its plane by the face's own winding.
    for (bool reversed : {false, true}) {
        PolySoup m;
        const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        // The reversed face keeps v first and walks the square the other way round, so its winding
        // normal points to -z.
        const int f = reversed ? AddFace(m, {v, v + 3, v + 2, v + 1}) : AddFace(m, {v, v + 1, v + 2, v + 3});
        const Point3 c{0.5, 0.5, 0};
        for (double nz : {1.0, -1.0}) {
            const Point3 n{0, 0, nz};
            EXPECT_EQ(PointInFace(c, n, Point3{0.3, 0.6, 0}, &m.F(f), &m, kPair), 0) << reversed << nz;
            EXPECT_EQ(PointInFace(c, n, Point3{1.3, 0.6, 0}, &m.F(f), &m, kPair), 1) << reversed << nz;
            EXPECT_EQ(PointInFace(c, n, Point3{0.005, 0.005, 0}, &m.F(f), &m, kPair), 1);  // at a corner
            EXPECT_EQ(PointInFace(c, n, Point3{0.5, 0.0, 0}, &m.F(f), &m, kPair), 1);      // on a side
        }
        // The same through NearestPointOfFaces, whose plane comes from the eigen solver.
        PolyResultPoint r;
        // A query 2 above the interior point (0.3,0.6) should land on the face itself (type 2) at
        // distance 2, whichever way the square is wound.
        ASSERT_EQ(NearestPointOfFaces({f}, r, Point3{0.3, 0.6, 2}, kPair, m), 0);
        int type = -5, ids[2] = {0, 0};
        ASSERT_EQ(r.getTopology(&type, 2, ids), 1);
        EXPECT_EQ(type, 2) << reversed;
        double d = 0;
        r.getDistance(&d);
        EXPECT_NEAR(d, 2.0, 1e-12);
    }
}

TEST(NearestPointOnFaceBoundary, Cases) {
    OneTriangle t;
    struct Case {
        Point3 q;
        Point3 p;
        double distance;
        int type, id0, id1;
    } cases[] = {
        {{0.5, -1, 0}, {0.5, 0, 0}, 1.0, 1, t.v0, t.v0 + 1},
        {{2, -1, 0}, {1, 0, 0}, std::sqrt(2.0), 0, t.v0 + 1, 0},
        {{0.0005, -1, 0}, {0, 0, 0}, std::sqrt(1 + 0.0005 * 0.0005), 0, t.v0, 0},
        {{-1, 0.5, 0}, {0, 0.5, 0}, 1.0, 1, t.v0 + 2, t.v0},
    };
    for (const Case& c : cases) {
        Point3 p;
        double d;
        int type, ids[2];
        ASSERT_EQ(NearestPointOnFaceBoundary(t.face(), kPair, c.q, &t.m, p, d, type, ids), 0);
        EXPECT_NEAR(p.x, c.p.x, 1e-15);
        EXPECT_NEAR(p.y, c.p.y, 1e-15);
        EXPECT_NEAR(d, c.distance, 1e-15);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ids[0], c.id0);
        EXPECT_EQ(ids[1], c.id1);
    }
}

TEST(NearestPointOnFaceBoundary, AFaceTooSmallToMeasureAlongIsMeasuredAtItsCorners) {
    // Every edge under 0.001: none is measured along, but the corners are
    // points of the face all the same.
    OneTriangle t(0.0005);
    struct Case {
        Point3 q;
        int corner;  // offset from v0
        double distance;
    } cases[] = {
        {{0.0005, 0, 0}, 1, 0.0},  // on a corner: exactly 0
        {{1, 0.25, 1}, 1, std::sqrt(0.9995 * 0.9995 + 0.25 * 0.25 + 1)},
        {{-1, -1, 0}, 0, std::sqrt(2.0)},
        {{0.25, 1, 0}, 2, std::sqrt(0.25 * 0.25 + 0.9995 * 0.9995)},
    };
    // Outputs start as 9s, so the checks show that every field is written.
    for (const Case& c : cases) {
        Point3 p{9, 9, 9};
        double d = 0;
        int type = 9, ids[2] = {9, 9};
        ASSERT_EQ(NearestPointOnFaceBoundary(t.face(), kPair, c.q, &t.m, p, d, type, ids), 0);
        EXPECT_NEAR(d, c.distance, 1e-15) << c.q.x << " " << c.q.y;
        EXPECT_EQ(type, 0);
        EXPECT_EQ(ids[0], t.v0 + c.corner);
        EXPECT_EQ(ids[1], 0);
        // A corner hit returns the corner's own coordinates rather than a projected foot.
        EXPECT_EQ(p.x, t.m.V(ids[0]).x);
        EXPECT_EQ(p.y, t.m.V(ids[0]).y);
    }
    Point3 p;
    double d = 0;
    int type = 0, ids[2] = {0, 0};
    const double negative[2] = {-0.01, 0};
    // A negative first entry is refused with -1 as well, here on the tiny face.
    EXPECT_EQ(NearestPointOnFaceBoundary(t.face(), negative, Point3{1, 1, 1}, &t.m, p, d, type, ids), -1);
}

TEST(NearestPointOnFaceBoundary, ALaterEdgePointWinsOnlyWhenNearer) {
    // (0.005, 0.003) is 0.003 from the first edge and 0.005 from the third,
    // whose foot lies inside it: within the 0.01 slack of the first, but farther.
    OneTriangle t;
    const Point3 q{0.005, 0.003, 0};
    Point3 p;
    double d = 0;
    int type = 0, ids[2] = {0, 0};
    ASSERT_EQ(NearestPointOnFaceBoundary(t.face(), kPair, q, &t.m, p, d, type, ids), 0);
    EXPECT_NEAR(d, 0.003, 1e-15);
    EXPECT_NEAR(p.x, 0.005, 1e-15);
    EXPECT_NEAR(p.y, 0.0, 1e-15);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(ids[0], t.v0);
    EXPECT_EQ(ids[1], t.v0 + 1);
}

TEST(NearestPointOnFaceBoundary, WithoutAMarginEveryPointOfTheEdgesCounts) {
    // Margin 0: a projection 0.0005 from a corner is measured on the edge, and
    // an edge of 0.0005 is measured along.
    OneTriangle t;
    OneTriangle small(0.0005);
    // With margin 0, (0.0005,-1) projects onto the edge instead of snapping to v0, giving distance
    // 1 and type 1. (-0.5,-1) projects before v0, so the corner is taken at √(0.25+1)=√1.25. On
    // the 0.0005 triangle the foot (0.00025,0) lies mid-edge at distance 0.001.
    struct Case {
        const OneTriangle* tri;
        Point3 q;
        double distance;
        int type;
    } cases[] = {
        {&t, {0.0005, -1, 0}, 1.0, 1},
        {&t, {-0.5, -1, 0}, std::sqrt(1.25), 0},
        {&small, {0.00025, -0.001, 0}, 0.001, 1},
    };
    for (const Case& c : cases) {
        Point3 p;
        double d = 0;
        int type = 0, ids[2] = {0, 0};
        // The trailing 0.0 replaces the margin that the other calls leave at its default.
        ASSERT_EQ(NearestPointOnFaceBoundary(c.tri->face(), kPair, c.q, &c.tri->m, p, d, type, ids, 0.0), 0);
        EXPECT_NEAR(d, c.distance, 1e-15) << c.q.x;
        EXPECT_EQ(type, c.type) << c.q.x;
    }
}

// A fresh PolyResultPoint has status -12, and every getter returns 0 for unset; getters return 1
// once a value is present. The three distance forms share one value. Squared 4 reads back as
// distance 2, and a later squared 9 is ignored for reading because a distance is already held.
TEST(PolyResultPoint, FlagsGettersAndSetters) {
    PolyResultPoint r;
    EXPECT_EQ(r.getStatus(), -12);
    Point3 p;
    double d = 0;
    int type = 0, ids[2] = {0, 0};
    EXPECT_EQ(r.getPointP(&p), 0);
    EXPECT_EQ(r.getPointQ(&p), 0);
    EXPECT_EQ(r.getPointR(&p), 0);
    EXPECT_EQ(r.getTopology(&type, 2, ids), 0);
    EXPECT_EQ(r.getDistance(&d), 0);
    EXPECT_EQ(r.getSquaredDistance(&d), 0);
    EXPECT_EQ(r.getSignedDistance(&d), 0);

    r.setSquaredDistance(4);
    ASSERT_EQ(r.getDistance(&d), 1);
    EXPECT_EQ(d, 2);
    r.setSquaredDistance(9);  // the distance now counts as set and wins
    ASSERT_EQ(r.getSquaredDistance(&d), 1);
    EXPECT_EQ(d, 4);

    // A signed -3 also updates the plain and squared reads, to 3 and 9.
    r.setSignedDistance(-3);
    ASSERT_EQ(r.getSignedDistance(&d), 1);
    EXPECT_EQ(d, -3);
    r.getDistance(&d);
    EXPECT_EQ(d, 3);
    r.getSquaredDistance(&d);
    EXPECT_EQ(d, 9);

    const int five[5] = {11, 12, 13, 14, 15};
    // Given five ids, setTopology returns 2. Reading with room for one id yields only the first,
    // 11.
    EXPECT_EQ(r.setTopology(1, 5, five), 2);
    int one[1] = {0};
    ASSERT_EQ(r.getTopology(&type, 1, one), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(one[0], 11);
    // With type 7 getTopology returns 0 but still writes the type.
    r.setTopology(7, 1, five);
    EXPECT_EQ(r.getTopology(&type, 2, ids), 0);
    EXPECT_EQ(type, 7);

    r.setPointP(Point3{1, 2, 3});
    // A null output pointer gets 0 even though the point is set.
    EXPECT_EQ(r.getPointP(nullptr), 0);
    ASSERT_EQ(r.getPointP(&p), 1);
    EXPECT_EQ(p.z, 3);
    // A distance of -5 reads back as 5.
    r.setDistance(-5);
    r.getDistance(&d);
    EXPECT_EQ(d, 5);
    r.setKind(2);
    EXPECT_EQ(r.getKind(), 2);
    r.setStatus(0);

    // reset returns 0 and restores status -12 with every value unset.
    EXPECT_EQ(r.reset(), 0);
    EXPECT_EQ(r.getStatus(), -12);
    EXPECT_EQ(r.getPointP(&p), 0);
    EXPECT_EQ(r.getTopology(&type, 2, ids), 0);
    EXPECT_EQ(r.getDistance(&d), 0);
    EXPECT_EQ(r.getSquaredDistance(&d), 0);
    EXPECT_EQ(r.getSignedDistance(&d), 0);
}

// NearestPointOfFaces fills kind, topology, distance and point P, and kind matches the topology
// type. The last case is on the face but only 0.0005 from its first edge, inside the 0.001 band,
// so it is measured on that edge: foot (0.5,0,0), distance √(1+0.0005²).
TEST(NearestPointOfFaces, FaceEdgeAndCornerHits) {
    OneTriangle t;
    struct Case {
        Point3 q;
        int type;
        double distance;
        Point3 p;
    } cases[] = {
        {{0.2, 0.2, 1}, 2, 1.0, {0.2, 0.2, 0}},
        {{2, -1, 0}, 0, std::sqrt(2.0), {1, 0, 0}},
        {{0.5, -1, 0}, 1, 1.0, {0.5, 0, 0}},
        {{0.5, 0.0005, 1}, 1, std::sqrt(1 + 0.0005 * 0.0005), {0.5, 0, 0}},  // inside, but within 0.001 of an edge
    };
    for (const Case& c : cases) {
        PolyResultPoint r;
        ASSERT_EQ(NearestPointOfFaces({t.f}, r, c.q, kPair, t.m), 0);
        EXPECT_EQ(r.getStatus(), 0);
        EXPECT_EQ(r.getKind(), c.type);
        int type = -5, ids[2] = {0, 0};
        ASSERT_EQ(r.getTopology(&type, 2, ids), 1);
        EXPECT_EQ(type, c.type);
        double d = 0;
        ASSERT_EQ(r.getDistance(&d), 1);
        EXPECT_NEAR(d, c.distance, 1e-15);
        Point3 p;
        ASSERT_EQ(r.getPointP(&p), 1);
        EXPECT_NEAR(p.x, c.p.x, 1e-15);
        EXPECT_NEAR(p.y, c.p.y, 1e-15);
        EXPECT_NEAR(p.z, c.p.z, 1e-15);
    }
}

TEST(NearestPointOfFaces, NegativeToleranceLeavesTheResultAlone) {
    OneTriangle t;
    PolyResultPoint r;
    const double negative[2] = {0.01, -1e-9};
    // -1e-9 is negative however small, so the call returns -1 and the result keeps its unset
    // status -12.
    EXPECT_EQ(NearestPointOfFaces({t.f}, r, Point3{0, 0, 1}, negative, t.m), -1);
    EXPECT_EQ(r.getStatus(), -12);
}

TEST(NearestPointOfFaces, TinyFaceIsMeasuredAtItsCorners) {
    // A face whose edges are all under 0.001 is measured at its corners: the
    // query must not come back as (0, 0, 0) with vertex 0, nor as 1e16.
    PolySoup m;
    const int v = AddPoints(m, {{5, 5, 5}, {5.0002, 5, 5}, {5, 5.0002, 5}, {7, 5, 5}, {7, 6, 5}, {6, 6, 5}});
    const int tiny = AddFace(m, {v, v + 1, v + 2});
    const int real = AddFace(m, {v + 3, v + 4, v + 5});
    PolyResultPoint r;
    // From (0.1,0.1,0.1) the nearest corner is (5,5,5), 4.9 along each axis, so the distance is
    // 4.9√3, reported as vertex v.
    ASSERT_EQ(NearestPointOfFaces({tiny}, r, Point3{0.1, 0.1, 0.1}, kPair, m), 0);
    double d = 0;
    r.getDistance(&d);
    EXPECT_NEAR(d, 4.9 * std::sqrt(3.0), 1e-12);
    int type = 0, ids[2] = {-5, -5};
    r.getTopology(&type, 2, ids);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(ids[0], v);

    PolyResultPoint r2;
    // With the real triangle also listed, (7,5,4) is 1 below its corner v+3 at (7,5,5), nearer
    // than any corner of the tiny face.
    ASSERT_EQ(NearestPointOfFaces({tiny, real}, r2, Point3{7, 5, 4}, kPair, m), 0);
    r2.getDistance(&d);
    EXPECT_NEAR(d, 1.0, 1e-12);
    r2.getTopology(&type, 2, ids);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(ids[0], v + 3);
}

TEST(NearestPointOfFaces, APointInTheEdgeBandIsMeasuredOnItsNearestEdge) {
    // A thin face; (0.5, 0.0005) lies on it within 0.001 of the first edge, so
    // the edges measure it: the first is 0.0005 away, the second (nearly
    // parallel) about 0.0095, within the 0.01 slack but farther.
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 0.02, 0}});
    const int f = AddFace(m, {v, v + 1, v + 2});
    PolyResultPoint r;
    ASSERT_EQ(NearestPointOfFaces({f}, r, Point3{0.5, 0.0005, 0}, kPair, m), 0);
    double d = 0;
    r.getDistance(&d);
    EXPECT_NEAR(d, 0.0005, 1e-15);
    int type = 0, ids[2] = {0, 0};
    r.getTopology(&type, 2, ids);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(ids[0], v);
    EXPECT_EQ(ids[1], v + 1);
}

// The ids 0, -3 and 9999 are placed ahead of the grid's live faces, and the call must pass over
// them. The expected 0.5 is the query's height above the grid.
TEST(NearestPointOfFaces, SkipsDeadIdsAndStopsEarlyWithinTheTolerance) {
    PolySoup m;
    testsupport::MakeGrid(m, 4, 4);
    IdList all;
    // The loop runs while next_F returns 0 and collects each id it steps f to.
    for (int f = 0; m.next_F(f) == 0;) all.push_back(f);
    IdList withJunk = {0, -3, 9999};
    withJunk.insert(withJunk.end(), all.begin(), all.end());
    PolyResultPoint r;
    ASSERT_EQ(NearestPointOfFaces(withJunk, r, Point3{2.3, 1.6, 0.5}, kPair, m), 0);
    double d = 0;
    r.getDistance(&d);
    EXPECT_NEAR(d, 0.5, 1e-12);
    // A point on the surface ends the search at the first face that holds it.
    PolyResultPoint r2;
    ASSERT_EQ(NearestPointOfFaces(all, r2, Point3{0.3, 0.6, 0.0}, kPair, m), 0);
    r2.getDistance(&d);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(r2.getKind(), 2);
}
