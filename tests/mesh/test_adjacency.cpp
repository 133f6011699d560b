/*
 * Tests for the adjacency queries of PolySoup: vertex neighbour rings, a vertex's faces and fans,
 * the faces on an edge, face corners and coordinates, and the face across one edge of a face. Each
 * test builds its own PolySoup through the shared test helpers, then checks the status codes the
 * queries return: -1 for an invalid index with the output left untouched, 1 for an empty result
 * with the output cleared, 0 for success and -10 when allocation fails. Further tests run the fan
 * walk on degenerate and random face soups, where it must still end and split the faces. Another
 * test checks that results match between one thread and eight.
 */
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// n + 1 vertices: an apex (returned) and a ring of n around it.
int AddRing(PolySoup& m, int n, double z = 0.0) {
    // The apex is added first so the ring vertices get ids apex+1 to apex+n; callers index the
    // ring that way.
    int apex = AddPoints(m, {{0, 0, z}});
    for (int i = 0; i < n; ++i) {
        int id = 0;
        // Vertex i lies at i/n of a full turn on the unit circle, so for n = 4 the points are near
        // (1,0), (0,1), (-1,0) and (0,-1). The id is not kept.
        m.add_V(Point3{std::cos(6.283185307179586 * i / n), std::sin(6.283185307179586 * i / n), z}, 0.0, id);
    }
    return apex;
}

// Closed, consistently oriented cone of n triangles (apex, r_i, r_i+1).
int MakeFan(PolySoup& m, int n, bool closed, double z = 0.0) {
    const int apex = AddRing(m, n, z);
    // An open fan leaves out the face from r_n back to r_1, so n = 6 gives five faces and two
    // border edges at the apex.
    const int last = closed ? n : n - 1;
    // The modulo closes the cone: for n = 6 and i = 5 the last corner is apex+1 again.
    for (int i = 0; i < last; ++i) AddFace(m, {apex, apex + 1 + i, apex + 1 + (i + 1) % n});
    return apex;
}

// Takes the list by value, so the caller's list keeps its order.
IdList Sorted(IdList l) {
    std::sort(l.begin(), l.end());
    return l;
}

// Every face of v lands in exactly one fan, and consecutive faces of a fan
// share an edge at v.
void ExpectFansPartitionFaces(const PolySoup& m, int v, const std::vector<IdList>& fans) {
    IdList all;
    for (const IdList& fan : fans) {
        EXPECT_FALSE(fan.empty());
        all.insert(all.end(), fan.begin(), fan.end());
        for (size_t i = 0; i + 1 < fan.size(); ++i) {
            // Two faces count as sharing an edge when their sorted corner lists have at least two
            // ids in common.
            const IdList shared = IntersectSortedIds(Sorted({m.F(fan[i]).corners[0], m.F(fan[i]).corners[1],
                                                             m.F(fan[i]).corners[2], m.F(fan[i]).corners[3]}),
                                                     Sorted({m.F(fan[i + 1]).corners[0], m.F(fan[i + 1]).corners[1],
                                                             m.F(fan[i + 1]).corners[2], m.F(fan[i + 1]).corners[3]}));
            EXPECT_GE(shared.size(), 2u) << "faces " << fan[i] << " and " << fan[i + 1] << " share no edge";
        }
    }
    // Comparing the sorted union with the vertex's face list catches a face missing from every fan
    // and a face listed twice. It also expects that list in ascending order.
    EXPECT_EQ(Sorted(all), m.V(v).faces);
}

}  // namespace

