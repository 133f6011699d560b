// The container: records, index reuse, point map, layers, compaction, pools.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <limits>
#include <string>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// Each test that sets the merge tolerance holds one of these; its destructor puts the global
// tolerance back to 0, so later tests and later meshes compare points exactly again.
struct ToleranceGuard {
    ~ToleranceGuard() { MergeTolerance() = 0.0; }
};

// Walks with next_F or next_V from id 0: each call that returns 0 has moved id onto a live
// element, and the walk stops on the first nonzero return, which marks the end.
int CountLive(const PolySoup& m, bool faces) {
    int n = 0;
    for (int id = 0; (faces ? m.next_F(id) : m.next_V(id)) == 0;) ++n;
    return n;
}

}  // namespace

TEST(PolySoup, NewMeshWalksAndLookups) {
    PolySoup m;
    int id = 0;
    // On an empty table the walk reports its end with 1 and leaves id one past the last slot, so
    // index 0 is never visited as a live element.
    EXPECT_EQ(m.next_V(id), 1);
    EXPECT_EQ(id, 1);
    // A second call from the end position returns -1 and leaves id where it was.
    EXPECT_EQ(m.next_V(id), -1);  // at the end already
    EXPECT_EQ(id, 1);
    PolyVertex* v = nullptr;
    // Index 0 is reserved and negative ids are out of range; both fail with -1 and the out pointer
    // stays null.
    EXPECT_EQ(m.get_V(0, v), -1);
    EXPECT_EQ(m.get_V(-3, v), -1);
    EXPECT_EQ(v, nullptr);
    int neg = -5;
    EXPECT_EQ(m.next_F(neg), -1);
    EXPECT_EQ(m.layerCount(), 1);
    EXPECT_STREQ(m.layer(0).Name(), "_base_");
}

