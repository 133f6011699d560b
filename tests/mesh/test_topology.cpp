// Edges, boundary loops, shells, orientation, signed volume and the quadrilateral split.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"

using testsupport::TotalArea;

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;
using testsupport::MakeCube;
using testsupport::MakeGrid;
using testsupport::MakeTetrahedron;

namespace {

// All four corner slots are copied and the count is returned. Triangles keep a value in slot 3
// too, so callers read only the first k.
int Corners(const PolySoup& m, int f, int out[4]) {
    const PolyFace& r = m.F(f);
    for (int k = 0; k < 4; ++k) out[k] = r.corners[k];
    return r.cornerCount();
}

// A half-edge is stored as its face and start vertex, so its end is the corner that follows the
// start in that face.
int EndOf(const PolySoup& m, const HalfEdge& h) { return NextVertexOfFace(m.F(h.face), h.vertex); }

// Live faces holding both vertices, by scanning every face (independent of the adjacency code).
int BruteFaceCount(const PolySoup& m, int a, int b) {
    // next_F moves f to the next live face and returns 0 while there is one; every face loop here
    // relies on that. A face counts once even if it names a vertex twice, and the two vertices
    // need not be neighbouring corners.
    int n = 0;
    for (int f = 0; m.next_F(f) == 0;) {
        int c[4];
        const int k = Corners(m, f, c);
        bool ha = false, hb = false;
        for (int i = 0; i < k; ++i) {
            ha = ha || c[i] == a;
            hb = hb || c[i] == b;
        }
        if (ha && hb) ++n;
    }
    return n;
}

// Boundary half-edges (face, start) of the faces in 'faces', counted over the whole mesh.
std::multiset<std::pair<int, int>> BruteBoundary(const PolySoup& m, const IdList& faces) {
    // A side counts as boundary when exactly one live face in the whole mesh holds both its ends,
    // so a layer side shared with a face outside the layer is not boundary. A multiset keeps
    // repeats from faces that name a corner twice.
    std::multiset<std::pair<int, int>> out;
    for (int f : faces) {
        int c[4];
        const int k = Corners(m, f, c);
        for (int i = 0; i < k; ++i)
            if (BruteFaceCount(m, c[i], c[(i + 1) % k]) == 1) out.insert({f, c[i]});
    }
    return out;
}

IdList AllFaces(const PolySoup& m) {
    IdList out;
    for (int f = 0; m.next_F(f) == 0;) out.push_back(f);
    return out;
}

// Closed means the last half-edge ends where the first one starts.
bool IsClosed(const PolySoup& m, const HalfEdgeLoop& l) { return !l.empty() && EndOf(m, l.back()) == l.front().vertex; }

// Every loop is a chain, closed loops come first, and together they hold each boundary half-edge once.
void ExpectLoopsCoverBoundary(const PolySoup& m, const HalfEdgeLoops& loops, const IdList& faces) {
    std::multiset<std::pair<int, int>> got;
    bool openSeen = false;
    for (const HalfEdgeLoop& l : loops) {
        ASSERT_FALSE(l.empty());
        for (std::size_t i = 0; i + 1 < l.size(); ++i) EXPECT_EQ(EndOf(m, l[i]), l[i + 1].vertex);
        // Once an open chain has been seen, any later closed loop is an error.
        if (IsClosed(m, l)) {
            EXPECT_FALSE(openSeen) << "closed loop after an open chain";
        } else {
            openSeen = true;
        }
        for (const HalfEdge& h : l) got.insert({h.face, h.vertex});
    }
    // Equal multisets prove that each boundary half-edge appears exactly once and nothing else
    // does.
    EXPECT_EQ(got, BruteBoundary(m, faces));
}

// Every edge with exactly two faces is run in opposite directions by them.
bool ConsistentlyOriented(const PolySoup& m) {
    // Sides are grouped by undirected edge; edges with one face or three or more are skipped. For
    // example, faces (1,2,3) and (2,4,3) run their shared side 2→3 and 3→2, so both directions are
    // present.
    std::map<std::pair<int, int>, std::vector<int>> directed;  // (from, to) -> faces
    std::map<Edge, int> count;
    for (int f = 0; m.next_F(f) == 0;) {
        int c[4];
        const int k = Corners(m, f, c);
        for (int i = 0; i < k; ++i) {
            directed[{c[i], c[(i + 1) % k]}].push_back(f);
            ++count[MakeEdge(c[i], c[(i + 1) % k])];
        }
    }
    for (const auto& [e, n] : count) {
        if (n != 2) continue;
        const bool forward = directed.count({e.first, e.second}) != 0;
        const bool backward = directed.count({e.second, e.first}) != 0;
        if (!(forward && backward)) return false;
    }
    return true;
}

int LiveLayerCount(const PolySoup& m) {
    int n = 0;
    // Starts at 1, so layer 0 is never counted.
    for (int l = 1; l < m.layerCount(); ++l) n += m.isLiveLayer(l) ? 1 : 0;
    return n;
}

// Every face is listed by each of its corners, and each vertex lists only faces that hold it.
void ExpectIncidenceConsistent(const PolySoup& m) {
    for (int f = 0; m.next_F(f) == 0;) {
        int c[4];
        const int k = Corners(m, f, c);
        for (int i = 0; i < k; ++i) {
            const IdList& fl = m.V(c[i]).faces;
            // binary_search expects each vertex's face list to be sorted ascending, so an unsorted
            // list also fails here.
            EXPECT_TRUE(std::binary_search(fl.begin(), fl.end(), f)) << "face " << f << " vertex " << c[i];
        }
    }
    for (int v = 0; m.next_V(v) == 0;) {
        for (int f : m.V(v).faces) {
            // A vertex that still lists a dead face fails before its corners are read.
            ASSERT_TRUE(m.chk_F(f));
            int c[4];
            const int k = Corners(m, f, c);
            EXPECT_NE(std::find(c, c + k, v), c + k) << "vertex " << v << " lists face " << f;
        }
    }
}

// Restores the OpenMP thread limit on every exit from the scope, including an early ASSERT return.
struct ThreadGuard {
    int saved = omp_get_max_threads();
    ~ThreadGuard() { omp_set_num_threads(saved); }
};

}  // namespace