TEST(Adjacency, InvalidAndEmptyVertices) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}});
    AddFace(m, {a, a + 1, a + 2});
    const int lonely = a + 3;
    int gone = 0;
    m.add_V(Point3{9, 9, 9}, 0.0, gone);
    // The deleted vertex leaves a dead slot, which must be rejected like an index out of range.
    ASSERT_EQ(m.del_V(gone), 0);

    // Invalid indices: -1 and the output stays as it was.
    for (int bad : {0, -1, -1000, gone, m.vertexTableSize(), 1 << 30}) {
        IdList out{42};
        std::vector<IdList> fans{{7}};
        std::vector<Edge> edges{{1, 2}};
        EXPECT_EQ(m.adj_V_V(out, bad), -1) << bad;
        EXPECT_EQ(m.adj_V_F(bad, out), -1) << bad;
        EXPECT_EQ(m.adj_V_F(bad, fans, &edges), -1) << bad;
        EXPECT_EQ(m.adj_E_F(bad, a, out), -1) << bad;
        EXPECT_EQ(m.adj_E_F(a, bad, out), -1) << bad;
        // Each call above returned -1, and none of them may have changed its output.
        EXPECT_EQ(out, IdList{42});
        EXPECT_EQ(fans, std::vector<IdList>{{7}});
        EXPECT_EQ(edges, (std::vector<Edge>{{1, 2}}));
        // Unchecked queries still never read outside the tables.
        EXPECT_TRUE(m.FacesOfEdge(bad, a).empty()) << bad;
        // The check is waived only when the deleted slot is the second end.
        EXPECT_TRUE(m.FacesOfEdge(a, bad).empty() || bad == gone) << bad;
    }

    // A vertex without faces: 1 and an empty output.
    IdList out{42};
    std::vector<IdList> fans{{7}};
    std::vector<Edge> edges{{1, 2}};
    // A live vertex with no faces gives 1, and unlike the -1 case the output is cleared.
    EXPECT_EQ(m.adj_V_V(out, lonely), 1);
    EXPECT_TRUE(out.empty());
    out = {42};
    EXPECT_EQ(m.adj_V_F(lonely, out), 1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(m.adj_V_F(lonely, fans, &edges), 1);
    EXPECT_TRUE(fans.empty());
    EXPECT_TRUE(edges.empty());
    out = {42};
    EXPECT_EQ(m.adj_E_F(a, lonely, out), 1);
    EXPECT_TRUE(out.empty());
}

TEST(Adjacency, InvalidFaces) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    const int f = AddFace(m, {1, 2, 4});
    // Deleting the face leaves slot f dead, so it is tested below along with indices outside the
    // table.
    m.del_F(f);
    for (int bad : {0, -1, -7, f, m.faceTableSize(), 1 << 30}) {
        IdList out{42};
        int count = 99, ids[4] = {5, 5, 5, 5};
        double xyz[12] = {};
        EXPECT_EQ(m.bnd_F_V(out, bad), -1) << bad;
        EXPECT_EQ(out, IdList{42});
        EXPECT_EQ(m.inq_F_V(bad, count, ids), -1) << bad;
        EXPECT_EQ(m.inq_F_XYZ(bad, xyz, count), -1) << bad;
        EXPECT_EQ(count, 99);
        EXPECT_EQ(m.OutEdgeNeighbour(bad, 1), -1) << bad;
        EXPECT_EQ(m.InEdgeNeighbour(bad, 1), -1) << bad;
        // Only the deleted slot f fails this range test, so FacesAcrossEdge is checked here for
        // indices outside the table alone.
        if (bad <= 0 || bad >= m.faceTableSize()) {
            EXPECT_TRUE(m.FacesAcrossEdge(bad, 0).empty()) << bad;
        }
    }
    // A slot outside the face.
    for (int slot : {-1, 3, 4, 100}) EXPECT_TRUE(m.FacesAcrossEdge(1, slot).empty()) << slot;
}

