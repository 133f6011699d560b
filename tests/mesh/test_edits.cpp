// Local edits: corner replacement, edge split, flips and collapse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"

using testsupport::TotalArea;

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// Every live face is in the list of each of its corners and nowhere else;
// every list is strictly ascending.
::testing::AssertionResult IncidenceConsistent(const PolySoup& m) {
    // The loop uses next_V as both the step and the test, so it keeps going only while next_V
    // returns 0 for the current v.
    for (int v = 0; m.next_V(v) == 0;) {
        const IdList& fs = m.V(v).faces;
        for (std::size_t i = 0; i < fs.size(); ++i) {
            // The >= comparison rejects equal neighbours too, so a face listed twice by one vertex
            // counts as unsorted.
            if (i > 0 && fs[i - 1] >= fs[i]) return ::testing::AssertionFailure() << "list of " << v << " unsorted";
            if (!m.chk_F(fs[i])) return ::testing::AssertionFailure() << "vertex " << v << " lists dead face " << fs[i];
            const PolyFace& f = m.F(fs[i]);
            // All four corner slots are searched. A triangle stores its last corner twice, so this
            // search covers triangles and quadrilaterals alike.
            if (std::find(f.corners, f.corners + 4, v) == f.corners + 4)
                return ::testing::AssertionFailure() << "vertex " << v << " lists face " << fs[i] << " without it";
        }
    }
    // This pass checks the opposite direction: each corner of each live face must be alive and
    // must list that face.
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        for (int k = 0; k < 4; ++k) {
            if (!m.chk_V(r.corners[k])) return ::testing::AssertionFailure() << "face " << f << " has a dead corner";
            // binary_search gives a correct answer here only because the first pass has already
            // returned failure for any unsorted list.
            if (!std::binary_search(m.V(r.corners[k]).faces.begin(), m.V(r.corners[k]).faces.end(), f))
                return ::testing::AssertionFailure() << "face " << f << " missing from list of " << r.corners[k];
        }
    }
    return ::testing::AssertionSuccess();
}

// Closed and consistently oriented: every directed edge has exactly one twin.
::testing::AssertionResult ClosedOrientedManifold(const PolySoup& m) {
    // Counts each directed edge (from, to) over all live faces. Triangles wrap with n = 3, so
    // their repeated fourth slot never yields a degenerate edge.
    std::map<std::pair<int, int>, int> directed;
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        const int n = r.cornerCount();
        for (int k = 0; k < n; ++k) ++directed[{r.corners[k], r.corners[(k + 1) % n]}];
    }
    // A count above 1 means two faces run the same edge in the same direction. A missing twin
    // means a boundary edge or an opposite winding. Either one breaks closed, consistent
    // orientation.
    for (const auto& [e, count] : directed) {
        if (count != 1) return ::testing::AssertionFailure() << "edge " << e.first << "-" << e.second << " used " << count;
        auto twin = directed.find({e.second, e.first});
        if (twin == directed.end() || twin->second != 1)
            return ::testing::AssertionFailure() << "edge " << e.first << "-" << e.second << " has no twin";
    }
    return ::testing::AssertionSuccess();
}

// Returns only the z component of the face normal. For faces lying flat in the xy plane it tells
// counterclockwise winding seen from +z (positive) from clockwise (negative).
double NormalZ(const PolySoup& m, int f) {
    Point3 n;
    return m.CalcFaceNormal(n, f, true).z;
}

// Flattens all four corner slots of every live face. Then, for each live vertex, it appends the
// negated vertex id as a marker followed by its face list. Two equal snapshots therefore mean that
// no corner and no incidence list changed.
std::vector<int> CornerSnapshot(const PolySoup& m) {
    std::vector<int> out;
    for (int f = 0; m.next_F(f) == 0;) out.insert(out.end(), m.F(f).corners, m.F(f).corners + 4);
    for (int v = 0; m.next_V(v) == 0;) {
        out.push_back(-v);
        out.insert(out.end(), m.V(v).faces.begin(), m.V(v).faces.end());
    }
    return out;
}