// ---------------------------------------------------------------- empty mesh and simple results

TEST(Topology, EmptyMeshGivesEmptyResults) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}});  // vertices without faces change nothing
    // Each output is filled beforehand with leftover values, so the test shows that every call
    // clears or sets it.
    std::vector<Edge> edges{{1, 2}};
    EXPECT_EQ(m.CollectEdges(edges, 0), 0);
    EXPECT_TRUE(edges.empty());
    edges = {{1, 2}};
    EXPECT_EQ(m.CollectOuterEdges(edges), 0);
    EXPECT_TRUE(edges.empty());
    HalfEdgeLoops loops(2);
    EXPECT_EQ(m.SearchOuterLoops(loops, 0), 0);
    EXPECT_TRUE(loops.empty());
    IdList layers{7};
    EXPECT_EQ(m.SplitToShells(layers), 0);
    EXPECT_TRUE(layers.empty());
    int count = 42;
    IdList faces{3};
    // An empty mesh gives status 1 here, with the count set to 0.
    EXPECT_EQ(m.CountInvalidNormalOrientation(count, &faces), 1);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(faces.empty());
    count = 42;
    // This also gives status 1, but the count is left at its old value of 42.
    EXPECT_EQ(m.ConsistentNormalOrientation(&count), 1);
    EXPECT_EQ(count, 42);
    double mean = 1, lo = 1, hi = 1;
    EXPECT_EQ(m.MeanEdgeLength(mean, &lo, &hi), 0);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 0.0);
}

TEST(Topology, MeanEdgeLengthCountsSharedEdgesOnce) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {3, 0, 0}, {0, 4, 0}});
    AddFace(m, {a, a + 1, a + 2});
    double mean = 0, lo = 0, hi = 0;
    ASSERT_EQ(m.MeanEdgeLength(mean, &lo, &hi), 0);
    // The 3-4-5 triangle has three unique edges: (3 + 4 + 5) / 3 = 4, shortest 3, longest 5.
    EXPECT_DOUBLE_EQ(mean, 4.0);
    EXPECT_DOUBLE_EQ(lo, 3.0);
    EXPECT_DOUBLE_EQ(hi, 5.0);

    // Unit grid 1 x 1: four sides of length 1 and one diagonal, shared by both triangles.
    PolySoup g;
    MakeGrid(g, 1, 1);
    ASSERT_EQ(g.MeanEdgeLength(mean, nullptr, &hi), 0);
    // Five unique edges out of six face sides: (4 * 1 + sqrt 2) / 5 ≈ 1.083. A null pointer for
    // the minimum is accepted.
    EXPECT_DOUBLE_EQ(mean, (4.0 + std::sqrt(2.0)) / 5.0);
    EXPECT_DOUBLE_EQ(hi, std::sqrt(2.0));
}

TEST(Topology, ClosedTetrahedron) {
    PolySoup m;
    MakeTetrahedron(m);
    std::vector<Edge> edges;
    ASSERT_EQ(m.CollectEdges(edges, 0), 0);
    // Each edge is stored smaller vertex first, and the list comes out sorted.
    const std::vector<Edge> expected{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}};
    EXPECT_EQ(edges, expected);
    std::set<Edge> set;
    ASSERT_EQ(m.CollectSetOfEdges(set), 0);
    EXPECT_EQ(std::vector<Edge>(set.begin(), set.end()), expected);
    ASSERT_EQ(m.CollectOuterEdges(edges), 0);
    EXPECT_TRUE(edges.empty());
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    EXPECT_TRUE(loops.empty());
    int count = -1;
    ASSERT_EQ(m.CountInvalidNormalOrientation(count, nullptr), 0);
    EXPECT_EQ(count, 0);

    IdList layers;
    ASSERT_EQ(m.SplitToShells(layers), 0);
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(m.layerFaces(layers[0]), (IdSet{1, 2, 3, 4}));
    double vol = 0;
    ASSERT_EQ(m.SignedVolume(vol, layers[0]), 0);
    EXPECT_NEAR(vol, 1.0 / 6.0, 1e-15);
    // Turning the whole layer flips the sign of the volume and keeps neighbouring faces consistent
    // with each other.
    ASSERT_EQ(m.ReverseLayer(layers[0]), 0);
    ASSERT_EQ(m.SignedVolume(vol, layers[0]), 0);
    EXPECT_NEAR(vol, -1.0 / 6.0, 1e-15);
    EXPECT_TRUE(ConsistentlyOriented(m));

    // Layer 0 and a dead layer have no faces: nothing reversed, volume 0.
    const int c1 = m.F(1).corners[1];
    // Layer 0, a negative id and an id past the table all give status 0 and volume 0. The
    // unchanged corner of face 1 afterwards shows nothing was reversed.
    for (int l : {0, -3, 99}) {
        ASSERT_EQ(m.ReverseLayer(l), 0);
        vol = 5;
        ASSERT_EQ(m.SignedVolume(vol, l), 0);
        EXPECT_EQ(vol, 0.0);
    }
    EXPECT_EQ(m.F(1).corners[1], c1);
}

TEST(Topology, SignedVolumeOfQuadrilateralBox) {
    // A 2 x 3 x 4 box of six quadrilaterals, facing outward, shifted away from the origin.
    PolySoup m;
    int v[8];
    for (int i = 0; i < 8; ++i)
        m.add_V(Point3{10 + ((i & 1) ? 2.0 : 0.0), -5 + ((i & 2) ? 3.0 : 0.0), 7 + ((i & 4) ? 4.0 : 0.0)}, 0.0, v[i]);
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    const int l = m.add_L("box");
    for (const auto& q : quads) AddFace(m, {v[q[0]], v[q[1]], v[q[2]], v[q[3]]}, l);
    double vol = 0;
    ASSERT_EQ(m.SignedVolume(vol, l), 0);
    EXPECT_NEAR(vol, 24.0, 1e-12);
    m.ReverseLayer(l);
    ASSERT_EQ(m.SignedVolume(vol, l), 0);
    EXPECT_NEAR(vol, -24.0, 1e-12);
}