TEST(Adjacency, FaceCornersAndCoordinates) {
    PolySoup m;
    // Pad so the triangle is (7, 8, 9).
    for (int i = 0; i < 6; ++i) AddPoints(m, {{100.0 + i, 0, 0}});
    // With six vertices in front, corner ids start at 7, so a mix-up between slot and id would
    // show.
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5}});
    ASSERT_EQ(a, 7);
    const int tri = AddFace(m, {7, 8, 9});
    const int quad = AddFace(m, {7, 8, 10, 9});

    // ids[3] is a sentinel: a triangle query must write only three entries.
    int count = 0, ids[4] = {0, 0, 0, -5};
    ASSERT_EQ(m.inq_F_V(tri, count, ids), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ids[0], 7);
    EXPECT_EQ(ids[1], 8);
    EXPECT_EQ(ids[2], 9);
    EXPECT_EQ(ids[3], -5);  // untouched for a triangle
    ASSERT_EQ(m.inq_F_V(quad, count, ids), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ids[3], 9);

    IdList out;
    ASSERT_EQ(m.bnd_F_V(out, tri), 0);
    EXPECT_EQ(out, (IdList{7, 8, 9}));
    ASSERT_EQ(m.bnd_F_V(out, quad), 0);
    EXPECT_EQ(out, (IdList{7, 8, 10, 9}));

    double xyz[12];
    std::fill(xyz, xyz + 12, -1.0);
    ASSERT_EQ(m.inq_F_XYZ(tri, xyz, count), 0);
    EXPECT_EQ(count, 3);
    // Coordinates come packed x, y, z per corner; entries past 3 * count keep the -1 fill.
    EXPECT_EQ(std::vector<double>(xyz, xyz + 12), (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0, -1, -1, -1}));
    ASSERT_EQ(m.inq_F_XYZ(quad, xyz, count), 0);
    EXPECT_EQ(count, 4);
    // The quad's corner order 7, 8, 10, 9 gives (0,0,0), (1,0,0), (1,1,0.5), (0,1,0).
    EXPECT_EQ(std::vector<double>(xyz, xyz + 12), (std::vector<double>{0, 0, 0, 1, 0, 0, 1, 1, 0.5, 0, 1, 0}));
}

TEST(Adjacency, NeighbourRingOfClosedFan) {
    PolySoup m;
    const int c = MakeFan(m, 6, true);
    IdList out;
    ASSERT_EQ(m.adj_V_V(out, c), 0);
    // First-seen order: prev then next of each face, ascending face order.
    EXPECT_EQ(out, (IdList{c + 2, c + 1, c + 3, c + 4, c + 5, c + 6}));
    // A rim vertex of the cone: the apex and its two rim neighbours.
    ASSERT_EQ(m.adj_V_V(out, c + 1), 0);
    EXPECT_EQ(Sorted(out), (IdList{c, c + 2, c + 6}));

    IdList faces;
    ASSERT_EQ(m.adj_V_F(c, faces), 0);
    // Face ids in a fresh soup start at 1, so the six cone faces are 1 to 6.
    EXPECT_EQ(faces, (IdList{1, 2, 3, 4, 5, 6}));
}

TEST(Adjacency, NeighboursOnGridMatchEdges) {
    // Every vertex's neighbours are exactly the other ends of its edges.
    PolySoup m;
    testsupport::MakeGrid(m, 4, 3);
    for (int v = 1; v < m.vertexTableSize(); ++v) {
        IdList nb;
        ASSERT_EQ(m.adj_V_V(nb, v), 0);
        IdList expected;
        for (int f : m.V(v).faces)
            for (int k = 0; k < 3; ++k)
                if (m.F(f).corners[k] != v) expected.push_back(m.F(f).corners[k]);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        // Equal to a list without repeats: each neighbour is listed once.
        EXPECT_EQ(Sorted(nb), expected) << v;
    }
}

TEST(Adjacency, VertexIsNotItsOwnNeighbour) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    // Face (v, v, v+1) names v twice; v must still not appear in its own ring.
    AddFace(m, {v, v, v + 1});
    AddFace(m, {v, v + 1, v + 2});
    IdList out;
    ASSERT_EQ(m.adj_V_V(out, v), 0);
    EXPECT_EQ(Sorted(out), (IdList{v + 1, v + 2}));
}