// Unit square 1=(0,0) 2=(1,0) 3=(1,1) 4=(0,1) cut along 1-3 into (1,2,3) and (1,3,4),
// plus the midpoint 5 of the diagonal.
struct Square {
    // f1 = (1,2,3) runs the diagonal as 3->1 and f2 = (1,3,4) runs it as 1->3, so the pair is
    // consistently oriented. Both are counterclockwise from +z. Point 5 starts out in no face.
    PolySoup m;
    int f1 = 0, f2 = 0;
    Square() {
        AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}});
        f1 = AddFace(m, {1, 2, 3});
        f2 = AddFace(m, {1, 3, 4});
    }
};

// Regular octahedron, faces outward; vertex ids 1..6 = +x -x +y -y +z -z.
void MakeOctahedron(PolySoup& m) {
    // Eight triangles, twelve edges and six vertices. Each edge is shared by two faces in opposite
    // directions, which is what ClosedOrientedManifold checks.
    AddPoints(m, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
    AddFace(m, {1, 3, 5});
    AddFace(m, {3, 2, 5});
    AddFace(m, {2, 4, 5});
    AddFace(m, {4, 1, 5});
    AddFace(m, {3, 1, 6});
    AddFace(m, {2, 3, 6});
    AddFace(m, {4, 2, 6});
    AddFace(m, {1, 4, 6});
}

}  // namespace

// ---------------------------------------------------------------- replace

TEST(ReplaceVertexOfFace, TriangleSlotTwoWritesBothSlots) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    const int f = AddFace(m, {1, 2, 3});
    // Corner 3 of a triangle sits in both slot 2 and slot 3, so the replacement has to rewrite
    // both. Vertex 3 must lose f from its list and vertex 4 must gain it.
    ASSERT_EQ(m.ReplaceVertexOfFace(f, 3, 4), 0);
    EXPECT_EQ(m.F(f).corners[2], 4);
    EXPECT_EQ(m.F(f).corners[3], 4);
    EXPECT_TRUE(m.F(f).isTriangle());
    EXPECT_TRUE(m.V(3).faces.empty());
    EXPECT_EQ(m.V(4).faces, IdList({f}));
    EXPECT_TRUE(IncidenceConsistent(m));
}

// Expected codes: -1 for a face id that is zero, negative or one past the only face; -2 for a bad
// old vertex; -3 when the old vertex is not a corner of the face; -4 when the new vertex is
// invalid or deleted.
TEST(ReplaceVertexOfFace, RefusalsChangeNothing) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {5, 5, 5}});
    const int f = AddFace(m, {1, 2, 3});
    // Vertex 5 is deleted so that a dead replacement vertex can be tested.
    m.del_V(5);
    struct Case {
        int face, oldV, newV, status;
    } cases[] = {
        {0, 1, 4, -1}, {-7, 1, 4, -1}, {f + 1, 1, 4, -1}, {f, 0, 4, -2},  {f, -2, 4, -2},
        {f, 99, 4, -2}, {f, 1, 5, -4},  {f, 1, -1, -4},    {f, 4, 1, -3},
    };
    // One baseline serves every case, because each refusal must leave the corners and lists
    // exactly as they were.
    const std::vector<int> before = CornerSnapshot(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.face << " " << c.oldV << " " << c.newV);
        EXPECT_EQ(m.ReplaceVertexOfFace(c.face, c.oldV, c.newV), c.status);
        EXPECT_EQ(CornerSnapshot(m), before);
    }
    // Replacing a corner by itself is a no-op, not a corruption of its list.
    EXPECT_EQ(m.ReplaceVertexOfFace(f, 2, 2), 0);
    // Replacing 2 by itself returns 0. The list of 2 must neither lose f nor hold it twice.
    EXPECT_EQ(CornerSnapshot(m), before);
}