TEST(Topology, NextFaceOfLayer) {
    PolySoup m;
    MakeGrid(m, 2, 1);  // faces 1..4
    const int l = m.add_L("x");
    m.add_F_L(4, l);
    m.add_F_L(2, l);
    int id = 0;
    IdList walked;
    while (m.next_F_L(l, id) == 0) walked.push_back(id);
    // Faces were added in the order 4, 2 but are walked in ascending id order.
    EXPECT_EQ(walked, (IdList{2, 4}));
    EXPECT_EQ(m.next_F_L(l, id), 1);

    struct Case {
        int layer, id, status;
    };
    const int end = m.faceTableSize();
    // Layer 0, -1 and a layer that does not exist give 1. A start id at or past the table size
    // gives -1. A negative start (-7) gives 0, as if walking from the start.
    for (const Case& c : {Case{0, 0, 1}, Case{-1, 0, 1}, Case{l + 5, 0, 1}, Case{l, end, -1}, Case{0, end + 3, -1},
                          Case{l, -7, 0}}) {
        int i = c.id;
        EXPECT_EQ(m.next_F_L(c.layer, i), c.status) << c.layer << " " << c.id;
    }
    m.del_L(l);
    id = 0;
    // Once the layer is deleted, the walk gives 1 as for a missing layer.
    EXPECT_EQ(m.next_F_L(l, id), 1);
}

// ---------------------------------------------------------------- boundary edges and loops

TEST(Topology, SingleTriangleLoopStartsAtSmallestVertex) {
    PolySoup m;
    for (int i = 1; i <= 9; ++i) {
        int id = 0;
        m.add_V(Point3{std::cos(i * 0.7), std::sin(i * 0.7), 0.1 * i}, 0.0, id);
    }
    const int f = AddFace(m, {5, 2, 9});
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 1u);
    // The loop keeps the face's winding 5→2→9 but is rotated to start at its smallest vertex, 2.
    const HalfEdgeLoop expected{{f, 2}, {f, 9}, {f, 5}};
    EXPECT_EQ(loops[0], expected);
    std::vector<Edge> outer;
    ASSERT_EQ(m.CollectOuterEdges(outer), 0);
    // Outer edges come back as sorted undirected pairs, not in loop order.
    EXPECT_EQ(outer, (std::vector<Edge>{{2, 5}, {2, 9}, {5, 9}}));
}

TEST(Topology, BowTieGivesOneLoopPerTriangle) {
    // Two triangles sharing only vertex 1, whatever the order of their faces and corners.
    const std::vector<std::vector<std::vector<int>>> cases = {
        {{1, 2, 3}, {1, 4, 5}},
        {{1, 4, 5}, {1, 2, 3}},
        {{2, 3, 1}, {4, 5, 1}},
        {{4, 1, 5}, {3, 1, 2}},  // the second face turned the other way
    };
    for (const auto& faces : cases) {
        PolySoup m;
        AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {-1, 0, 0}, {-1, -1, 0}});
        for (const auto& f : faces) {
            int id = 0;
            ASSERT_EQ(m.add_F(id, 0, f), 0);
        }
        HalfEdgeLoops loops;
        ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
        // Two separate triangles, each closed on its own, rather than one figure-eight through
        // vertex 1.
        ASSERT_EQ(loops.size(), 2u);
        for (const HalfEdgeLoop& l : loops) {
            ASSERT_EQ(l.size(), 3u);
            EXPECT_TRUE(IsClosed(m, l));
            EXPECT_TRUE(l[0].face == l[1].face && l[1].face == l[2].face);
        }
        ExpectLoopsCoverBoundary(m, loops, AllFaces(m));
    }
}

TEST(Topology, SquaresTouchingAtADiagonalCornerStayApart) {
    // Two squares of two triangles each meet at vertex 1 (the origin), where each square's diagonal ends.
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {-1, -1, 0}, {0, -1, 0}});
    const IdSet first{AddFace(m, {1, 2, 3}), AddFace(m, {1, 3, 4})};
    const IdSet second{AddFace(m, {1, 5, 6}), AddFace(m, {1, 6, 7})};
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 2u);
    for (const HalfEdgeLoop& l : loops) {
        // Each square gives a closed loop of four sides taken only from its own faces, even where
        // the two squares meet at vertex 1.
        EXPECT_EQ(l.size(), 4u);
        EXPECT_TRUE(IsClosed(m, l));
        IdSet fs;
        for (const HalfEdge& h : l) fs.insert(h.face);
        EXPECT_TRUE(std::includes(first.begin(), first.end(), fs.begin(), fs.end()) ||
                    std::includes(second.begin(), second.end(), fs.begin(), fs.end()));
    }
    ExpectLoopsCoverBoundary(m, loops, AllFaces(m));
}

TEST(Topology, ReversedMiddleOfStripGivesOpenChainsOnly) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    AddFace(m, {1, 2, 4});
    // Sides 2-4 and 2-5 each run the same way in both of their faces. The boundary half-edges are
    // 1→2, 2→3, 3→5, 4→1 and 4→5, and none of the paths through them comes back to its start.
    AddFace(m, {2, 4, 5});  // reversed: (2, 5, 4) would agree with its neighbours
    AddFace(m, {2, 3, 5});
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_FALSE(loops.empty());
    for (const HalfEdgeLoop& l : loops) EXPECT_FALSE(IsClosed(m, l));
    ExpectLoopsCoverBoundary(m, loops, AllFaces(m));
    // Joined as far as they go: no chain ends where another starts.
    for (std::size_t i = 0; i < loops.size(); ++i)
        for (std::size_t j = 0; j < loops.size(); ++j)
            if (i != j) {
                EXPECT_NE(EndOf(m, loops[i].back()), loops[j].front().vertex);
            }
}