TEST(PolySoup, AddVMergesEqualPointsAndWithinTolerance) {
    ToleranceGuard guard;
    PolySoup m;
    int a = 0, b = 0, c = 0;
    ASSERT_EQ(m.add_V({1, 2, 3}, 0.0, a), 0);
    ASSERT_EQ(m.add_V({1, 2, 3}, 0.0, b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.liveVertexCount(), 1);
    // -0 and +0 are the same coordinate.
    ASSERT_EQ(m.add_V({-0.0, 0, 0}, 0.0, a), 0);
    ASSERT_EQ(m.add_V({0.0, 0, 0}, 0.0, b), 0);
    EXPECT_EQ(a, b);

    // 10.005 lies within 0.01 of 10 in x, so the second add finds the first vertex instead of
    // creating one.
    ASSERT_EQ(m.add_V({10, 0, 0}, 0.01, a), 0);
    ASSERT_EQ(m.add_V({10.005, 0, 0}, 0.01, b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(m.V(a).x, 10.0);  // the first point's coordinates are kept
    EXPECT_EQ(MergeTolerance(), 0.01);

    // Back to tolerance 0: the map compares exactly again, for every mesh.
    ASSERT_EQ(m.add_V({10.005, 0, 0}, 0.0, c), 0);
    // With tolerance 0 again, 10.005 no longer matches 10, so a new vertex is created; the other
    // mesh shows the reset tolerance also governs a mesh that never saw 0.01.
    EXPECT_NE(c, a);
    PolySoup other;
    int d = 0, e = 0;
    other.add_V({5, 5, 5}, 0.0, d);
    other.add_V({5.001, 5, 5}, 0.0, e);
    EXPECT_NE(d, e);
}

TEST(PolySoup, CreVDuplicatesWithoutTakingTheMapEntry) {
    PolySoup m;
    int a = 0, dup = 0, again = 0;
    m.add_V({1, 1, 1}, 0.0, a);
    // cre_V always makes a new vertex even when the point is already mapped, and the existing
    // entry keeps pointing at a.
    ASSERT_EQ(m.cre_V({1, 1, 1}, dup), 0);
    EXPECT_NE(a, dup);
    m.add_V({1, 1, 1}, 0.0, again);
    EXPECT_EQ(again, a);
    // Deleting the duplicate must leave the original findable.
    ASSERT_EQ(m.del_V(dup), 0);
    m.add_V({1, 1, 1}, 0.0, again);
    EXPECT_EQ(again, a);
}

TEST(PolySoup, DelVWithToleranceKeepsNeighboursEntries) {
    ToleranceGuard guard;
    PolySoup m;
    int a = 0, b = 0, found = 0;
    m.add_V({0, 0, 0}, 0.0, a);
    m.add_V({0.5, 0, 0}, 0.0, b);
    // Under a wide tolerance both points are "the same" as a query between them;
    // deleting b must not take a's entry with it.
    MergeTolerance() = 1.0;
    // At tolerance 1.0 a lookup for b would also match a at distance 0.5, so del_V must remove the
    // entry that belongs to b rather than whatever entry compares equal.
    ASSERT_EQ(m.del_V(b), 0);
    MergeTolerance() = 0.0;
    m.add_V({0, 0, 0}, 0.0, found);
    EXPECT_EQ(found, a);
}

TEST(PolySoup, NonFinitePointsNeverMerge) {
    PolySoup m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    int a = 0, b = 0, c = 0, d = 0, e = 0;
    ASSERT_EQ(m.add_V({nan, 0, 0}, 0.0, a), 0);
    ASSERT_EQ(m.add_V({nan, 0, 0}, 0.0, b), 0);
    EXPECT_NE(a, b);
    ASSERT_EQ(m.add_V({inf, 0, 0}, 0.0, c), 0);
    ASSERT_EQ(m.add_V({inf, 0, 0}, 0.0, d), 0);
    EXPECT_NE(c, d);
    // Neither NaN nor infinite points enter the point map, which is why each add above created a
    // new vertex.
    EXPECT_EQ(m.pointMap().size(), 0u);
    // Finite points still merge normally afterwards.
    m.add_V({1, 2, 3}, 0.0, e);
    int f = 0;
    m.add_V({1, 2, 3}, 0.0, f);
    EXPECT_EQ(e, f);
}

TEST(PolySoup, AddFChecksArgumentsAndChangesNothingOnFailure) {
    PolySoup m;
    int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    m.add_L("a");
    m.add_L("b");
    int f = 0;
    const int five[5] = {v, v + 1, v + 2, v + 3, v};
    const int dead[3] = {v, v + 1, 99};
    const int neg[3] = {v, -1, v + 2};
    const int ok[3] = {v, v + 1, v + 2};
    // Expected statuses: -1 for a corner count other than 3 or 4, -2 for a corner that is negative
    // or not a live vertex (99 is past the table), -3 for a layer outside 0..2.
    struct Case { const int* ids; int n; int layer; int status; } cases[] = {
        {five, 5, 0, -1}, {ok, 2, 0, -1}, {dead, 3, 0, -2}, {neg, 3, 0, -2}, {ok, 3, 7, -3}, {ok, 3, -1, -3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.add_F(c.ids, c.n, f, c.layer), c.status);
        // Table size 1 is just the reserved slot 0, so no failing call left a face record behind.
        EXPECT_EQ(m.faceTableSize(), 1);
    }
    ASSERT_EQ(m.add_F(ok, 3, f, 2), 0);
    EXPECT_EQ(f, 1);
    const PolyFace& r = m.F(f);
    // A triangle stores its third corner again in the fourth slot.
    EXPECT_EQ(r.corners[3], r.corners[2]);
    EXPECT_EQ(r.layers, IdList{2});
    // A repeated corner is accepted and listed once at that vertex.
    const int rep[3] = {v, v, v + 1};
    ASSERT_EQ(m.add_F(rep, 3, f, 0), 0);
    // Face 2 uses v twice but appears once in v's list, after face 1.
    EXPECT_EQ(m.V(v).faces, (IdList{1, 2}));
}

TEST(PolySoup, TriangleCornersRepeatThird) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    // AddPoints created vertices 1 to 6 on the empty mesh, so 4, 5 and 6 are live.
    int f = AddFace(m, {4, 5, 6});
    const PolyFace& r = m.F(f);
    EXPECT_EQ(r.corners[0], 4);
    EXPECT_EQ(r.corners[1], 5);
    EXPECT_EQ(r.corners[2], 6);
    EXPECT_EQ(r.corners[3], 6);
    EXPECT_TRUE(r.isTriangle());
}

TEST(PolySoup, DelVRefusesVerticesWithFaces) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    // Vertex 1 carries tetrahedron faces, so it is refused with -2 and stays live; index 0,
    // negative and out-of-range ids give -1.
    EXPECT_EQ(m.del_V(1), -2);
    EXPECT_TRUE(m.chk_V(1));
    EXPECT_EQ(m.del_V(0), -1);
    EXPECT_EQ(m.del_V(-2), -1);
    EXPECT_EQ(m.del_V(50), -1);
}

TEST(PolySoup, SmallestDeletedFaceIsReusedAndStartsClean) {
    PolySoup m;
    testsupport::MakeGrid(m, 3, 1);  // 6 faces
    m.hasFaceColor = true;
    // Faces 3 and 5 get a colour, normal and area before deletion, so reuse can show whether any
    // of them leaks into a new face.
    for (int f : {3, 5}) {
        m.F(f).color[0] = 10;
        m.F(f).normal.reset(new Point3{0, 0, 1});
        m.F(f).area.reset(new double(0.5));
    }
    m.del_F(5);
    m.del_F(3);
    EXPECT_EQ(m.liveFaceCount(), 4);
    EXPECT_EQ(CountLive(m, true), 4);
    int a = AddFace(m, {1, 2, 6});
    int b = AddFace(m, {2, 3, 7});
    // The smallest deleted index is taken first: 3 was freed after 5 yet comes back first.
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 5);
    for (int f : {a, b}) {
        EXPECT_EQ(m.F(f).normal, nullptr);
        EXPECT_EQ(m.F(f).area, nullptr);
        EXPECT_EQ(m.F(f).color[0], kNoColor);
        EXPECT_TRUE(m.F(f).layers.empty());
    }
}