TEST(ReplaceVertexOfFace, OutOfMemoryChangesNothing) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    const int f = AddFace(m, {1, 2, 3});
    // Asks the vector to drop its spare capacity, so that inserting f into vertex 4's empty list
    // has to allocate.
    m.V(4).faces.shrink_to_fit();
    const std::vector<int> before = CornerSnapshot(m);
    testing::internal::CaptureStderr();
    int status = 0;
    {
        // Keeping the guard in its own block limits injected failures to the call under test. The
        // snapshot and the checks then allocate normally.
        testsupport::ScopedAllocFailure fail(0);
        status = m.ReplaceVertexOfFace(f, 3, 4);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    // rfind with position 0 matches only at the start of the text, so this checks that the
    // captured stderr begins with the prefix.
    EXPECT_EQ(err.rfind("Vornmesh::PolySoup::ReplaceVertexOfFace ERROR ", 0), 0u) << err;
    EXPECT_EQ(CornerSnapshot(m), before);
}

// ---------------------------------------------------------------- divide

TEST(DivideTriangleEdge, SplitsBothSidesKeepingOrientation) {
    Square s;
    PolySoup& m = s.m;
    // Both faces go into one material group, so the test can check that the new faces are added to
    // it.
    const int layer = m.add_L("material");
    m.add_F_L(s.f1, layer);
    m.add_F_L(s.f2, layer);
    // Only f1 is coloured, so finding red on created[0] shows that the colour comes from the face
    // that was split.
    const unsigned char red[4] = {200, 10, 10, 255};
    std::copy(red, red + 4, m.F(s.f1).color);

    // Both lists start non-empty, so the test checks that the call replaces their contents rather
    // than appending to them.
    IdList changed{42}, created{42};
    ASSERT_EQ(m.DivideTriangleEdge(1, 3, 5, changed, created), 0);
    EXPECT_EQ(changed, IdList({s.f1, s.f2}));
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(m.liveFaceCount(), 4);
    // (1,2,3) -> (1,2,5) under its id, plus (5,2,3).
    EXPECT_EQ(std::vector<int>(m.F(s.f1).corners, m.F(s.f1).corners + 3), std::vector<int>({1, 2, 5}));
    EXPECT_EQ(std::vector<int>(m.F(created[0]).corners, m.F(created[0]).corners + 3), std::vector<int>({5, 2, 3}));
    IdList all{s.f1, s.f2, created[0], created[1]};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(m.V(5).faces, all);

    // Each of the four triangles around midpoint 5 has area 0.5 * 0.5 * 0.5 * 2 = 0.25, and 4 *
    // 0.25 = 1.
    EXPECT_NEAR(TotalArea(m), 1.0, 1e-15);
    for (int f : all) EXPECT_GT(NormalZ(m, f), 0.99) << f;
    EXPECT_TRUE(IncidenceConsistent(m));
    // The cut-off triangle keeps its face's colour and material group.
    EXPECT_TRUE(std::equal(red, red + 4, m.F(created[0]).color));
    for (int f : created) EXPECT_EQ(m.F(f).layers, IdList({layer}));
    EXPECT_EQ(m.layerFaces(layer).size(), 4u);
}

TEST(DivideTriangleEdge, ClosedMeshStaysClosed) {
    PolySoup m;
    MakeOctahedron(m);
    int mid = 0;
    // The point (0.5,0,0.5) is the midpoint of +x and +z, the two ends of the edge split below.
    m.add_V({0.5, 0, 0.5}, 0.0, mid);
    IdList changed, created;
    ASSERT_EQ(m.DivideTriangleEdge(1, 5, mid, changed, created), 0);
    // Both octahedron faces on edge 1-5 are split, so 8 faces become 10.
    EXPECT_EQ(m.liveFaceCount(), 10);
    EXPECT_TRUE(ClosedOrientedManifold(m));
    EXPECT_TRUE(IncidenceConsistent(m));
}