TEST(Adjacency, FansOfTypicalVertices) {
    struct Case {
        const char* name;
        // The vertex returned by build is the one whose fans are queried.
        std::function<int(PolySoup&)> build;  // returns the vertex to query
        size_t fanCount;
        std::vector<size_t> fanSizes;
        // The edges the query is expected to report, each as (smaller id, larger id).
        std::vector<Edge> edges;
    };
    const std::vector<Case> cases = {
        {"closed fan of 6", [](PolySoup& m) { return MakeFan(m, 6, true); }, 1, {6}, {}},
        {"open fan of 5", [](PolySoup& m) { return MakeFan(m, 6, false); }, 1, {5}, {}},
        {"grid interior", [](PolySoup& m) { testsupport::MakeGrid(m, 2, 2); return 5; }, 1, {6}, {}},
        {"grid corner", [](PolySoup& m) { testsupport::MakeGrid(m, 2, 2); return 1; }, 1, {2}, {}},
        {"cube corner", [](PolySoup& m) { testsupport::MakeCube(m); return 1; }, 1, {6}, {}},
        {"two cones touching at the apex",
         [](PolySoup& m) {
             // The second ring is at z = 1 and shares only the apex with the first cone, so the
             // apex has two separate fans of 5 and 4 faces.
             const int apex = MakeFan(m, 5, true);
             const int b = AddRing(m, 4, 1.0);
             for (int i = 0; i < 4; ++i) AddFace(m, {apex, b + 1 + i, b + 1 + (i + 1) % 4});
             return apex;
         },
         2, {5, 4}, {}},
        {"three faces on one edge",
         [](PolySoup& m) {
             const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}});
             AddFace(m, {v, v + 1, v + 2});
             AddFace(m, {v + 1, v, v + 3});
             // Three faces on edge v, v+1 break it up: each face is its own fan, and the edge {1,
             // 2} (v is 1 here) is reported.
             AddFace(m, {v + 1, v, v + 4});
             return v;
         },
         3, {1, 1, 1}, {{1, 2}}},
        {"neighbour running the edge the same way",
         [](PolySoup& m) {
             const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}});
             AddFace(m, {v, v + 1, v + 2});
             // Both faces run v to v+1 in the same direction, so they fall in separate fans, yet
             // no edge is reported.
             AddFace(m, {v, v + 1, v + 3});
             return v;
         },
         2, {1, 1}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        const int v = c.build(m);
        std::vector<IdList> fans;
        // The edge list is filled with junk first to check that the query replaces it.
        std::vector<Edge> edges{{99, 100}};
        ASSERT_EQ(m.adj_V_F(v, fans, &edges), 0);
        ASSERT_EQ(fans.size(), c.fanCount);
        std::vector<size_t> sizes;
        for (const IdList& f : fans) sizes.push_back(f.size());
        EXPECT_EQ(sizes, c.fanSizes);
        EXPECT_EQ(edges, c.edges);
        ExpectFansPartitionFaces(m, v, fans);
        // Without the edge output the fans are the same.
        std::vector<IdList> again;
        // The overload without the edge output must give the same fans in the same order.
        ASSERT_EQ(m.adj_V_F(v, again), 0);
        EXPECT_EQ(again, fans);
    }
}

TEST(Adjacency, FanOrderFollowsOrientation) {
    // In a consistently oriented fan each face is followed by the face across
    // the edge from its corner before v to v.
    PolySoup m;
    testsupport::MakeGrid(m, 3, 3);
    for (int v = 1; v < m.vertexTableSize(); ++v) {
        std::vector<IdList> fans;
        ASSERT_EQ(m.adj_V_F(v, fans), 0);
        ASSERT_EQ(fans.size(), 1u) << v;
        const IdList& fan = fans[0];
        for (size_t i = 0; i + 1 < fan.size(); ++i)
            EXPECT_EQ(NextVertexOfFace(m.F(fan[i + 1]), v), PrevVertexOfFace(m.F(fan[i]), v)) << v;
        // The fan of a boundary vertex starts and ends at border edges.
        if (fan.size() < 6) {
            EXPECT_EQ(m.FacesOfEdge(NextVertexOfFace(m.F(fan.front()), v), v).size(), 1u) << v;
            EXPECT_EQ(m.FacesOfEdge(PrevVertexOfFace(m.F(fan.back()), v), v).size(), 1u) << v;
        }
    }
}