TEST(PolySoup, DelFLeavesFaceListsAndLayers) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    int l = m.add_L("shell");
    m.add_F_L(2, l);
    // Deleting face 2 must also drop it from each corner's face list and from the layer's face
    // set.
    m.del_F(2);
    EXPECT_FALSE(m.chk_F(2));
    for (int v = 1; v <= 4; ++v)
        for (int f : m.V(v).faces) EXPECT_NE(f, 2);
    EXPECT_TRUE(m.layerFaces(l).empty());
    IdList faces;
    m.inq_F_L(l, faces);
    EXPECT_TRUE(faces.empty());
}

TEST(PolySoup, RestoredFaceAndVertexComeBackUnderTheirOldIds) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);  // faces 1..4 on vertices 1..4
    const int l = m.add_L("shell");
    m.add_F_L(2, l);
    const PolyFace& f = m.F(2);
    // Corners, layers and every vertex face list are captured while face 2 is live, to compare the
    // restored state with it.
    const int corners[4] = {f.corners[0], f.corners[1], f.corners[2], f.corners[3]};
    const IdList layers = f.layers;
    const unsigned char color[4] = {1, 2, 3, 4};
    std::vector<IdList> lists;
    for (int v = 1; v <= 4; ++v) lists.push_back(m.V(v).faces);

    EXPECT_EQ(m.RestoreFace(2, corners, layers, color), -1);  // live
    m.del_F(2);
    int dead = 0;
    m.cre_V({5, 5, 5}, dead);
    m.del_V(dead);
    // The dead vertex fills the last two corners, giving a triangle that refers to a deleted
    // vertex; the restore must refuse it and leave face 2 deleted.
    const int withDead[4] = {corners[0], corners[1], dead, dead};
    EXPECT_EQ(m.RestoreFace(2, withDead, layers, color), -2);
    EXPECT_FALSE(m.chk_F(2));
    // 99 is past the face table, so it is rejected like a live face.
    EXPECT_EQ(m.RestoreFace(99, corners, layers, color), -1);
    ASSERT_EQ(m.RestoreFace(2, corners, layers, color), 0);
    EXPECT_TRUE(m.chk_F(2));
    EXPECT_TRUE(m.deletedFaces().empty());
    EXPECT_TRUE(std::equal(corners, corners + 4, m.F(2).corners));
    EXPECT_EQ(m.F(2).layers, layers);
    EXPECT_EQ(m.F(2).color[3], 4);
    EXPECT_EQ(m.layerFaces(l), (IdSet{2}));
    // The restored face is put back into each corner's list at the position it had before
    // deletion, so the lists compare equal element by element.
    for (int v = 1; v <= 4; ++v) EXPECT_EQ(m.V(v).faces, lists[static_cast<std::size_t>(v - 1)]) << v;

    // The vertex comes back into the point map: the same point finds it again.
    EXPECT_EQ(m.RestoreVertex(1), -1);  // live
    ASSERT_EQ(m.RestoreVertex(dead), 0);
    EXPECT_TRUE(m.chk_V(dead));
    EXPECT_TRUE(m.deletedVertices().empty());
    int again = 0;
    ASSERT_EQ(m.add_V({5, 5, 5}, 0.0, again), 0);
    EXPECT_EQ(again, dead);
}