TEST(DivideTriangleEdge, RefusalsChangeNothing) {
    Square s;
    PolySoup& m = s.m;
    // The test uses far1 and far1 + 1 as the ids of the two new points. Edge 2-3 then has triangle
    // f1 on one side and quadrilateral q on the other.
    const int far1 = AddPoints(m, {{2, 0, 0}, {2, 1, 0}});
    const int q = AddFace(m, {2, far1, far1 + 1, 3});  // quadrilateral on edge 2-3
    int lone = 0;
    m.cre_V({9, 9, 9}, lone);
    // Fields are in call order: the edge ends a and c, then the new vertex b. Expected codes: -1
    // for a bad a; -2 for a bad c or c equal to a; -3 for a bad b or b equal to an edge end; -4
    // when a quadrilateral borders the edge; 1 when no face holds both a and c.
    struct Case {
        int a, c, b, status;
    } cases[] = {
        {0, 3, 5, -1},  {-4, 3, 5, -1}, {1, 0, 5, -2},  {1, 99, 5, -2}, {1, 3, -1, -3},
        {1, 1, 5, -2},  {1, 3, 1, -3},  {1, 3, 3, -3},  // coincident arguments
        {2, 3, 5, -4},  // one face of the edge is a quadrilateral
        {2, 4, 5, 1},   {lone, 1, 5, 1},
    };
    ASSERT_NE(q, 0);
    const std::vector<int> before = CornerSnapshot(m);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " " << c.c << " " << c.b);
        IdList changed, created;
        EXPECT_EQ(m.DivideTriangleEdge(c.a, c.c, c.b, changed, created), c.status);
        EXPECT_EQ(CornerSnapshot(m), before);
        // A refusal must also leave both output lists empty, not just leave the mesh unchanged.
        EXPECT_TRUE(changed.empty());
        EXPECT_TRUE(created.empty());
    }
}