TEST(Topology, GridWithHolesAndLayerBoundaries) {
    PolySoup m;
    MakeGrid(m, 6, 5);
    // Two holes of two triangles each, and one of a single triangle touching the first at a corner.
    for (int f : {14, 15, 41, 42, 17}) m.del_F(f);
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    for (const HalfEdgeLoop& l : loops) EXPECT_TRUE(IsClosed(m, l));
    ExpectLoopsCoverBoundary(m, loops, AllFaces(m));
    std::vector<Edge> outer;
    ASSERT_EQ(m.CollectOuterEdges(outer), 0);
    std::size_t halfEdges = 0;
    for (const HalfEdgeLoop& l : loops) halfEdges += l.size();
    // Every boundary edge has exactly one face and so exactly one half-edge, so the loop lengths
    // add up to the outer edge count.
    EXPECT_EQ(halfEdges, outer.size());

    // A layer: its edges shared with faces outside it are no boundary.
    const int l = m.add_L("part");
    for (int f : {1, 2, 3, 4}) m.add_F_L(f, l);
    std::set<Edge> bnd;
    IdSet verts;
    ASSERT_EQ(m.CollectSetOfBoundaries(bnd, verts, l), 0);
    std::set<Edge> expected;
    IdSet expectedVerts;
    for (const auto& [f, v] : BruteBoundary(m, {1, 2, 3, 4})) {
        const int w = NextVertexOfFace(m.F(f), v);
        expected.insert(MakeEdge(v, w));
        expectedVerts.insert(v);
        expectedVerts.insert(w);
    }
    EXPECT_EQ(bnd, expected);
    EXPECT_EQ(verts, expectedVerts);
    // The bottom sides of both squares, the left side of the first, and the top of the second,
    // whose face above (15) is gone.
    EXPECT_EQ(bnd.size(), 4u);
    // The same vector is passed again; passing shows the call replaces its old contents and does
    // not append to them.
    ASSERT_EQ(m.SearchOuterLoops(loops, l), 0);
    ExpectLoopsCoverBoundary(m, loops, {1, 2, 3, 4});

    // A layer id that was never created gives empty sets and status 0.
    ASSERT_EQ(m.CollectSetOfBoundaries(bnd, verts, 77), 0);
    EXPECT_TRUE(bnd.empty() && verts.empty());
}

TEST(Topology, ParallelResultsDoNotDependOnThreadCount) {
    PolySoup m;
    MakeGrid(m, 40, 30);
    std::mt19937 rng(7);
    for (int i = 0; i < 120; ++i) {
        const int f = 1 + static_cast<int>(rng() % 2400);
        if (m.chk_F(f)) m.del_F(f);
    }
    for (int i = 0; i < 60; ++i) {
        const int f = 1 + static_cast<int>(rng() % 2400);
        // Ids picked here may land on faces deleted above.
        m.ReverseFace(f);
    }
    ThreadGuard guard;
    std::vector<std::vector<Edge>> edges(2);
    std::vector<HalfEdgeLoops> loops(2);
    const int threads[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(threads[t]);
        ASSERT_EQ(m.CollectEdges(edges[t], 0), 0);
        ASSERT_EQ(m.SearchOuterLoops(loops[t], 0), 0);
    }
    // Whole vectors are compared, so order must match across thread counts as well as content.
    EXPECT_EQ(edges[0], edges[1]);
    EXPECT_EQ(loops[0], loops[1]);
    ExpectLoopsCoverBoundary(m, loops[0], AllFaces(m));
}

TEST(Topology, LoopSearchEndsWhereTheWalkAroundAVertexWouldCircle) {
    // The quadrilateral names 2 and 4 twice: turning around vertex 4 from face 2 comes back
    // to an earlier step without meeting a border that leaves 4.
    PolySoup m;
    for (int i = 0; i < 6; ++i) {
        int id = 0;
        m.cre_V(Point3{static_cast<double>(i), static_cast<double>(i * i % 5), 0.0}, id);
    }
    // The last face is {2, 4, 2, 4}, which makes the walk around vertex 4 come back on itself.
    // Only the set of half-edges is checked, not the shape of the chains.
    const std::vector<std::vector<int>> faces = {{3, 6, 4}, {1, 5, 4, 3}, {6, 1, 4}, {6, 1, 2}, {2, 4, 2, 4}};
    for (const auto& f : faces) {
        int id = 0;
        ASSERT_EQ(m.add_F(id, 0, f), 0);
    }
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    std::multiset<std::pair<int, int>> got;
    for (const HalfEdgeLoop& l : loops)
        for (const HalfEdge& h : l) got.insert({h.face, h.vertex});
    EXPECT_EQ(got, BruteBoundary(m, AllFaces(m)));
}

TEST(Topology, LoopSearchEndsOnFacesThatRepeatACorner) {
    // Random small soups with faces naming a vertex twice: the search must end and still
    // hand back every boundary half-edge exactly once, as chains.
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 300; ++trial) {
        PolySoup m;
        const int nv = 4 + static_cast<int>(rng() % 4);
        for (int i = 0; i < nv; ++i) {
            int id = 0;
            m.cre_V(Point3{static_cast<double>(i), static_cast<double>(i * i % 5), 0.0}, id);
        }
        const int nf = 3 + static_cast<int>(rng() % 8);
        for (int k = 0; k < nf; ++k) {
            const int count = (rng() % 3 == 0) ? 4 : 3;
            std::vector<int> ids;
            for (int c = 0; c < count; ++c) ids.push_back(1 + static_cast<int>(rng() % nv));
            int id = 0;
            // The status is not checked: faces with repeated corners are fed in as they come.
            m.add_F(id, 0, ids);
        }
        HalfEdgeLoops loops;
        ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
        std::multiset<std::pair<int, int>> got;
        for (const HalfEdgeLoop& l : loops)
            for (const HalfEdge& h : l) got.insert({h.face, h.vertex});
        EXPECT_EQ(got, BruteBoundary(m, AllFaces(m))) << "trial " << trial;
        int count = 0;
        // Orientation and shell splitting must also finish with status 0 on these soups.
        EXPECT_EQ(m.ConsistentNormalOrientation(&count), 0);
        IdList shells;
        EXPECT_EQ(m.SplitToShells(shells), 0);
    }
}