TEST(PolySoup, CollectGarbageRenumbersInOrder) {
    PolySoup m;
    // Vertices 1..9; keep 1, 2, 5, 9.
    for (int i = 1; i <= 9; ++i) {
        int id = 0;
        m.add_V({double(i), 0, 0}, 0.0, id);
    }
    for (int i : {3, 4, 6, 7, 8}) ASSERT_EQ(m.del_V(i), 0);
    int f = AddFace(m, {1, 5, 9});
    int g = AddFace(m, {2, 9, 5});
    int l = m.add_L(nullptr);
    m.add_F_L(g, l);
    m.del_F(f);
    // Live vertices 1, 2, 5, 9 become 1, 2, 3, 4 in their old order, and deleted face f goes, so
    // face g becomes face 1 with corners {2, 9, 5} renamed to {2, 4, 3}.
    m.CollectGarbage();
    EXPECT_EQ(m.vertexTableSize(), 5);
    EXPECT_EQ(m.faceTableSize(), 2);
    EXPECT_TRUE(m.deletedVertices().empty());
    EXPECT_TRUE(m.deletedFaces().empty());
    const PolyFace& r = m.F(1);
    EXPECT_EQ(r.corners[0], 2);
    EXPECT_EQ(r.corners[1], 4);
    EXPECT_EQ(r.corners[2], 3);
    // Old vertex 9 keeps its coordinates under index 4, and its face list now names the renumbered
    // face.
    EXPECT_EQ(m.V(4).x, 9.0);
    EXPECT_EQ(m.V(4).faces, IdList{1});
    EXPECT_EQ(m.layerFaces(l), IdSet{1});
    // The point map follows: each kept point finds its new index.
    for (int v = 1; v <= 4; ++v) {
        int id = 0;
        m.add_V(m.V(v).point(), 0.0, id);
        EXPECT_EQ(id, v);
    }
    // Deleted points are gone from the map: re-adding one creates a vertex.
    int id = 0;
    m.add_V({3, 0, 0}, 0.0, id);
    // The next index after the four kept vertices is 5; point 3 was deleted, so no stale entry
    // answers for it.
    EXPECT_EQ(id, 5);
    EXPECT_EQ(m.pointMap().size(), 5u);
}

TEST(PolySoup, RecordsReturnedByCompactionStartClean) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    m.F(1).normal.reset(new Point3{1, 0, 0});
    m.F(1).color[1] = 3;
    m.del_F(1);
    m.CollectGarbage();
    int f = AddFace(m, {1, 2, 3});
    // After compaction three faces remain, so the next face is 4; it must not carry the normal or
    // colour set on the deleted face 1.
    EXPECT_EQ(f, 4);
    EXPECT_EQ(m.F(f).normal, nullptr);
    EXPECT_EQ(m.F(f).color[1], kNoColor);
}