TEST(DivideTriangleEdge, OutOfMemoryNeverLeavesAHole) {
    bool sawFailure = false, sawSuccess = false;
    // Each pass rebuilds the square and runs the split under ScopedAllocFailure(n) with the next
    // n. The loop stops after the first success or after 200 passes.
    for (long n = 0; n < 200 && !sawSuccess; ++n) {
        SCOPED_TRACE(n);
        Square s;
        // In a material group, so the copy of the layers can fail too.
        const int layer = s.m.add_L("group");
        s.m.add_F_L(s.f1, layer);
        s.m.add_F_L(s.f2, layer);
        // Lists without spare capacity make the split allocate when it adds faces to vertex lists.
        for (int v = 1; v <= 5; ++v) s.m.V(v).faces.shrink_to_fit();
        IdList changed, created;
        testing::internal::CaptureStderr();
        int status = 0;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = s.m.DivideTriangleEdge(1, 3, 5, changed, created);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // Unlike the other edits, a failed split may leave part of the work done. It only has to
        // report -10.
        ASSERT_TRUE(status == 0 || status == -10) << status;
        if (status == 0) sawSuccess = true;
        else {
            sawFailure = true;
            EXPECT_FALSE(err.empty());
        }
        // Whatever was split, the square is still covered exactly once.
        EXPECT_NEAR(TotalArea(s.m), 1.0, 1e-15);
        EXPECT_TRUE(IncidenceConsistent(s.m));
        EXPECT_EQ(changed.size(), created.size());
        // Each side that was split adds exactly one face. If only f1 was split, created has one
        // entry and three faces are live, and area and incidence must still hold.
        EXPECT_EQ(s.m.liveFaceCount(), 2 + static_cast<int>(created.size()));
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

// ---------------------------------------------------------------- flip

TEST(FlipTriangleEdge, TurnsTheDiagonal) {
    Square s;
    PolySoup& m = s.m;
    // The preset entry checks that the output list is overwritten.
    IdList faces{7};
    ASSERT_EQ(m.FlipTriangleEdge(1, 3, faces), 0);
    // X holds 1 then 3 (face 2 = (1,3,4)); Y is face 1 = (1,2,3).
    EXPECT_EQ(faces, IdList({s.f2, s.f1}));
    // After the flip no face uses the old diagonal 1-3. Both faces now share the diagonal 2-4
    // between the two far corners.
    EXPECT_TRUE(m.FacesOfEdge(1, 3).empty());
    EXPECT_EQ(m.FacesOfEdge(2, 4).size(), 2u);
    for (int f : {s.f1, s.f2}) EXPECT_GT(NormalZ(m, f), 0.99);
    EXPECT_NEAR(TotalArea(m), 1.0, 1e-15);
    EXPECT_TRUE(IncidenceConsistent(m));
    // The edge is gone now.
    EXPECT_EQ(m.FlipTriangleEdge(1, 3, faces), 1);
    EXPECT_TRUE(faces.empty());
    // Flipping back restores the original diagonal.
    ASSERT_EQ(m.FlipTriangleEdge(2, 4, faces), 0);
    // Flipping 2-4 brings back two faces on 1-3, so a flip can be undone by flipping the new edge.
    EXPECT_EQ(m.FacesOfEdge(1, 3).size(), 2u);
    EXPECT_TRUE(IncidenceConsistent(m));
}

TEST(FlipTriangleEdge, ClosedMeshStaysClosed) {
    PolySoup m;
    MakeOctahedron(m);
    IdList faces;
    // Edge +x to +z lies in faces (1,3,5) and (4,1,5). Their far corners 3 and 4 become the new
    // edge 3-4, which runs from +y to -y.
    ASSERT_EQ(m.FlipTriangleEdge(1, 5, faces), 0);
    EXPECT_TRUE(ClosedOrientedManifold(m));
    EXPECT_EQ(m.FacesOfEdge(3, 4).size(), 2u);
}

namespace {

// Each inner vector is a face on points 1..5. Three entries make a triangle. Four entries make a
// quadrilateral, unless the fourth is -1, which puts the triangle in the "other" layer.
struct FlipFixture {
    const char* name;
    std::vector<std::vector<int>> faces;  // on the square's points 1..5, optional layer in slot 3
    int a, b, status;
};

}  // namespace

TEST(FlipTriangleEdge, RefusalsChangeNothing) {
    // Expected codes: -1 for a bad a; -2 for a bad b or b equal to a; 1 when no face holds both;
    // -3 when the edge lies in one face or in three; -4 for a quadrilateral; -5 for a layer
    // mismatch; -99 when the far corners coincide or both faces run a-b the same way.
    const std::vector<FlipFixture> cases = {
        {"invalid a", {{1, 2, 3}, {1, 3, 4}}, -1, 3, -1},
        {"invalid b", {{1, 2, 3}, {1, 3, 4}}, 1, 0, -2},
        {"a equals b", {{1, 2, 3}, {1, 3, 4}}, 1, 1, -2},
        {"no face holds both", {{1, 2, 3}, {1, 3, 4}}, 2, 4, 1},
        {"boundary edge", {{1, 2, 3}, {1, 3, 4}}, 1, 2, -3},
        {"three faces", {{1, 2, 3}, {1, 3, 4}, {3, 1, 5}}, 1, 3, -3},
        {"quadrilateral", {{1, 2, 3}, {1, 3, 4, 5}}, 1, 3, -4},
        {"different layers", {{1, 2, 3, -1}, {1, 3, 4}}, 1, 3, -5},
        // Both faces on the same three corners: the far corners coincide.
        {"far corners equal", {{1, 2, 3}, {3, 2, 1}}, 1, 3, -99},
        {"same direction", {{1, 3, 2}, {1, 3, 4}}, 1, 3, -99},
    };
    for (const FlipFixture& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}});
        const int layer = m.add_L("other");
        for (const auto& f : c.faces) {
            // Only this face joins the layer, so its partner, which has no layer, differs from it.
            if (f.size() == 4 && f[3] == -1)
                AddFace(m, {f[0], f[1], f[2]}, layer);
            else if (f.size() == 4)
                AddFace(m, {f[0], f[1], f[2], f[3]});
            else
                AddFace(m, {f[0], f[1], f[2]});
        }
        const std::vector<int> before = CornerSnapshot(m);
        // The output is checked only for codes other than -1 and -2, and then it must be emptied.
        IdList out{9};
        EXPECT_EQ(m.FlipTriangleEdge(c.a, c.b, out), c.status);
        EXPECT_EQ(CornerSnapshot(m), before);
        if (c.status != -1 && c.status != -2) {
            EXPECT_TRUE(out.empty());
        }
        // The pair form agrees on the same two faces.
        if (c.faces.size() == 2 && c.status != 1 && c.status != -3 && c.a > 0 && c.b > 0 && c.a != c.b) {
            // Face ids 1 and 2 are the first two faces added. The boundary and three-face cases
            // are skipped because the pair form is handed its faces and does not count the faces
            // on the edge.
            EXPECT_EQ(m.FlipFacePair(1, 2, c.a, c.b), c.status);
            EXPECT_EQ(CornerSnapshot(m), before);
        }
    }
}