TEST(Adjacency, FanWalkEndsOnDegenerateFaces) {
    // Face sets around vertex 1 that name a corner twice or pair a quadrilateral
    // with a face on its diagonal; the walk used to come back to faces it had
    // already taken and never end.
    const std::vector<std::vector<std::vector<int>>> cases = {
        {{1, 1, 2}, {1, 2, 3}},
        {{1, 2, 1}, {1, 3, 2}, {1, 4, 3}},
        {{1, 1, 2}, {2, 1, 3}, {1, 1, 3}},
        {{1, 4, 4}, {1, 3, 5}, {1, 4, 5, 3}},
        {{5, 1, 2, 4}, {1, 5, 5}, {1, 4, 3}, {2, 1, 3}},
        {{1, 3, 3, 2}, {1, 1, 4}, {1, 4, 2, 5}, {1, 5, 3}},
        {{1, 2, 3, 4}, {1, 3, 2}, {1, 4, 5}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("case " + std::to_string(i));
        PolySoup m;
        // Five distinct points take ids 1 to 5, which the face lists below name directly.
        for (int k = 0; k < 5; ++k) AddPoints(m, {{double(k), double(k * k), 0.0}});
        for (const auto& face : cases[i]) {
            int id = 0;
            ASSERT_EQ(m.add_F(id, 0, face), 0);
        }
        std::vector<IdList> fans;
        std::vector<Edge> edges;
        ASSERT_EQ(m.adj_V_F(1, fans, &edges), 0);
        ExpectFansPartitionFaces(m, 1, fans);
        // Reported edges give the smaller id first.
        for (const Edge& e : edges) EXPECT_LT(e.first, e.second);
    }
}

TEST(Adjacency, FanWalkOnRandomFaceSoups) {
    // Random soups with repeated corners, quads and non-manifold edges: every
    // call ends and partitions the vertex's faces.
    // Each trial is its own little component of one mesh.
    std::mt19937 rng(77);
    PolySoup m;
    for (int trial = 0; trial < 3000; ++trial) {
        // Each trial has 3 to 7 vertices, placed apart from other trials by x = trial.
        const int nv = 3 + static_cast<int>(rng() % 5);
        const int base = AddPoints(m, {{double(trial), 0.0, 0.0}});
        for (int k = 1; k < nv; ++k) AddPoints(m, {{double(trial), 0.5 * k, double(k % 2)}});
        // This checks that the trial's vertex ids run from base to base + nv - 1.
        ASSERT_EQ(base + nv, m.vertexTableSize());
        // Each trial has 2 to 8 faces, a third of them quads on average, with corners drawn with
        // repeats.
        const int nf = 2 + static_cast<int>(rng() % 7);
        for (int f = 0; f < nf; ++f) {
            const int count = rng() % 3 == 0 ? 4 : 3;
            std::vector<int> ids;
            for (int k = 0; k < count; ++k) ids.push_back(base + static_cast<int>(rng() % nv));
            int id = 0;
            // The status is ignored; a rejected face just leaves fewer faces to walk.
            m.add_F(id, 0, ids);
        }
        for (int v = base; v < base + nv; ++v) {
            std::vector<IdList> fans;
            std::vector<Edge> edges;
            const int st = m.adj_V_F(v, fans, &edges);
            // 1 is allowed because a vertex may end up with no faces.
            ASSERT_TRUE(st == 0 || st == 1) << trial;
            if (st == 0) ExpectFansPartitionFaces(m, v, fans);
            EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end()));
            for (const Edge& e : edges) EXPECT_LT(e.first, e.second);
        }
        // The loop stops at the first failing trial and names it.
        if (HasFailure()) {
            ADD_FAILURE() << "trial " << trial;
            break;
        }
    }
}

