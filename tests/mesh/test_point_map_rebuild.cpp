// Rebuilding the point map after vertices moved.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/KdTreeFace.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

struct ToleranceGuard {
    ~ToleranceGuard() { MergeTolerance() = 0.0; }
};

bool Before(const double* a, const double* b) {
    if (a[0] != b[0]) return a[0] < b[0];
    if (a[1] != b[1]) return a[1] < b[1];
    return a[2] < b[2];
}

// The map is strictly sorted by exact coordinates, every entry is its
// vertex's own, and no vertex claims an entry the map does not hold.
void ExpectValidMap(const PolySoup& m) {
    const double* prev = nullptr;
    int claimed = 0;
    for (auto it = m.pointMap().begin(); it != m.pointMap().end(); ++it) {
        ASSERT_TRUE(m.chk_V(it->second));
        const PolyVertex& v = m.V(it->second);
        EXPECT_EQ(it->first, &v.x);
        EXPECT_TRUE(v.inPointMap);
        EXPECT_TRUE(v.mapEntry == it);
        if (prev) {
            EXPECT_TRUE(Before(prev, it->first)) << "entry of vertex " << it->second << " out of order";
        }
        prev = it->first;
    }
    for (int id = 0; m.next_V(id) == 0;) claimed += m.V(id).inPointMap ? 1 : 0;
    EXPECT_EQ(static_cast<std::size_t>(claimed), m.pointMap().size());
}

// A 6 x 6 grid whose vertices are then all shifted in a way that reverses the
// x order, so the old tree is thoroughly out of order.
void MakeMovedGrid(PolySoup& m) {
    testsupport::MakeGrid(m, 5, 5, 1.0);
    for (int id = 0; m.next_V(id) == 0;) {
        PolyVertex& v = m.V(id);
        v.x = 10.0 - v.x + 0.25 * v.y;
        v.z = 0.125 * id;
    }
}

}  // namespace

TEST(PointMapRebuild, MovedVertexIsFoundAtItsNewPositionOnly) {
    ToleranceGuard guard;
    PolySoup m;
    MakeMovedGrid(m);
    const int v = 8;
    const Point3 moved = m.V(v).point();
    ASSERT_EQ(m.RebuildPointMap(), 0);
    ExpectValidMap(m);
    EXPECT_EQ(m.pointMap().size(), 36u);
    const int before = m.vertexTableSize();
    int id = 0;
    ASSERT_EQ(m.add_V(moved, 0.0, id), 0);
    EXPECT_EQ(id, v);
    // Every moved vertex is found, also through a fuzzy search.
    for (int w = 0; m.next_V(w) == 0;) {
        ASSERT_EQ(m.add_V(m.V(w).point(), 0.0, id), 0);
        EXPECT_EQ(id, w);
        ASSERT_EQ(m.add_V(PointSum(m.V(w).point(), Point3{0, 0, 1e-4}), 1e-3, id), 0);
        EXPECT_EQ(id, w);
    }
    EXPECT_EQ(m.vertexTableSize(), before);
    // The old position of vertex 8 (grid point (2, 1)) is empty now.
    MergeTolerance() = 0.0;
    ASSERT_EQ(m.add_V(Point3{2, 1, 0}, 0.0, id), 0);
    EXPECT_EQ(id, before);
    ExpectValidMap(m);
}

TEST(PointMapRebuild, CoincidentVerticesKeepTheSmallestIndex) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    int dup = 0;
    ASSERT_EQ(m.cre_V(Point3{1, 0, 0}, dup), 0);  // a duplicate without an entry
    ASSERT_FALSE(m.V(dup).inPointMap);
    // Vertices a+3 and a+1 move onto one point; the duplicate moves apart.
    m.V(a + 3).x = 5;
    m.V(a + 1).x = 5;
    m.V(dup).x = 7;
    ASSERT_EQ(m.RebuildPointMap(), 0);
    ExpectValidMap(m);
    EXPECT_EQ(m.pointMap().size(), 4u);
    EXPECT_TRUE(m.V(a + 1).inPointMap);
    EXPECT_FALSE(m.V(a + 3).inPointMap);
    EXPECT_TRUE(m.V(dup).inPointMap);  // distinct now: it gets an entry
    int id = 0;
    ASSERT_EQ(m.add_V(Point3{5, 0, 0}, 0.0, id), 0);
    EXPECT_EQ(id, a + 1);
    ASSERT_EQ(m.add_V(Point3{7, 0, 0}, 0.0, id), 0);
    EXPECT_EQ(id, dup);
    // Deleting the vertex that lost its entry leaves the other's alone.
    ASSERT_EQ(m.del_V(a + 3), 0);
    ExpectValidMap(m);
    ASSERT_EQ(m.add_V(Point3{5, 0, 0}, 0.0, id), 0);
    EXPECT_EQ(id, a + 1);
}

TEST(PointMapRebuild, KeepsTheToleranceDropsTheKdTreeSkipsNonFinite) {
    ToleranceGuard guard;
    PolySoup m;
    int id = 0;
    // Entered under a tolerance: the recent-point cache retires.
    for (double x : {0.0, 1.0, 2.0}) ASSERT_EQ(m.add_V(Point3{x, 0, 0}, 0.01, id), 0);
    m.V(1).x = 4;
    m.V(2).y = std::numeric_limits<double>::quiet_NaN();
    m.setCachedKdTree(new KdTreeFace);
    ASSERT_EQ(m.RebuildPointMap(), 0);
    EXPECT_EQ(MergeTolerance(), 0.01);
    EXPECT_EQ(m.cachedKdTree(), nullptr);
    EXPECT_FALSE(m.V(2).inPointMap);
    ExpectValidMap(m);
    EXPECT_EQ(m.pointMap().size(), 2u);
    ASSERT_EQ(m.add_V(Point3{4.001, 0, 0}, 0.01, id), 0);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(m.add_V(Point3{0, 0, 0}, 0.0, id), 0);
    EXPECT_EQ(id, 4);  // not vertex 1: its old point is empty
    ExpectValidMap(m);
}

TEST(PointMapRebuild, OutOfMemoryLeavesAValidMap) {
    bool sawSuccess = false;
    for (long n = 0; n < 100 && !sawSuccess; ++n) {
        PolySoup m;
        MakeMovedGrid(m);
        int dup = 0;
        ASSERT_EQ(m.cre_V(Point3{-1, -1, -1}, dup), 0);
        m.erasePointMapEntry(dup);  // a vertex that needs a new node
        testing::internal::CaptureStderr();
        int status;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = m.RebuildPointMap();
        }
        const std::string err = testing::internal::GetCapturedStderr();
        ExpectValidMap(m);
        if (status == 0) {
            sawSuccess = true;
            EXPECT_EQ(err, "");
            EXPECT_EQ(m.pointMap().size(), 37u);
        } else {
            EXPECT_EQ(status, -10);
            EXPECT_EQ(err.rfind("PolySoup::RebuildPointMap ERROR ", 0), 0u) << err;
        }
    }
    EXPECT_TRUE(sawSuccess);
}