TEST(FlipFacePair, FlipsTheGivenPairAndRefusesBadOnes) {
    Square s;
    PolySoup& m = s.m;
    // The face (3,1,5) runs 3->1, the same direction as f1. That makes the edge non-manifold for
    // FlipTriangleEdge and gives a -99 pair with f1.
    const int extra = AddFace(m, {3, 1, 5});  // a third face on 1-3
    const std::vector<int> before = CornerSnapshot(m);
    // Pair-form codes: -1 for a bad f1 or a bad a; -2 for a bad f2, f2 equal to f1, a bad b or b
    // equal to a; 1 when neither face holds the edge; -3 when only one face holds it (edge 1-2
    // lies in f1 alone).
    struct Case {
        int f1, f2, a, b, status;
    } refusals[] = {
        {0, s.f2, 1, 3, -1},       {s.f1, -3, 1, 3, -2},     {s.f1, s.f1, 1, 3, -2},  // one face twice
        {s.f1, s.f2, -1, 3, -1},   {s.f1, s.f2, 1, 99, -2},  {s.f1, s.f2, 3, 3, -2},
        {s.f1, s.f2, 2, 4, 1},     {s.f1, s.f2, 1, 2, -3},   {s.f1, extra, 1, 3, -99},  // same direction as f1
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(::testing::Message() << c.f1 << " " << c.f2 << " " << c.a << " " << c.b);
        EXPECT_EQ(m.FlipFacePair(c.f1, c.f2, c.a, c.b), c.status);
        EXPECT_EQ(CornerSnapshot(m), before);
    }
    // Other faces on the edge do not stop the pair form.
    ASSERT_EQ(m.FlipFacePair(s.f1, s.f2, 1, 3), 0);
    // The pair now shares 2-4, while the third face keeps the old diagonal 1-3 to itself.
    EXPECT_EQ(m.FacesOfEdge(2, 4).size(), 2u);
    EXPECT_EQ(m.FacesOfEdge(1, 3), IdList({extra}));
    EXPECT_TRUE(IncidenceConsistent(m));
}

TEST(FlipTriangleEdge, OutOfMemoryChangesNothing) {
    // Unlike the split, a flip must be all-or-nothing. Every failed pass has to report -10 with
    // the method's error prefix and leave the snapshot untouched.
    for (long n = 0; n < 50; ++n) {
        SCOPED_TRACE(n);
        Square s;
        for (int v = 1; v <= 5; ++v) s.m.V(v).faces.shrink_to_fit();
        const std::vector<int> before = CornerSnapshot(s.m);
        IdList faces;
        testing::internal::CaptureStderr();
        int status = 0;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = s.m.FlipTriangleEdge(1, 3, faces);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // The first success means no later allocation is left to fail, so the loop stops there.
        if (status == 0) break;
        ASSERT_EQ(status, -10);
        EXPECT_EQ(err.rfind("Vornmesh::PolySoup::FlipTriangleEdge ERROR ", 0), 0u) << err;
        EXPECT_EQ(CornerSnapshot(s.m), before);
    }
}