TEST(Adjacency, FacesOfEdgeWithLayers) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {5, 5, 5}});
    const int la = m.add_L("a");
    const int lb = m.add_L("b");
    const int lc = m.add_L("c");
    const int f1 = AddFace(m, {v, v + 1, v + 2}, la);
    const int f2 = AddFace(m, {v + 1, v, v + 3}, lb);

    IdList out;
    ASSERT_EQ(m.adj_E_F(v, v + 1, out), 0);
    EXPECT_EQ(out, (IdList{f1, f2}));
    // Swapping the ends finds the same edge; the layer filter keeps only f2.
    ASSERT_EQ(m.adj_E_F(v + 1, v, out, lb), 0);
    EXPECT_EQ(out, (IdList{f2}));
    EXPECT_EQ(m.adj_E_F(v, v + 1, out, lc), 1);  // both faces in other layers
    EXPECT_TRUE(out.empty());
    // A layer id that names no layer finds no face.
    EXPECT_EQ(m.adj_E_F(v, v + 1, out, -3), 1);
    EXPECT_EQ(m.adj_E_F(v + 2, v + 3, out), 1);  // no common face
    EXPECT_EQ(m.adj_E_F(v + 4, v, out), 1);      // an end without faces
    // With both ends equal the query returns every face of the vertex.
    ASSERT_EQ(m.adj_E_F(v, v, out), 0);          // a == b: all faces of the vertex
    EXPECT_EQ(out, (IdList{f1, f2}));

    EXPECT_EQ(m.FacesOfEdge(v, v + 1), (IdList{f1, f2}));
    EXPECT_EQ(m.FacesOfEdge(v, v + 1, la), (IdList{f1}));
    // Slot 0 of f1 is the edge v to v+1, which f2 also has.
    EXPECT_EQ(m.FacesAcrossEdge(f1, 0), (IdList{f2}));
    // Filtering by la, f1's own layer, drops f2, which is in layer b.
    EXPECT_EQ(m.FacesAcrossEdge(f1, 0, la), IdList{});
    // Slot 1 of f1 is v+1 to v+2, a border edge.
    EXPECT_EQ(m.FacesAcrossEdge(f1, 1), IdList{});
    EXPECT_EQ(m.FacesAcrossEdge(f2, 0), (IdList{f1}));
}

TEST(Adjacency, EdgeNeighbours) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {1, 1, 0}});
    const int f1 = AddFace(m, {v, v + 1, v + 2});      // edges v->v+1, v+1->v+2, v+2->v
    const int f2 = AddFace(m, {v + 1, v, v + 3});      // shares v..v+1 with f1
    const int f3 = AddFace(m, {v + 2, v + 1, v + 5});  // shares v+1..v+2 with f1
    const int f4 = AddFace(m, {v + 2, v + 1, v + 4});  // and a third face on it

    // The out-edge at a corner runs from it to the next corner; the in-edge runs from the previous
    // corner to it. 0 means no single face across.
    EXPECT_EQ(m.OutEdgeNeighbour(f1, v), f2);       // two faces: the other one
    EXPECT_EQ(m.InEdgeNeighbour(f1, v + 1), f2);
    EXPECT_EQ(m.OutEdgeNeighbour(f1, v + 2), 0);    // border edge v+2 -> v
    EXPECT_EQ(m.InEdgeNeighbour(f1, v), 0);
    // Edge v+1 to v+2 carries f1, f3 and f4, so no single neighbour exists.
    EXPECT_EQ(m.OutEdgeNeighbour(f1, v + 1), 0);    // three faces
    EXPECT_EQ(m.InEdgeNeighbour(f3, v + 1), 0);
    EXPECT_EQ(m.OutEdgeNeighbour(f1, v + 4), 0);    // not a corner
    EXPECT_EQ(m.OutEdgeNeighbour(f2, v + 1), f1);
    (void)f4;

    // The layer filter applies to the face across.
    const int l = m.add_L("only");
    // f2 goes into layer l, so filtering by l still finds it.
    m.add_F_L(f2, l);
    EXPECT_EQ(m.OutEdgeNeighbour(f1, v, l), f2);
    const int other = m.add_L("other");
    EXPECT_EQ(m.OutEdgeNeighbour(f1, v, other), 0);

    // Quadrilateral: the edge after the last slot wraps to slot 0.
    PolySoup q;
    const int a = AddPoints(q, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0.5, 0}});
    const int quad = AddFace(q, {a, a + 1, a + 2, a + 3});
    const int side = AddFace(q, {a, a + 3, a + 4});
    // The out-edge at a+3 wraps to a, the edge the side face shares.
    EXPECT_EQ(q.OutEdgeNeighbour(quad, a + 3), side);
    EXPECT_EQ(q.InEdgeNeighbour(quad, a), side);
    EXPECT_EQ(q.OutEdgeNeighbour(side, a), quad);
    // The side's in-edge at a comes from a+4, a border edge.
    EXPECT_EQ(q.InEdgeNeighbour(side, a), 0);
}