TEST(PolySoup, Layers) {
    PolySoup m;
    EXPECT_EQ(m.add_L("one"), 1);
    EXPECT_EQ(m.add_L("two"), 2);
    EXPECT_EQ(m.add_L(nullptr), 3);
    m.del_L(2);
    EXPECT_TRUE(m.layer(2).deleted);
    // Layer slots are reused like face slots: the deleted layer 2 is handed out again with its new
    // name.
    EXPECT_EQ(m.add_L("again"), 2);
    EXPECT_STREQ(m.layer(2).Name(), "again");
    EXPECT_EQ(m.layer(3).Name(), nullptr);
    // Requests to delete the base layer, a negative layer or one past the table are ignored.
    m.del_L(0);
    m.del_L(-1);
    m.del_L(17);
    EXPECT_FALSE(m.layer(0).deleted);

    testsupport::MakeTetrahedron(m);
    // Adding the same face twice, or the dead face 99, changes nothing; face 1 lists layer 1 once.
    m.add_F_L(1, 0);  // ignored: nothing enters layer 0
    m.add_F_L(1, 1);
    m.add_F_L(1, 1);
    m.add_F_L(3, 1);
    m.add_F_L(99, 1);
    EXPECT_TRUE(m.layerFaces(0).empty());
    EXPECT_EQ(m.F(1).layers, IdList{1});
    IdList faces, verts;
    m.inq_F_L(1, faces);
    EXPECT_EQ(faces, (IdList{1, 3}));
    // Vertices of a layer are the corners of its faces; the base layer, an index past the table
    // and a deleted layer give -1.
    EXPECT_EQ(m.inq_V_L(verts, 1), 0);
    EXPECT_EQ(verts, (IdList{1, 2, 3, 4}));
    EXPECT_EQ(m.inq_V_L(verts, 0), -1);
    EXPECT_EQ(m.inq_V_L(verts, 9), -1);
    // Deleting a layer also removes it from the layer lists of its faces.
    m.del_L(1);
    EXPECT_TRUE(m.F(1).layers.empty());
    EXPECT_EQ(m.inq_V_L(verts, 1), -1);
    // A deleted layer is still accepted by add_F, which then does not enter it.
    int f = 0;
    const int ids[3] = {1, 2, 3};
    EXPECT_EQ(m.add_F(ids, 3, f, 1), 0);
}

TEST(PolySoup, ClearKeepsOnlyBaseLayer) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    m.add_L("a");
    m.add_L("b");
    m.hasFaceColor = m.hasVertexColor = true;
    m.Clear();
    EXPECT_EQ(m.layerCount(), 1);
    EXPECT_EQ(m.vertexTableSize(), 1);
    EXPECT_EQ(m.faceTableSize(), 1);
    EXPECT_FALSE(m.hasFaceColor);
    EXPECT_FALSE(m.hasVertexColor);
    // Layer numbering restarts at 1, and the tables shrink back to the reserved slot 0, so the
    // tetrahedron fills indices 1 upward again.
    EXPECT_EQ(m.add_L("c"), 1);
    EXPECT_TRUE(m.pointMap().empty());
    testsupport::MakeTetrahedron(m);
    EXPECT_EQ(m.liveFaceCount(), 4);
}