// ---------------------------------------------------------------- collapse

TEST(CollapseTriangleEdge, InteriorEdgeOfClosedMesh) {
    PolySoup m;
    MakeOctahedron(m);
    const Point3 bPos = m.V(5).point();
    IdList changed{1}, deleted{1};
    // Vertex 5 (+z) is removed and folded into vertex 1 (+x). Face ids 1 and 4 hold both vertices
    // and collapse to degenerate faces. Faces 2 and 3 only replace 5 by 1.
    ASSERT_EQ(m.CollapseTriangleEdge(1, 5, changed, deleted), 0);
    // +z merged into +x: faces (1,3,5) and (4,1,5) go, the two others of +z move.
    EXPECT_EQ(deleted, IdList({1, 4}));
    EXPECT_EQ(changed, IdList({2, 3}));
    EXPECT_FALSE(m.chk_V(5));
    // Removing two of the eight faces leaves 6.
    EXPECT_EQ(m.liveFaceCount(), 6);
    EXPECT_EQ(m.V(1).point().x, 1.0);  // a keeps its position
    for (int f : changed) EXPECT_NE(std::find(m.F(f).corners, m.F(f).corners + 4, 1), m.F(f).corners + 4);
    EXPECT_TRUE(ClosedOrientedManifold(m));
    EXPECT_TRUE(IncidenceConsistent(m));
    // V - E + F of the closed result: 5 - 9 + 6.
    std::set<Edge> edges;
    // Every live face here is a triangle, so k only needs to run from 0 to 2.
    for (int f = 0; m.next_F(f) == 0;)
        for (int k = 0; k < 3; ++k) edges.insert(MakeEdge(m.F(f).corners[k], m.F(f).corners[(k + 1) % 3]));
    // Edge 1-5 disappears, 3-5 merges into 3-1 and 4-5 merges into 4-1, so 12 edges become 9. The
    // Euler sum is 5 - 9 + 6 = 2.
    EXPECT_EQ(m.liveVertexCount() - static_cast<int>(edges.size()) + m.liveFaceCount(), 2);

    // b left the point map: its old position now makes a new vertex.
    int again = 0;
    // With tolerance 0, adding the old position of b yields a live vertex with no faces.
    ASSERT_EQ(m.add_V(bPos, 0.0, again), 0);
    EXPECT_TRUE(m.chk_V(again));
    EXPECT_TRUE(m.V(again).faces.empty());
}

TEST(CollapseTriangleEdge, VerticesWithoutACommonFace) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    AddFace(m, {1, 2, 3});
    const int g = AddFace(m, {4, 5, 6});
    IdList changed, deleted;
    // Status 1 is not a refusal here. Vertex 4 is still merged into 1, g gets 1 in place of its
    // first corner, and no face is deleted.
    EXPECT_EQ(m.CollapseTriangleEdge(1, 4, changed, deleted), 1);
    EXPECT_EQ(changed, IdList({g}));
    EXPECT_TRUE(deleted.empty());
    EXPECT_FALSE(m.chk_V(4));
    EXPECT_EQ(m.F(g).corners[0], 1);
    EXPECT_EQ(m.V(1).faces, IdList({1, g}));
    EXPECT_TRUE(IncidenceConsistent(m));
}

TEST(CollapseTriangleEdge, QuadrilateralsLoseTheRemovedCorner) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const int q = AddFace(m, {1, 2, 3, 4});
    IdList changed, deleted;
    // b = 2 follows a = 1: the corners after 1 without 2 are 3, 4.
    ASSERT_EQ(m.CollapseTriangleEdge(1, 2, changed, deleted), 0);
    // The kept face is written as a triangle: it starts after a, skips b, ends at a, and repeats
    // the last corner in the fourth slot.
    EXPECT_EQ(std::vector<int>(m.F(q).corners, m.F(q).corners + 4), std::vector<int>({3, 4, 1, 1}));
    EXPECT_TRUE(changed.empty());
    EXPECT_TRUE(deleted.empty());
    EXPECT_TRUE(IncidenceConsistent(m));

    // Opposite corners: nothing of the face is left but two edges.
    PolySoup o;
    AddPoints(o, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const int q2 = AddFace(o, {1, 2, 3, 4});
    // The lists still hold the results of the earlier call, so equality with {q2} shows that the
    // call replaces them.
    ASSERT_EQ(o.CollapseTriangleEdge(1, 3, changed, deleted), 0);
    EXPECT_EQ(deleted, IdList({q2}));
    EXPECT_EQ(o.liveFaceCount(), 0);
    EXPECT_TRUE(IncidenceConsistent(o));
}