TEST(Adjacency, QueriesAgreeAcrossThreads) {
    PolySoup m;
    testsupport::MakeGrid(m, 12, 9);
    const int n = m.vertexTableSize();
    auto collect = [&](int threads) {
        omp_set_num_threads(threads);
        // Each vertex has its own output slot, so no two threads write the same vector.
        std::vector<std::vector<IdList>> fans(static_cast<size_t>(n));
        std::vector<IdList> rings(static_cast<size_t>(n));
#pragma omp parallel for schedule(static)
        for (int v = 1; v < n; ++v) {
            // Statuses are ignored; the outputs alone are compared.
            m.adj_V_F(v, fans[static_cast<size_t>(v)]);
            m.adj_V_V(rings[static_cast<size_t>(v)], v);
        }
        return std::make_pair(fans, rings);
    };
    const auto one = collect(1);
    const auto eight = collect(8);
    // One thread and eight must give the same fans and rings.
    EXPECT_EQ(one, eight);
}

TEST(Adjacency, OutOfMemoryIsReported) {
    PolySoup m;
    testsupport::MakeGrid(m, 2, 2);
    struct Case {
        const char* prefix;
        std::function<int(IdList&)> call;
    };
    const std::vector<Case> cases = {
        {"Vornmesh::PolySoup::adj_V_V ERROR ", [&](IdList& out) { return m.adj_V_V(out, 5); }},
        {"Vornmesh::PolySoup::adj_V_F ERROR ", [&](IdList& out) { return m.adj_V_F(5, out); }},
        {"Vornmesh::PolySoup::adj_V_F ERROR ",
         [&](IdList&) {
             std::vector<IdList> fans;
             // This case builds its own fan list and leaves out unused.
             return m.adj_V_F(5, fans);
         }},
        {"Vornmesh::PolySoup::adj_E_F ERROR ", [&](IdList& out) { return m.adj_E_F(5, 6, out); }},
        {"Vornmesh::PolySoup::bnd_F_V ERROR ", [&](IdList& out) { return m.bnd_F_V(out, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        // A few budgets: failing at the first or a later allocation.
        for (long budget = 0; budget < 3; ++budget) {
            IdList out;
            testing::internal::CaptureStderr();
            int status;
            {
                testsupport::ScopedAllocFailure fail(budget);
                status = c.call(out);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            // If the query stays within the budget there is nothing to check.
            if (status == 0) continue;  // the query needed fewer allocations
            EXPECT_EQ(status, -10);
            EXPECT_EQ(err.rfind(c.prefix, 0), 0u) << err;
            EXPECT_NE(err.find("bad_alloc"), std::string::npos) << err;
            // The error takes one line on stderr: the prefix, then text containing bad_alloc.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_TRUE(out.empty());
        }
        // The first allocation always fails.
        IdList out;
        int status;
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(0);
            status = c.call(out);
        }
        // The captured text is dropped; only the status is checked here.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, -10);
        // And afterwards the query works again.
        EXPECT_EQ(c.call(out), 0);
    }
}