// A mesh emptied with its blocks kept answers like a new one: no point,
// face, layer, colour or merge history of its earlier fill shows.
TEST(PolySoup, ClearKeepingBlocksLeavesANewMesh) {
    ToleranceGuard guard;
    // Records every vertex id (the repeated origin must merge into vertex 1), the layer and face
    // ids, the live count, the map size and whether the map is in exact order, so any trace of an
    // earlier fill shows as a difference.
    const auto fill = [](PolySoup& m, std::vector<int>& ids) {
        ids.clear();
        int id = 0;
        for (const Point3& p : {Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 0}, Point3{0, 0, 1}}) {
            EXPECT_EQ(m.add_V(p, 0.0, id), 0);
            ids.push_back(id);
        }
        ids.push_back(m.add_L("g"));
        ids.push_back(AddFace(m, {1, 2, 3}, 1));
        ids.push_back(AddFace(m, {1, 3, 4}));
        ids.push_back(m.liveVertexCount());
        ids.push_back(static_cast<int>(m.pointMap().size()));
        ids.push_back(m.ExactPointMapInOrder() ? 1 : 0);
    };
    PolySoup fresh;
    std::vector<int> expected;
    fill(fresh, expected);

    PolySoup used;
    testsupport::MakeTetrahedron(used);
    int id = 0;
    used.add_V({0.0, 0.0, 0.004}, 0.01, id);  // a tolerant merge: the map's order turns fuzzy
    used.add_L("a");
    used.add_L("b");
    used.del_F(2);
    used.hasFaceColor = used.hasVertexColor = true;
    // Builds and caches a face kd-tree so the clear has a cached tree to drop.
    KdTreeFace* tree = nullptr;
    const double pair[2] = {0.01, 3.14159265358979 / 12000};
    ASSERT_EQ(used.GetFaceKdTree(tree, pair), 0);
    // The second round clears a mesh that was itself refilled after a ClearKeepingBlocks.
    for (int round = 0; round < 2; ++round) {
        // The tolerance is global rather than part of the mesh, so it is reset here and the clear
        // is checked only for the mesh's own state.
        MergeTolerance() = 0.0;
        used.ClearKeepingBlocks();
        EXPECT_EQ(used.vertexTableSize(), 1);
        EXPECT_EQ(used.faceTableSize(), 1);
        EXPECT_EQ(used.layerCount(), 1);
        EXPECT_TRUE(used.pointMap().empty());
        EXPECT_TRUE(used.deletedFaces().empty());
        EXPECT_FALSE(used.hasFaceColor || used.hasVertexColor);
        EXPECT_EQ(used.cachedKdTree(), nullptr);
        std::vector<int> got;
        fill(used, got);
        EXPECT_EQ(got, expected) << round;
        for (int f = 1; f < used.faceTableSize(); ++f)
            for (int k = 0; k < 4; ++k) EXPECT_EQ(used.F(f).corners[k], fresh.F(f).corners[k]);
    }
}

TEST(PolySoup, ClearKeepingBlocksLetsTheNextFillReuseThem) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    m.ClearKeepingBlocks();
    {
        testsupport::ScopedAllocFailure none(0);
        // With the first allocation failing, Reserve still succeeds because the blocks kept by
        // ClearKeepingBlocks already cover it.
        EXPECT_EQ(m.Reserve(1000, 2000), 0);  // the blocks and tables are still there
    }
    m.Clear();  // this one frees the blocks, so a reserve needs new ones
    testing::internal::CaptureStderr();
    int status;
    {
        testsupport::ScopedAllocFailure none(0);
        status = m.Reserve(1000, 2000);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    // After Clear the same reserve needs new blocks, so the failing allocation surfaces as -10
    // with an allocateBlock line on stderr.
    EXPECT_EQ(err.rfind("allocateBlock ERROR ", 0), 0u) << err;
}

TEST(PolySoup, ReserveCountsBlocks) {
    PolySoup m;
    // Blocks are an internal matter; watch them through allocation counts.
    EXPECT_EQ(m.Reserve(200000, 0), 0);
    {
        // With the blocks in place, 200000 new vertices need no block.
        testsupport::ScopedAllocFailure none(0);
        EXPECT_EQ(m.Reserve(200000, 0), 0);
    }
    // Negative counts reserve nothing and succeed.
    EXPECT_EQ(m.Reserve(-5, -7), 0);
    testing::internal::CaptureStderr();
    // An impossible count returns -10 with a line naming Reserve itself rather than allocateBlock.
    EXPECT_EQ(m.Reserve(std::numeric_limits<long long>::max() / 2, 0), -10);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("PolySoup::Reserve ERROR ", 0), 0u) << err;
}