TEST(CollapseTriangleEdge, RefusalsChangeNothing) {
    PolySoup m;
    MakeOctahedron(m);
    const std::vector<int> before = CornerSnapshot(m);
    // Codes: -1 for an a that is zero, negative or above the last vertex; -2 for a bad b or b
    // equal to a. The vertex count staying at 6 shows that no vertex was removed.
    struct Case {
        int a, b, status;
    } cases[] = {{0, 5, -1}, {-1, 5, -1}, {99, 5, -1}, {1, 0, -2}, {1, -5, -2}, {1, 7, -2}, {5, 5, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a << " " << c.b);
        IdList changed, deleted;
        EXPECT_EQ(m.CollapseTriangleEdge(c.a, c.b, changed, deleted), c.status);
        EXPECT_EQ(CornerSnapshot(m), before);
        EXPECT_EQ(m.liveVertexCount(), 6);
    }
}

TEST(CollapseTriangleEdge, RemovesOnlyTheRemovedVertexFromThePointMap) {
    // The guard resets MergeTolerance on scope exit, even after a failed ASSERT. A tolerance
    // changed by the add_V call below therefore cannot leak into other tests.
    struct Guard {
        ~Guard() { MergeTolerance() = 0.0; }
    } guard;
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1.001, 1, 0}});
    AddFace(m, {1, 2, 3});
    AddFace(m, {2, 4, 3});
    AddFace(m, {5, 3, 4});
    // A later merge tolerance makes 4 and 5 the same point for the map's order.
    int probe = 0;
    // Points 4 (1,1,0) and 5 (1.001,1,0) are 0.001 apart, which is inside the 0.01 tolerance. The
    // probe point itself lies far from every face.
    m.add_V({50, 50, 50}, 0.01, probe);
    IdList changed, deleted;
    // Collapsing 4 into 2 must remove only the map entry whose value is 4, even though the entry
    // for 5 compares equal to it under the current tolerance.
    ASSERT_EQ(m.CollapseTriangleEdge(2, 4, changed, deleted), 0);
    bool hasFive = false, hasFour = false;
    for (const auto& entry : m.pointMap()) {
        hasFive |= entry.second == 5;
        hasFour |= entry.second == 4;
    }
    EXPECT_TRUE(hasFive);
    EXPECT_FALSE(hasFour);
    EXPECT_TRUE(IncidenceConsistent(m));
}

TEST(CollapseTriangleEdge, OutOfMemoryIsReported) {
    bool sawFailure = false;
    // A failed collapse only has to report -10, print "ERROR " and keep the incidence lists
    // consistent. The snapshot is not compared, so partial changes are accepted.
    for (long n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        PolySoup m;
        MakeOctahedron(m);
        for (int v = 1; v <= 6; ++v) m.V(v).faces.shrink_to_fit();
        IdList changed, deleted;
        testing::internal::CaptureStderr();
        int status = 0;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = m.CollapseTriangleEdge(1, 5, changed, deleted);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (status == 0) break;
        ASSERT_EQ(status, -10);
        sawFailure = true;
        EXPECT_NE(err.find("ERROR "), std::string::npos) << err;
        // This holds only because the lists stay consistent even when the collapse stops partway.
        EXPECT_TRUE(IncidenceConsistent(m));
    }
    EXPECT_TRUE(sawFailure);
}