// ---------------------------------------------------------------- shells

TEST(Topology, ShellsAreNumberedBySmallestFace) {
    PolySoup m;
    // Interleave the faces of two disjoint pieces, and join a third triangle to the first
    // piece across an edge that already has two faces.
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {0, 0, 1}});
    const int a1 = AddFace(m, {5, 6, 7});
    const int b1 = AddFace(m, {1, 2, 3});
    const int b2 = AddFace(m, {2, 4, 3});
    const int b3 = AddFace(m, {2, 3, 8});  // edge 2-3 now has three faces
    // b3 joins the second piece across the side that already has two faces, so sides with three
    // faces still connect. lone touches it only at vertices and forms its own shell.
    const int lone = AddFace(m, {8, 4, 1}); // touches the first piece at vertices only
    const int stale = m.add_L("old");
    m.del_L(stale);
    IdList layers;
    ASSERT_EQ(m.SplitToShells(layers), 0);
    ASSERT_EQ(layers.size(), 3u);
    // Shells are numbered in the order of their smallest face: a1 has the lowest id, so it comes
    // first and takes the freed slot.
    EXPECT_EQ(layers[0], stale);  // a deleted slot is reused first
    EXPECT_EQ(m.layerFaces(layers[0]), (IdSet{a1}));
    EXPECT_EQ(m.layerFaces(layers[1]), (IdSet{b1, b2, b3}));
    EXPECT_EQ(m.layerFaces(layers[2]), (IdSet{lone}));
    for (int l : layers) EXPECT_EQ(m.layer(l).Name(), nullptr);
}

TEST(Topology, ShellsOfCubesCoverEveryFaceOnce) {
    PolySoup m;
    MakeCube(m, 1.0);
    MakeCube(m, 2.0, 5, 0, 0);
    MakeCube(m, 0.5, 0, 9, 0);
    m.del_F(3);  // an open cube is still one shell
    IdList layers;
    ASSERT_EQ(m.SplitToShells(layers), 0);
    ASSERT_EQ(layers.size(), 3u);
    std::size_t total = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        total += m.layerFaces(layers[i]).size();
        for (int f : m.layerFaces(layers[i])) EXPECT_EQ(m.F(f).layers, IdList{layers[i]});
    }
    // Every live face is in exactly one shell layer, and in no other layer.
    EXPECT_EQ(total, static_cast<std::size_t>(m.liveFaceCount()));
    // The first cube lost face 3, so its shell has 11 of its 12 triangles.
    EXPECT_EQ(m.layerFaces(layers[0]).size(), 11u);
    // Shell volumes come out per layer.
    const double expected[3] = {0.0, 8.0, 0.125};
    // Starts at 1 and skips the open first cube, whose volume is left unchecked. The other two
    // give 2^3 = 8 and 0.5^3 = 0.125.
    for (int i = 1; i < 3; ++i) {
        double vol = 0;
        m.SignedVolume(vol, layers[static_cast<std::size_t>(i)]);
        EXPECT_NEAR(vol, expected[i], 1e-12);
    }
}

TEST(Topology, ShellsOutOfMemoryLeavesNoLayers) {
    PolySoup m;
    MakeCube(m);
    MakeCube(m, 1, 3, 0, 0);
    IdList layers;
    ASSERT_EQ(m.SplitToShells(layers), 0);
    // Deleting the layers leaves freed slots behind, so later runs also exercise reusing them.
    for (int l : layers) m.del_L(l);
    bool sawFailure = false;
    // n rises until the call gets through. Each run that fails must return -10, print a message
    // with the method's prefix, and leave no live layer and no face with a layer.
    for (long n = 0; n < 400; ++n) {
        testing::internal::CaptureStderr();
        int status;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = m.SplitToShells(layers);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (status == 0) {
            EXPECT_EQ(layers.size(), 2u);
            for (int l : layers) m.del_L(l);
            break;
        }
        sawFailure = true;
        ASSERT_EQ(status, -10);
        EXPECT_EQ(err.rfind("PolySoup::SplitToShells ERROR ", 0), 0u) << err;
        EXPECT_EQ(LiveLayerCount(m), 0);
        for (int f = 0; m.next_F(f) == 0;) EXPECT_TRUE(m.F(f).layers.empty());
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_EQ(LiveLayerCount(m), 0);
}

// ---------------------------------------------------------------- orientation

struct OrientationCase {
    const char* name;
    // Ids of faces turned over after both tetrahedra are built.
    std::vector<int> reversed;  // faces turned over after building
    int expectedCount;
    std::vector<int> expectedFaces;
};

TEST(Topology, CountInvalidOrientationCases) {
    // Two tetrahedra: faces 1-4 and 5-8.
    const std::vector<OrientationCase> cases = {
        {"consistent", {}, 0, {}},
        {"one face of the first", {3}, 1, {3}},
        {"one face of the second shell", {6}, 1, {6}},
        {"one face in each shell", {2, 8}, 2, {2, 8}},
        {"seed reversed: the other three are the minority", {1, 5}, 2, {1, 5}},
        {"three of four: the unreversed face", {2, 3, 4}, 1, {1}},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        MakeTetrahedron(m);
        const int o = AddPoints(m, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}});
        AddFace(m, {o, o + 2, o + 1});
        AddFace(m, {o, o + 1, o + 3});
        AddFace(m, {o + 1, o + 2, o + 3});
        AddFace(m, {o + 2, o, o + 3});
        for (int f : c.reversed) m.ReverseFace(f);
        int count = -1;
        IdList faces;
        ASSERT_EQ(m.CountInvalidNormalOrientation(count, &faces), 0);
        EXPECT_EQ(count, c.expectedCount);
        IdList sorted = faces;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, c.expectedFaces);
        int count2 = -1;
        ASSERT_EQ(m.CountInvalidNormalOrientation(count2, nullptr), 0);
        EXPECT_EQ(count2, count);
    }
}