TEST(PolySoup, OutOfMemoryLines) {
    struct Case {
        const char* what;
        int (*call)(PolySoup&);
        const char* prefix;
    } cases[] = {
        {"add_V", [](PolySoup& m) { int id; return m.add_V({9, 9, 9}, 0.0, id); }, "allocateBlock ERROR "},
        {"cre_V", [](PolySoup& m) { int id; return m.cre_V({9, 9, 9}, id); }, "allocateBlock ERROR "},
    };
    for (const Case& c : cases) {
        PolySoup m;
        testing::internal::CaptureStderr();
        int status;
        {
            testsupport::ScopedAllocFailure fail(0);
            status = c.call(m);
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, -10) << c.what;
        EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << c.what << ": " << err;
        // The failure is reported once: the caller adds no second line to the allocator's.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what;
    }
}

TEST(PolySoup, OutOfMemoryWhileEnteringFaceOrPoint) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    const int before = m.liveFaceCount();
    // Fresh vertices have empty face lists, so entering the face must allocate.
    const int first = AddPoints(m, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    const int ids[3] = {first, first + 1, first + 2};
    int f = 0;
    testing::internal::CaptureStderr();
    int status;
    {
        // The record exists; growing a face list is what fails.
        testsupport::ScopedAllocFailure fail(0);
        status = m.add_F(ids, 3, f, 0);
    }
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    EXPECT_EQ(err.rfind("PolySoup::createFace ERROR ", 0), 0u) << err;
    EXPECT_EQ(m.liveFaceCount(), before);
    for (int v = 1; v <= 7; ++v)
        for (int g : m.V(v).faces) EXPECT_TRUE(m.chk_F(g));

    testing::internal::CaptureStderr();
    int id = 0;
    {
        testsupport::ScopedAllocFailure fail(0);
        // On this mesh the error line names add_V itself, not allocateBlock as on the empty mesh
        // above.
        status = m.add_V({7, 7, 7}, 0.0, id);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    EXPECT_EQ(err.rfind("Vornmesh::PolySoup::add_V ERROR ", 0), 0u) << err;

    IdList out;
    m.add_L("l");
    m.add_F_L(1, 1);
    testing::internal::CaptureStderr();
    {
        testsupport::ScopedAllocFailure fail(0);
        // inq_V_L fails while filling its output list and reports -10 with its own name.
        status = m.inq_V_L(out, 1);
    }
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    EXPECT_EQ(err.rfind("Vornmesh::PolySoup::inq_V_L ERROR ", 0), 0u) << err;
}

TEST(PolySoup, CopyConstructorCopiesTopologyNotCaches) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    m.hasFaceColor = true;
    m.F(2).color[0] = 1;
    m.F(2).normal.reset(new Point3{0, 0, 1});
    int l = m.add_L("x");
    m.add_F_L(3, l);
    m.del_F(4);
    // The copy keeps topology, the deleted set, layers and face lists, and the colour flag, but
    // not face colours, normals or the point map.
    PolySoup c(m);
    EXPECT_TRUE(c.hasFaceColor);
    EXPECT_EQ(c.faceTableSize(), m.faceTableSize());
    EXPECT_EQ(c.deletedFaces(), m.deletedFaces());
    EXPECT_FALSE(c.chk_F(4));
    for (int f = 1; f <= 3; ++f)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(c.F(f).corners[k], m.F(f).corners[k]);
    EXPECT_EQ(c.F(2).color[0], kNoColor);
    EXPECT_EQ(c.F(2).normal, nullptr);
    EXPECT_STREQ(c.layer(l).Name(), "x");
    EXPECT_EQ(c.layerFaces(l), IdSet{3});
    EXPECT_EQ(c.V(1).faces, m.V(1).faces);
    EXPECT_TRUE(c.pointMap().empty());
}

TEST(PolySoup, ManyElementsSpanSeveralBlocks) {
    PolySoup m;
    const int n = PolySoup::kVertexBlockSize + 10;
    for (int i = 0; i < n; ++i) {
        int id = 0;
        ASSERT_EQ(m.add_V({double(i), 0.5 * i, 0}, 0.0, id), 0);
        // Ids stay consecutive from 1 across the block boundary.
        ASSERT_EQ(id, i + 1);
    }
    EXPECT_EQ(m.liveVertexCount(), n);
    // Records never move: an early record is still where it was.
    EXPECT_EQ(m.V(1).x, 0.0);
    EXPECT_EQ(m.V(n).x, double(n - 1));
}