TEST(Topology, TwoFacesOfOppositeOrientationReportTheOtherFace) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    AddFace(m, {1, 2, 3});
    const int g = AddFace(m, {2, 4, 3});
    m.ReverseFace(g);
    int count = 0;
    IdList faces;
    ASSERT_EQ(m.CountInvalidNormalOrientation(count, &faces), 0);
    EXPECT_EQ(count, 1);
    // In a one-to-one tie, the face with the later id is the one reported.
    EXPECT_EQ(faces, IdList{g});
}

TEST(Topology, ConsistentOrientationFixesEveryShell) {
    PolySoup m;
    MakeCube(m, 1.0, 0, 0, 5);
    MakeGrid(m, 4, 3);  // open, flat
    MakeCube(m, 1.0, 4, 4, 4);
    MakeCube(m, 3.0, -9, 0, 0);
    std::mt19937 rng(99);
    const int nf = m.faceTableSize() - 1;
    // Ids may repeat and turn a face back, so the exact count is unknown; the test only needs some
    // reversal to remain.
    for (int i = 0; i < 20; ++i) m.ReverseFace(1 + static_cast<int>(rng() % static_cast<unsigned>(nf)));
    ASSERT_FALSE(ConsistentlyOriented(m));
    int count = -1;
    ASSERT_EQ(m.ConsistentNormalOrientation(&count), 0);
    EXPECT_GT(count, 0);
    EXPECT_TRUE(ConsistentlyOriented(m));
    int again = -1;
    ASSERT_EQ(m.CountInvalidNormalOrientation(again, nullptr), 0);
    EXPECT_EQ(again, 0);
    // A second run on a consistent mesh with a null count pointer still gives 0.
    ASSERT_EQ(m.ConsistentNormalOrientation(nullptr), 0);

    // The closed shells now have volumes of one sign each; after turning the negative ones
    // (what the orientation option does) every cube encloses its volume.
    IdList layers;
    ASSERT_EQ(m.SplitToShells(layers), 0);
    ASSERT_EQ(layers.size(), 4u);
    // Shells in order of smallest face: the unit cube, the flat open grid (volume 0), the unit
    // cube, and the size-3 cube (27).
    const double volumes[4] = {1.0, 0.0, 1.0, 27.0};
    for (std::size_t i = 0; i < 4; ++i) {
        double v = 0;
        m.SignedVolume(v, layers[i]);
        if (v < 0) {
            m.ReverseLayer(layers[i]);
            m.SignedVolume(v, layers[i]);
        }
        EXPECT_NEAR(v, volumes[i], 1e-12) << i;
    }
    EXPECT_TRUE(ConsistentlyOriented(m));
}

TEST(Topology, ReverseFaceKeepsCachedNormalTrue) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {2, 0, 0}, {2, 1, 0.5}, {0, 1, 0}});
    const int t = AddFace(m, {a, a + 1, a + 2});
    const int q = AddFace(m, {a, a + 1, a + 2, a + 3});
    for (int f : {t, q}) {
        Point3 n;
        double area0 = 0, area1 = 0;
        ASSERT_EQ(m.inq_F_N(n, f, false), 0);
        ASSERT_EQ(m.inq_F_A(f, area0, false), 0);
        m.ReverseFace(f);
        Point3 cached, fresh;
        ASSERT_EQ(m.inq_F_N(cached, f, false), 0);
        m.CalcFaceNormal(fresh, f, true);
        EXPECT_NEAR(cached.x, fresh.x, 1e-15);
        EXPECT_NEAR(cached.y, fresh.y, 1e-15);
        EXPECT_NEAR(cached.z, fresh.z, 1e-15);
        // The z of the normal flips sign. The quad's fourth corner is raised to z = 0.5, so the
        // quad is not planar.
        EXPECT_NEAR(cached.z, -n.z, 1e-15);
        ASSERT_EQ(m.inq_F_A(f, area1, false), 0);
        EXPECT_EQ(area1, area0);
    }
    // Reversal keeps corner 0 and turns the rest. The triangle's fourth slot repeats its last
    // corner (a+1), while the quad goes a, a+3, a+2, a+1.
    EXPECT_EQ((IdList{m.F(t).corners[0], m.F(t).corners[1], m.F(t).corners[2], m.F(t).corners[3]}),
              (IdList{a, a + 2, a + 1, a + 1}));
    EXPECT_EQ((IdList{m.F(q).corners[0], m.F(q).corners[1], m.F(q).corners[2], m.F(q).corners[3]}),
              (IdList{a, a + 3, a + 2, a + 1}));
    // Invalid ids are ignored.
    for (int bad : {0, -1, m.faceTableSize(), 1 << 30}) m.ReverseFace(bad);
}

TEST(Topology, OrientationLeavesCachedNormalsAgreeingWithWinding) {
    // Open shells: their normals are cached while counting and must follow the reversal.
    PolySoup m;
    MakeGrid(m, 3, 3);         // faces 1-18
    MakeCube(m, 1.0, 0, 0, 5);  // faces 19-30, opened below
    m.del_F(25);
    // The face reversed in the cube (23) is one of the cube's faces, not one from the grid.
    for (int f : {2, 7, 12, 20, 23}) m.ReverseFace(f);
    ASSERT_EQ(m.ConsistentNormalOrientation(nullptr), 0);
    ASSERT_TRUE(ConsistentlyOriented(m));
    for (int f = 0; m.next_F(f) == 0;) {
        Point3 cached, fresh;
        m.inq_F_N(cached, f, false);
        m.CalcFaceNormal(fresh, f, true);
        EXPECT_GT(PointDot(cached, fresh), 0.999) << f;
    }
}