namespace {

// The ordered map of the container, modelled directly: ids with stable coordinate
// storage, smallest deleted id reused first, entries keyed by VertexLess.
struct ReferencePointMap {
    // Slot 0 is null to mirror the container's reserved index 0, so reference ids also start at 1.
    std::vector<std::array<double, 3>*> coords{nullptr};
    // Ordered, so begin() gives the smallest deleted id, the order in which the container reuses
    // indices.
    std::set<int> deleted;
    // Keys point into coordinate storage; add sets the global tolerance before find, so the
    // comparator sees the tolerance add_V was given.
    std::map<const double*, int, VertexLess> map;
    // Each coordinate array sits behind its own pointer, so map keys stay valid when the vectors
    // grow.
    std::vector<std::unique_ptr<std::array<double, 3>>> storage;

    // Mirrors cre_V: always a new or reused id, and emplace does nothing when an equal key already
    // exists, so a duplicate gets no entry.
    int create(const Point3& p) {
        int id;
        if (!deleted.empty()) {
            id = *deleted.begin();
            deleted.erase(deleted.begin());
        } else {
            storage.push_back(std::make_unique<std::array<double, 3>>());
            coords.push_back(storage.back().get());
            id = static_cast<int>(coords.size()) - 1;
        }
        *coords[static_cast<size_t>(id)] = {p.x, p.y, p.z};
        map.emplace(coords[static_cast<size_t>(id)]->data(), id);
        return id;
    }
    int add(const Point3& p, double tol) {
        MergeTolerance() = tol;
        auto it = map.find(&p.x);
        return it != map.end() ? it->second : create(p);
    }
    // Finds the entry by its id with a linear scan rather than by key, so a tolerant match cannot
    // remove another vertex's entry; a vertex without an entry only joins the deleted set.
    void erase(int id) {
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->second == id) {
                map.erase(it);
                break;
            }
        deleted.insert(id);
    }
};

}  // namespace

// The container may answer exact lookups faster than its ordered map, but the
// answers must be the map's: same ids for any mix of adds, creations and deletions.
TEST(PolySoup, PointMergingMatchesTheOrderedMap) {
    ToleranceGuard guard;
    // With tol 0 the whole run is exact; with 0.25 every 97th add is tolerant, mixing fuzzy
    // lookups into an exact map.
    for (double tol : {0.0, 0.25}) {
        PolySoup m;
        ReferencePointMap ref;
        unsigned s = 7;
        // A fixed-seed linear congruential generator, so every run replays the same sequence; the
        // shift drops the low 8 bits.
        auto next = [&s] { return (s = s * 1103515245u + 12345u) >> 8; };
        for (int step = 0; step < 20000; ++step) {
            const unsigned r = next();
            // Coarse lattice with signed zeros, so exact repeats are frequent.
            Point3 p{double(int(next() % 7) - 3) * 0.2, double(int(next() % 5) - 2), (next() % 2) ? 0.0 : -0.0};
            // r modulo 10 splits the steps into about 70% adds, 10% creations and 20% deletions.
            if (r % 10 < 7) {
                int id = 0;
                ASSERT_EQ(m.add_V(p, step % 97 == 0 ? tol : 0.0, id), 0);
                ASSERT_EQ(id, ref.add(p, step % 97 == 0 ? tol : 0.0)) << "step " << step;
            } else if (r % 10 < 8) {
                int id = 0;
                // Creation then compares exactly on both sides, whatever the last add left in the
                // tolerance.
                MergeTolerance() = 0.0;
                ASSERT_EQ(m.cre_V(p, id), 0);
                ASSERT_EQ(id, ref.create(p));
            } else if (m.liveVertexCount() > 0) {
                // Picks an index from 1 to the last table slot; picks that land on a deleted
                // vertex skip the step.
                int victim = 1 + static_cast<int>(next() % static_cast<unsigned>(m.vertexTableSize() - 1));
                if (!m.chk_V(victim)) continue;
                ASSERT_EQ(m.del_V(victim), 0);
                ref.erase(victim);
            }
        }
    }
}