TEST(Topology, OrientationOutOfMemory) {
    PolySoup m;
    MakeCube(m);
    m.ReverseFace(5);
    for (long n = 0; n < 50; ++n) {
        testing::internal::CaptureStderr();
        int status, count = -1;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = m.ConsistentNormalOrientation(&count);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (status == 0) {
            // The single face reversed above is the only one fixed.
            EXPECT_EQ(count, 1);
            break;
        }
        // On failure the status is -10 and the message names CountInvalidNormalOrientation, which
        // ConsistentNormalOrientation runs first. The count stays at -1 and no face has been
        // turned.
        ASSERT_EQ(status, -10);
        EXPECT_EQ(err, "PolySoup::CountInvalidNormalOrientation ERROR std::bad_alloc\n");
        EXPECT_EQ(count, -1);
        EXPECT_FALSE(ConsistentlyOriented(m));  // nothing reversed
    }
    EXPECT_TRUE(ConsistentlyOriented(m));
}

// ---------------------------------------------------------------- quadrilateral split

TEST(Topology, SplitQuadrangleChoosesTheDiagonal) {
    struct Case {
        const char* name;
        std::vector<Point3> pts;
        // True when the cut runs along the diagonal from corner 0 to corner 2.
        bool cut02;
    };
    const std::vector<Case> cases = {
        {"square (tie)", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, true},
        {"sharp at 0 and 2", {{0, 0, 0}, {2, -0.3, 0}, {4, 0, 0}, {2, 0.3, 0}}, false},
        {"sharp at 1 and 3", {{0, 0, 0}, {2, 0.3, 0}, {0, 0.6, 0}, {-2, 0.3, 0}}, true},
        {"zero side", {{0, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        int v[4];
        for (int i = 0; i < 4; ++i) m.cre_V(c.pts[static_cast<std::size_t>(i)], v[i]);
        const int q = AddFace(m, {v[0], v[1], v[2], v[3]});
        const double area = TotalArea(m);
        Point3 n0;
        m.CalcFaceNormal(n0, q, true);
        ASSERT_EQ(m.SplitQuadrangle({q}), 0);
        ASSERT_EQ(m.liveFaceCount(), 2);
        // The cut face keeps id q as a triangle whose slot 3 repeats its last corner, and the
        // second triangle takes the next id, q + 1.
        const int t = q + 1;
        const IdList first{m.F(q).corners[0], m.F(q).corners[1], m.F(q).corners[2], m.F(q).corners[3]};
        const IdList second{m.F(t).corners[0], m.F(t).corners[1], m.F(t).corners[2]};
        if (c.cut02) {
            EXPECT_EQ(first, (IdList{v[0], v[1], v[2], v[2]}));
            EXPECT_EQ(second, (IdList{v[0], v[2], v[3]}));
        } else {
            EXPECT_EQ(first, (IdList{v[0], v[1], v[3], v[3]}));
            EXPECT_EQ(second, (IdList{v[1], v[2], v[3]}));
        }
        ExpectIncidenceConsistent(m);
        EXPECT_NEAR(TotalArea(m), area, 1e-12);
        EXPECT_TRUE(ConsistentlyOriented(m));
        for (int f : {q, t}) {
            Point3 n;
            m.CalcFaceNormal(n, f, true);
            // Triangles with area up to 1e-12 have no reliable normal, so their direction is not
            // checked.
            if (m.CalcFaceArea(f, true) > 1e-12) {
                EXPECT_GT(PointDot(n, n0), 0.99);
            }
        }
    }
}

TEST(Topology, SplitQuadrangleKeepsLayersAndColours) {
    PolySoup m;
    m.hasFaceColor = true;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    const int l1 = m.add_L("one"), l2 = m.add_L("two");
    const int q1 = AddFace(m, {a, a + 1, a + 2, a + 3}, l1);
    const int q2 = AddFace(m, {a + 1, a + 4, a + 5, a + 2}, l1);
    m.add_F_L(q1, l2);
    const unsigned char red[4] = {200, 10, 20, 255};
    std::copy(red, red + 4, m.F(q1).color);
    double cachedArea = 0;
    m.inq_F_A(q1, cachedArea, false);
    // A repeated id is split once.
    ASSERT_EQ(m.SplitQuadrangle({q1, q2, q1}), 0);
    EXPECT_EQ(m.liveFaceCount(), 4);
    // New triangles get ids in list order: 3 comes from q1 and 4 from q2. Each copies the layers
    // and colour of the face it came from.
    const int t1 = 3, t2 = 4;
    EXPECT_EQ(m.F(t1).layers, (IdList{l1, l2}));
    EXPECT_EQ(m.F(t2).layers, (IdList{l1}));
    EXPECT_EQ(m.layerFaces(l1), (IdSet{q1, q2, t1, t2}));
    EXPECT_EQ(m.layerFaces(l2), (IdSet{q1, t1}));
    EXPECT_TRUE(std::equal(red, red + 4, m.F(t1).color));
    // q2 had no colour set, so its new triangle carries kNoColor.
    EXPECT_EQ(m.F(t2).color[0], kNoColor);
    for (int f = 1; f <= 4; ++f) EXPECT_TRUE(m.F(f).isTriangle());
    // The cut face's area is that of its triangle, not of the quadrilateral.
    double area = 0;
    m.inq_F_A(q1, area, false);
    // The cached area is recomputed for the triangle that keeps the id: half of the unit square.
    EXPECT_NEAR(area, 0.5, 1e-15);
    ExpectIncidenceConsistent(m);
    EXPECT_TRUE(ConsistentlyOriented(m));
}

TEST(Topology, SplitQuadrangleRejectsBadListsUntouched) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    const int q1 = AddFace(m, {a, a + 1, a + 2, a + 3});
    const int q2 = AddFace(m, {a + 1, a + 4, a + 5, a + 2});
    const int t = AddFace(m, {a, a + 1, a + 4});
    const int gone = AddFace(m, {a, a + 4, a + 5, a + 3});
    m.del_F(gone);
    struct Case {
        IdList ids;
        int status;
    };
    const std::vector<Case> cases = {
        {{q1, q2, t}, -2}, {{q1, 0}, -1}, {{q1, -4}, -1}, {{q2, m.faceTableSize()}, -1}, {{q1, gone}, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m.SplitQuadrangle(c.ids), c.status);
        EXPECT_FALSE(m.F(q1).isTriangle());
        EXPECT_FALSE(m.F(q2).isTriangle());
        EXPECT_EQ(m.liveFaceCount(), 3);
    }
    // An empty list is accepted and does nothing.
    EXPECT_EQ(m.SplitQuadrangle({}), 0);
}

TEST(Topology, SplitQuadrangleOutOfMemoryLosesNoSurface) {
    auto build = [](PolySoup& m) {
        const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
        const int l = m.add_L("g");
        AddFace(m, {a, a + 1, a + 2, a + 3}, l);
        AddFace(m, {a + 1, a + 4, a + 5, a + 2}, l);
    };
    bool sawFailure = false;
    for (long n = 0; n < 200; ++n) {
        PolySoup m;
        build(m);
        testing::internal::CaptureStderr();
        const IdList quads{1, 2};
        int status;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = m.SplitQuadrangle(quads);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // After any failure the area, incidence, winding and layer membership must still hold. The
        // number of faces is not checked, so some quads may already be split.
        EXPECT_NEAR(TotalArea(m), 2.0, 1e-12) << n;
        ExpectIncidenceConsistent(m);
        EXPECT_TRUE(ConsistentlyOriented(m));
        for (int f = 0; m.next_F(f) == 0;) EXPECT_EQ(m.F(f).layers, IdList{1});
        EXPECT_EQ(m.layerFaces(1).size(), static_cast<std::size_t>(m.liveFaceCount()));
        if (status == 0) {
            EXPECT_EQ(m.liveFaceCount(), 4);
            break;
        }
        sawFailure = true;
        ASSERT_EQ(status, -10);
        EXPECT_FALSE(err.empty());
    }
    EXPECT_TRUE(sawFailure);
}

TEST(Topology, EdgeQueriesOutOfMemory) {
    PolySoup m;
    MakeGrid(m, 8, 8);
    m.del_F(30);
    std::vector<Edge> expectedOuter;
    ASSERT_EQ(m.CollectOuterEdges(expectedOuter), 0);
    HalfEdgeLoops expectedLoops;
    ASSERT_EQ(m.SearchOuterLoops(expectedLoops, 0), 0);
    struct Op {
        const char* prefix;
        const char* otherPrefix;  // a failure inside the edge collection it runs
        std::function<int()> run;
        std::function<bool()> check;
    };
    std::vector<Edge> outer;
    HalfEdgeLoops loops;
    std::set<Edge> set;
    double mean = 0;
    const std::vector<Op> ops = {
        {"PolySoup::CollectOuterEdges ERROR ", "PolySoup::CollectEdges ERROR ", [&] { return m.CollectOuterEdges(outer); },
         [&] { return outer == expectedOuter; }},
        {"PolySoup::SearchOuterLoops ERROR ", nullptr, [&] { return m.SearchOuterLoops(loops, 0); },
         [&] { return loops == expectedLoops; }},
        {"PolySoup::CollectSetOfEdges ERROR ", nullptr, [&] { return m.CollectSetOfEdges(set); },
         [&] { return set.size() == 208u; }},
        {"PolySoup::CollectEdges ERROR ", nullptr, [&] { return m.MeanEdgeLength(mean, nullptr, nullptr); },
         [&] { return mean > 1.0 && mean < std::sqrt(2.0); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.prefix);
        bool sawFailure = false, done = false;
        // n steps through 0..64 and then doubles up to 100000, so large operations still reach a
        // run that gets through.
        for (long n = 0; n < 100000 && !done; n = n < 64 ? n + 1 : n * 2) {
            testing::internal::CaptureStderr();
            int status;
            {
                testsupport::ScopedAllocFailure fail(n);
                status = op.run();
            }
            const std::string err = testing::internal::GetCapturedStderr();
            if (status == 0) {
                EXPECT_TRUE(op.check());
                done = true;
            } else {
                sawFailure = true;
                ASSERT_EQ(status, -10);
                const bool ours = err.rfind(op.prefix, 0) == 0;
                // CollectOuterEdges may fail inside the CollectEdges call it makes, and report
                // under that prefix.
                const bool inner = op.otherPrefix && err.rfind(op.otherPrefix, 0) == 0;
                EXPECT_TRUE(ours || inner) << err;
                // Each failure prints exactly one line.
                EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            }
        }
        EXPECT_TRUE(done);
        EXPECT_TRUE(sawFailure);
    }
}

// The whole-mesh edge list against every face side gathered, sorted and made
// unique, on a mesh with holes, quads, repeated corners and dead faces.
TEST(Topology, WholeMeshEdgesAreEveryFaceSideOnceInOrder) {
    PolySoup m;
    MakeGrid(m, 30, 20);
    testsupport::MakeTorus(m, 12, 8, 5.0, 1.0);
    const int q = AddPoints(m, {{50, 0, 0}, {51, 0, 0}, {51, 1, 0}, {50, 1, 0}});
    AddFace(m, {q, q + 1, q + 2, q + 3});
    // The side from q to itself goes into the expected list as well, so CollectEdges must keep
    // such sides.
    AddFace(m, {q, q, q + 2});  // a corner named twice
    std::mt19937 rng(11);
    for (int i = 0; i < 80; ++i) {
        const int f = 1 + static_cast<int>(rng() % static_cast<unsigned>(m.faceTableSize()));
        if (m.chk_F(f)) m.del_F(f);
    }
    std::vector<Edge> expected;
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        const int c = r.cornerCount();
        for (int k = 0; k < c; ++k) expected.push_back(MakeEdge(r.corners[k], r.corners[(k + 1) % c]));
    }
    std::sort(expected.begin(), expected.end());
    // Sorting and then removing duplicates gives the order and uniqueness CollectEdges must
    // reproduce at every thread count.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    ThreadGuard guard;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        std::vector<Edge> edges;
        ASSERT_EQ(m.CollectEdges(edges, 0), 0);
        EXPECT_EQ(edges, expected) << threads << " threads";
    }
}
