// T-junction search and correction: cracks between differently meshed sides.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "repair/TJunction.h"

using testsupport::TotalArea;

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// Returns the id that cre_V writes for p, so Strip can fill its id table in one expression.
int NewVertex(PolySoup& m, Point3 p) {
    int id = 0;
    m.cre_V(p, id);
    return id;
}

// A flat grid of nx by ny cells on [x0,x1] x [y0,y1], facing +z, with vertices
// of its own (coincident points of other grids are not shared).
void Strip(PolySoup& m, double x0, double x1, int nx, double y0, double y1, int ny) {
    // Ids are stored row by row at j * (nx + 1) + i. For nx = 2 and ny = 100 that gives 3 * 101 =
    // 303 vertices.
    std::vector<int> id(static_cast<size_t>((nx + 1) * (ny + 1)));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            id[static_cast<size_t>(j * (nx + 1) + i)] =
                NewVertex(m, {x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny, 0.0});
    auto at = [&](int i, int j) { return id[static_cast<size_t>(j * (nx + 1) + i)]; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            // Each cell is cut along its diagonal from (i, j) to (i + 1, j + 1). Both triangles
            // run counter-clockwise seen from +z, which is what makes the grid face +z.
            AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
}

// True when no edge from CollectEdges is used by more than two faces. Border edges, which have one
// face, still pass.
bool AllEdgesManifold(const PolySoup& m) {
    std::vector<Edge> edges;
    m.CollectEdges(edges, 0);
    for (const Edge& e : edges)
        if (m.FacesOfEdge(e.first, e.second).size() > 2) return false;
    return true;
}

// Used only for the angles of the zig-zag loop in LargeLoopSearchMatchesPlainScan.
const double kPi = 3.14159265358979323846;

// A strip of three squares and a flap on its right end whose apex lies on the
// strip's top edge (t1, t2): one shell whose single loop touches itself.
struct FlapStrip {
    // t1, t2 and t3 are the top vertices at x = 1, 2 and 3, and apex is the flap's third corner.
    int t1, t2, t3, apex;
};
FlapStrip MakeFlapStrip(PolySoup& m) {
    // The offsets b0 + i and t0 + i assume that one AddPoints call hands out consecutive ids.
    const int b0 = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    const int t0 = AddPoints(m, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}});
    for (int i = 0; i < 3; ++i) {
        AddFace(m, {b0 + i, b0 + i + 1, t0 + i + 1});
        AddFace(m, {b0 + i, t0 + i + 1, t0 + i});
    }
    // The apex is 0.0004 above the top edge t1-t2, inside the 0.001 tolerance the tests use, so it
    // counts as lying on that edge.
    const int apex = AddPoints(m, {{1.5, 1.0004, 0}});
    // The flap hangs on the right end edge t3-b3. Its edge apex-t3 passes x = 2 at a y of about
    // 1.00027, so t2 also lies on it within 0.001.
    AddFace(m, {t0 + 3, b0 + 3, apex});
    return {t0 + 1, t0 + 2, t0 + 3, apex};
}

// Layer 0 is skipped. The result is true only when every layer from 1 up is not live, so a search
// that leaves an extra layer live fails the tests.
bool NoLiveLayers(const PolySoup& m) {
    for (int l = 1; l < m.layerCount(); ++l)
        if (m.isLiveLayer(l)) return false;
    return true;
}

// Each half-edge starts at h.vertex and ends at the vertex after it in h.face, so summing those
// distances gives the loop's length.
double LoopLength(const PolySoup& m, const HalfEdgeLoop& loop) {
    double len = 0.0;
    for (const HalfEdge& h : loop) {
        const int end = NextVertexOfFace(m.F(h.face), h.vertex);
        len += PointDistance(m.V(h.vertex).point(), m.V(end).point());
    }
    return len;
}

}  // namespace

TEST(TJunction, PointOnSegmentCases) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5.005, 0, 0}});
    const int b = a + 1, c = a + 2, d = a + 3;
    // Only PointOnSegment is used here, so the mesh has vertices but no faces.
    TJunction tj(m, 0.01, false, false);
    struct Case {
        Point3 p;
        Edge e;
        bool on;
        double t;
    };
    // Worked cases: (0.5, 0.005) is 0.005 off the line, so it is on with t = 0.5. (-0.008, 0.008)
    // is within 0.01 on each axis but sqrt(2) * 0.008 ≈ 0.0113 from a, so it is off. (1.004,
    // 0.003) is 0.005 from b and clamps to t = 1. c-d is only 0.005 long, and (5.012, 0) is 0.007
    // past d, giving t = 1.
    const Case cases[] = {
        {{0.5, 0.005, 0}, {a, b}, true, 0.5},
        {{0.25, 0, 0}, {a, b}, true, 0.25},
        {{0.5, 0.02, 0}, {a, b}, false, 0},     // farther from the line than the tolerance
        {{-0.005, 0, 0}, {a, b}, true, 0.0},    // just before the first end
        {{1.004, 0.003, 0}, {a, b}, true, 1.0}, // just past the second end
        {{-0.02, 0, 0}, {a, b}, false, 0},
        {{-0.008, 0.008, 0}, {a, b}, false, 0}, // near the line and the end, but too far from the end
        {{5.001, 0.004, 0}, {c, d}, true, 0.0}, // an edge shorter than the tolerance
        {{5.012, 0, 0}, {c, d}, true, 1.0},
        {{5.0025, 0.02, 0}, {c, d}, false, 0},
    };
    for (const Case& k : cases) {
        double t = -1.0;
        const bool on = tj.PointOnSegment(k.p, k.e, t);
        EXPECT_EQ(on, k.on) << k.p.x << "," << k.p.y;
        // t is compared only when both sides agree that the point is on; a disagreement has
        // already failed above.
        if (on && k.on) {
            EXPECT_DOUBLE_EQ(t, k.t) << k.p.x << "," << k.p.y;
        }
    }
    double t = 0.0;
    // Neither 999 nor 0 is one of the four vertices added here, so the call must fail even though
    // the point lies on a-b.
    EXPECT_FALSE(tj.PointOnSegment({0.5, 0, 0}, {a, 999}, t));
    EXPECT_FALSE(tj.PointOnSegment({0.5, 0, 0}, {0, b}, t));
}

TEST(TJunction, BoxesOverlapWhenTouching) {
    const AxisBox a = SegmentBox({0, 0, 0}, {1, 1, 1}, 0.0);
    const AxisBox b = SegmentBox({1, 1, 1}, {2, 2, 2}, 0.0);
    const AxisBox c = SegmentBox({1.5, 0, 0}, {2, 1, 1}, 0.5);   // grown to touch x = 1
    const AxisBox d = SegmentBox({1.5, 0, 0}, {2, 1, 1}, 0.25);  // stops at x = 1.25
    // Touching boxes count as overlapping: a ends at (1, 1, 1), exactly where b starts.
    EXPECT_TRUE(a.Overlaps(b));
    EXPECT_TRUE(b.Overlaps(a));
    EXPECT_TRUE(a.Overlaps(c));
    // d reaches down only to x = 1.25 while a ends at 1, so the 0.25 gap separates them in both
    // call orders.
    EXPECT_FALSE(a.Overlaps(d));
    EXPECT_FALSE(d.Overlaps(a));
    EXPECT_DOUBLE_EQ(d.v[0], 1.25);
    EXPECT_DOUBLE_EQ(d.v[5], 1.25);
}

TEST(TJunction, CrackClosesToOneOuterBorderAndKeepsArea) {
    // Two strips meet along x = 2, one with 100 cells along the seam, the
    // other with 150: every seam vertex lies on an edge of the other side.
    PolySoup m;
    // The two strips share no vertices, so before correction the seam is two separate borders.
    Strip(m, 0, 2, 2, 0, 1, 100);
    Strip(m, 2, 4, 3, 0, 1, 150);
    const double area = TotalArea(m);
    {
        HalfEdgeLoops loops;
        m.SearchOuterLoops(loops, 0);
        ASSERT_EQ(loops.size(), 2u);
    }
    TJunction* tj = nullptr;
    int found = -1;
    // On success DetectTJunction hands back a TJunction that the caller deletes. found counts 101
    // + 151, which is every seam vertex of both sides, the corners at y = 0 and y = 1 included.
    ASSERT_EQ(DetectTJunction(&tj, m, 1e-6, found), 0);
    ASSERT_NE(tj, nullptr);
    EXPECT_EQ(found, 101 + 151);
    // Detection alone must leave no layer above 0 live.
    EXPECT_TRUE(NoLiveLayers(m));
    int corrected = -1;
    EXPECT_EQ(tj->correctTJunction(&corrected), 0);
    delete tj;
    EXPECT_GT(corrected, 0);

    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 1u);
    // A single border runs around the 4 by 1 rectangle, so its length is 2 * (4 + 1) = 10.
    EXPECT_NEAR(LoopLength(m, loops[0]), 2 * (4 + 1), 1e-9);
    EXPECT_NEAR(TotalArea(m), area, 1e-9);
    EXPECT_TRUE(AllEdgesManifold(m));
    IdList shells;
    m.SplitToShells(shells);
    EXPECT_EQ(shells.size(), 1u);
    for (int l : shells) m.del_L(l);

    // Nothing is left to find.
    EXPECT_EQ(DetectTJunction(nullptr, m, 1e-6, found), 0);
    EXPECT_EQ(found, 0);
}

TEST(TJunction, SameHitsForAnyThreadCount) {
    std::vector<EdgeHits> results[2];
    // The thread count is global OpenMP state, so it is saved here and restored after both runs.
    const int saved = omp_get_max_threads();
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 8);
        PolySoup m;
        Strip(m, 0, 2, 2, 0, 1, 40);
        Strip(m, 2, 4, 3, 0, 1, 60);
        TJunction tj(m, 1e-6, false, false);
        ASSERT_EQ(tj.identifyTJunction(), 0);
        // edgeHits is compared element by element, so its order, and not only its contents, must
        // not depend on how the search was split across threads.
        results[run] = tj.edgeHits;
    }
    omp_set_num_threads(saved);
    ASSERT_EQ(results[0].size(), results[1].size());
    ASSERT_FALSE(results[0].empty());
    for (size_t i = 0; i < results[0].size(); ++i) {
        EXPECT_EQ(results[0][i].edge, results[1][i].edge);
        EXPECT_EQ(results[0][i].hits, results[1][i].hits);
    }
}

TEST(TJunction, NothingToFindOnClosedOrEmptyMesh) {
    // Run 0 uses an empty mesh and run 1 a closed cube.
    for (int closed = 0; closed < 2; ++closed) {
        PolySoup m;
        if (closed) testsupport::MakeCube(m);
        const int faces = m.liveFaceCount();
        TJunction* tj = nullptr;
        int found = -1;
        ASSERT_EQ(DetectTJunction(&tj, m, 0.1, found), 0);
        ASSERT_NE(tj, nullptr);
        EXPECT_EQ(found, 0);
        int corrected = -1;
        EXPECT_EQ(tj->correctTJunction(&corrected), 0);
        EXPECT_EQ(corrected, 0);
        delete tj;
        EXPECT_EQ(m.liveFaceCount(), faces);
        EXPECT_TRUE(NoLiveLayers(m));
    }
}

TEST(TJunction, CornerOnEdgeSplitsIt) {
    // One triangle's corner v touches the middle of another shell's edge (a, b).
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {2, 0, 0}, {1, 2, 0}});
    AddFace(m, {a, a + 1, a + 2});
    // v is 0.0005 below the midpoint (1, 0) of a-(a+1), within the 0.001 tolerance. Its triangle
    // shares no vertex with the upper one.
    const int v = AddPoints(m, {{1, -0.0005, 0}, {0.8, -1, 0}, {1.2, -1, 0}});
    AddFace(m, {v, v + 1, v + 2});
    TJunction* tj = nullptr;
    int found = 0;
    ASSERT_EQ(DetectTJunction(&tj, m, 0.001, found), 0);
    EXPECT_EQ(found, 1);
    ASSERT_EQ(tj->junctionVertices, IdList{v});
    ASSERT_EQ(tj->edgeHits.size(), 1u);
    EXPECT_EQ(tj->edgeHits[0].edge, Edge(a, a + 1));
    int corrected = 0;
    EXPECT_EQ(tj->correctTJunction(&corrected), 0);
    delete tj;
    EXPECT_EQ(corrected, 1);
    // The upper triangle is replaced by two triangles split at v, and the lower one remains,
    // giving 3 faces. The edge a-(a+1) is then no longer used.
    EXPECT_EQ(m.liveFaceCount(), 3);
    EXPECT_TRUE(m.FacesOfEdge(a, a + 1).empty());
    EXPECT_EQ(m.FacesOfEdge(a, v).size(), 1u);
    EXPECT_EQ(m.FacesOfEdge(v, a + 1).size(), 1u);
}

TEST(TJunction, TwoVerticesOnOneEdgeAreInsertedInOrder) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {4, 0, 0}, {2, 3, 0}});
    AddFace(m, {a, a + 1, a + 2});
    // Vertices at t = 0.5 and t = 0.25, listed in that order.
    const int v = AddPoints(m, {{2, 0, 0}, {1, 0, 0}});
    const int w = AddPoints(m, {{1.5, -1, 0}});
    // The lower triangle uses the edge (v+1, v), which lies along a-(a+1) between t = 0.25 and t =
    // 0.5.
    AddFace(m, {v + 1, w, v});
    int corrected = 0;
    TJunction tj(m, 1e-6, false, false);
    ASSERT_EQ(tj.identifyTJunction(), 0);
    ASSERT_EQ(tj.edgeHits.size(), 1u);
    ASSERT_EQ(tj.edgeHits[0].hits.size(), 2u);
    // Hits are keyed by t, so the first hit is 0.25 even though v, at 0.5, was added first.
    EXPECT_DOUBLE_EQ(tj.edgeHits[0].hits.begin()->first, 0.25);
    EXPECT_EQ(tj.correctTJunction(&corrected), 0);
    EXPECT_EQ(corrected, 2);
    // The upper triangle becomes three, split at 0.25 and 0.5, and the lower one remains, giving 4
    // faces.
    EXPECT_EQ(m.liveFaceCount(), 4);
    EXPECT_EQ(m.FacesOfEdge(a, v + 1).size(), 1u);
    EXPECT_EQ(m.FacesOfEdge(v + 1, v).size(), 2u);  // now shared with the lower triangle
    EXPECT_EQ(m.FacesOfEdge(v, a + 1).size(), 1u);
}

TEST(TJunction, EndHitsMergeUnlessInteriorOnly) {
    // The corner w of a lower triangle sits just past the end b of the edge (a, b).
    for (int interior = 0; interior < 2; ++interior) {
        PolySoup m;
        const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}});
        const int b = a + 1;
        AddFace(m, {a, b, a + 2});
        // w is 0.0005 past b at x = 1, inside the 0.001 tolerance, so its parameter clamps to t =
        // 1.
        const int w = AddPoints(m, {{1.0005, 0, 0}, {1.5, -1, 0}, {0.6, -1, 0}});
        AddFace(m, {w, w + 2, w + 1});
        TJunction tj(m, 0.001, true, interior != 0);
        // Only the edge (a, b) and the candidate w are searched, not the whole mesh.
        ASSERT_EQ(tj.IdentifyTJonAloop({MakeEdge(a, b)}, {w}), 0);
        if (interior) {
            // With the fourth constructor argument set, a hit that clamps to an end of the edge is
            // not recorded.
            EXPECT_TRUE(tj.junctionVertices.empty());
            continue;
        }
        ASSERT_EQ(tj.junctionVertices, IdList{w});
        // An end hit is stored with t exactly 1.0, so plain equality is used rather than a
        // tolerance.
        EXPECT_EQ(tj.edgeHits[0].hits.begin()->first, 1.0);
        int corrected = 0;
        EXPECT_EQ(tj.correctTJunction(&corrected), 0);
        EXPECT_EQ(corrected, 1);
        // w was merged into b: the lower triangle now uses b, and w keeps no face.
        EXPECT_TRUE(m.V(w).faces.empty());
        // w is not deleted: chk_V still accepts it, but it no longer has any faces.
        EXPECT_TRUE(m.chk_V(w));
        EXPECT_EQ(m.V(b).faces.size(), 2u);
        EXPECT_EQ(m.liveFaceCount(), 2);
    }
}

TEST(TJunction, OwnLoopOnlyFoundByLoopSearch) {
    PolySoup m;
    const FlapStrip fs = MakeFlapStrip(m);
    int found = -1;
    // The flap is part of the same shell as the strip, and the whole-mesh search reports nothing
    // here.
    ASSERT_EQ(DetectTJunction(nullptr, m, 0.001, found), 0);
    EXPECT_EQ(found, 0);

    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 1u);
    const int before = m.liveFaceCount();
    int corrected = -1;
    // Searching the border loop itself finds the two places where the loop touches itself.
    ASSERT_EQ(RemoveTJunctionOnLoop(m, 0.001, loops[0], false, &corrected), 0);
    // The apex splits the top edge, and the top corner t2 the flap's edge along it.
    EXPECT_EQ(corrected, 2);
    // Each of the two splits adds one face.
    EXPECT_EQ(m.liveFaceCount(), before + 2);
    EXPECT_TRUE(m.FacesOfEdge(fs.t1, fs.t2).empty());
    EXPECT_EQ(m.FacesOfEdge(fs.apex, fs.t2).size(), 2u);
    EXPECT_EQ(m.FacesOfEdge(fs.t2, fs.t3).size(), 2u);
    EXPECT_TRUE(AllEdgesManifold(m));
}

TEST(TJunction, TriangleHoldingInsertedVertexIsDeletedFirst) {
    // v at (1, 0) is the midpoint of a-b and a corner of the flat triangle lying on that edge.
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {1, 0, 0}});
    const int b = a + 1, x = a + 2, v = a + 3;
    AddFace(m, {a, b, x});
    const int flat = AddFace(m, {b, a, v});  // collinear, on the same edge
    TJunction tj(m, 1e-6, true, true);
    ASSERT_EQ(tj.IdentifyTJonAloop({MakeEdge(a, b)}, {v}), 0);
    int corrected = 0;
    ASSERT_EQ(tj.correctTJunction(&corrected), 0);
    // There is one split. The zero-area triangle (b, a, v) is gone and (a, b, x) is split at v
    // into two, which leaves 2 faces with a total area of 1 (base 2, height 1).
    EXPECT_EQ(corrected, 1);
    (void)flat;
    EXPECT_TRUE(m.FacesOfEdge(a, b).empty());
    EXPECT_EQ(m.liveFaceCount(), 2);
    EXPECT_NEAR(TotalArea(m), 1.0, 1e-12);
    EXPECT_EQ(m.FacesOfEdge(a, v).size(), 1u);
    EXPECT_EQ(m.FacesOfEdge(v, b).size(), 1u);
}

TEST(TJunction, CorrectionBeforeSearchIsRefused) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    TJunction tj(m, 0.1, false, false);
    int corrected = 7;
    // Correcting before any identify call returns -1 and leaves both the output count and the mesh
    // as they were.
    EXPECT_EQ(tj.correctTJunction(&corrected), -1);
    EXPECT_EQ(corrected, 7);
    EXPECT_EQ(m.liveFaceCount(), 4);
}

TEST(TJunction, StaleAndInvalidLoopsAreSafe) {
    PolySoup m;
    testsupport::MakeGrid(m, 3, 3);
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 1u);
    // The loop is copied while valid. The edits below make it refer to a deleted face and a moved
    // corner, and the two appends add half-edges with face ids -4 and 1 << 30.
    HalfEdgeLoop stale = loops[0];
    // Delete one border face and move a corner of another away from its vertex.
    m.del_F(stale[0].face);
    const HalfEdge moved = stale[3];
    const int other = AddPoints(m, {{9, 9, 9}});
    m.ReplaceVertexOfFace(moved.face, moved.vertex, other);
    stale.push_back({-4, 1});
    stale.push_back({1 << 30, 1});
    int corrected = -1;
    // Each entry point must skip what it cannot use and return 0 with nothing corrected.
    EXPECT_EQ(RemoveTJunctionOnLoop(m, 0.01, stale, false, &corrected), 0);
    EXPECT_EQ(corrected, 0);
    EXPECT_EQ(RemoveTJunctionOnEdge(m, 0.01, stale, &corrected), 0);
    // A vertex loop with -3 and 1 << 30 mixed among real ids, and an empty loop, must be handled
    // the same way.
    const VertexLoop junk = {0, -3, 1, 1 << 30, 2, 3};
    EXPECT_EQ(RemoveTJunctionOnVertexLoop(m, 0.01, junk, &corrected), 0);
    EXPECT_EQ(RemoveTJunctionOnVertexLoop(m, 0.01, VertexLoop{}, &corrected), 0);
    EXPECT_EQ(corrected, 0);
}

TEST(TJunction, LargeLoopSearchMatchesPlainScan) {
    // A zig-zag loop of many vertices: the indexed search must record the
    // same hits as testing every vertex against every edge.
    PolySoup m;
    VertexLoop loop;
    for (int i = 0; i < 400; ++i) {
        const double ang = 2.0 * kPi * i / 400.0;
        // Every seventh point sits on the unit circle and the others up to 0.0008 farther out,
        // with z up to 0.0004, so some points lie close to edges of the loop.
        const double r = (i % 7 == 0) ? 1.0 : 1.0 + 0.0004 * (i % 3);
        loop.push_back(AddPoints(m, {{r * std::cos(ang), r * std::sin(ang), 0.0001 * (i % 5)}}));
    }
    // The edges are about 2π/400 ≈ 0.0157 long. At 0.05, points a few steps away fall within the
    // grown boxes, while at the smaller tolerances there may be few hits or none.
    for (double tol : {0.0005, 0.002, 0.05}) {
        TJunction tj(m, tol, true, false);
        ASSERT_EQ(tj.identifyTJunction(loop), 0);
        std::map<Edge, std::multimap<double, int>> plain;
        for (size_t k = 0; k < loop.size(); ++k) {
            const Edge e = MakeEdge(loop[k], loop[(k + 1) % loop.size()]);
            const AxisBox box = SegmentBox(m.V(e.first).point(), m.V(e.second).point(), tol);
            std::multimap<double, int> hits;
            for (int v : loop) {
                double t = 0.0;
                // The reference scan skips the edge's own ends and tests only the vertices inside
                // the edge's box grown by tol.
                if (v == e.first || v == e.second || !box.Contains(m.V(v).point())) continue;
                if (tj.PointOnSegment(m.V(v).point(), e, t)) hits.emplace(t, v);
            }
            // Only the first hit list for an edge is kept. std::map orders the reference by Edge,
            // so edgeHits must come out sorted by edge as well.
            if (!hits.empty() && !plain.count(e)) plain[e] = hits;
        }
        if (tol > 0.01) {
            ASSERT_FALSE(plain.empty());
        }
        ASSERT_EQ(tj.edgeHits.size(), plain.size()) << tol;
        size_t i = 0;
        for (const auto& p : plain) {
            EXPECT_EQ(tj.edgeHits[i].edge, p.first);
            EXPECT_EQ(tj.edgeHits[i].hits, p.second);
            ++i;
        }
    }
}

TEST(TJunction, OutOfMemoryLeavesNoObjectAndNoLayers) {
    bool succeeded = false;
    // n is the number of allocations allowed before failure: every value up to 200, then steps of
    // 37. The loop stops at the first run in which detection and correction both succeed.
    for (long n = 0; n < 5000 && !succeeded; n += (n < 200 ? 1 : 37)) {
        PolySoup m;
        Strip(m, 0, 2, 2, 0, 1, 10);
        Strip(m, 2, 4, 2, 0, 1, 15);
        // stray is built before failure is armed. Pointing tj at it shows whether DetectTJunction
        // writes the pointer in every outcome.
        TJunction stray(m, 0.0, false, false);
        TJunction* tj = &stray;  // must be overwritten either way
        int found = -1;
        int st = 0;
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(n);
            st = DetectTJunction(&tj, m, 1e-6, found);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // -10 is the status for a failed allocation; any other status is an error.
        ASSERT_TRUE(st == 0 || st == -10) << st;
        EXPECT_TRUE(NoLiveLayers(m)) << n;
        // On failure no object is handed back, and a message goes to stderr.
        if (st == -10) {
            EXPECT_EQ(tj, nullptr);
            EXPECT_FALSE(err.empty());
            continue;
        }
        ASSERT_NE(tj, nullptr);
        ASSERT_NE(tj, &stray);
        // The seam vertices are 10 + 1 on the left strip and 15 + 1 on the right.
        EXPECT_EQ(found, 11 + 16) << n;
        int corrected = 0;
        testing::internal::CaptureStderr();
        {
            // The correction gets a quarter of the detection's allowance, so for some values of n
            // it also fails partway.
            testsupport::ScopedAllocFailure fail(n / 4);
            st = tj->correctTJunction(&corrected);
        }
        // Messages from a failed correction are captured and dropped.
        testing::internal::GetCapturedStderr();
        delete tj;
        ASSERT_TRUE(st == 0 || st == -10) << st;
        succeeded = st == 0;
        if (succeeded) {
            HalfEdgeLoops loops;
            m.SearchOuterLoops(loops, 0);
            // The two strips must have a single border only after a full correction.
            EXPECT_EQ(loops.size(), 1u) << n;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(TJunction, OutOfMemoryInLoopRemovalIsReported) {
    bool succeeded = false;
    // Every n from 0 is tried until the loop removal runs without a failed allocation.
    for (long n = 0; n < 3000 && !succeeded; ++n) {
        PolySoup m;
        MakeFlapStrip(m);
        HalfEdgeLoops loops;
        m.SearchOuterLoops(loops, 0);
        ASSERT_EQ(loops.size(), 1u);
        const int before = m.liveFaceCount();
        int corrected = -1;
        int st = 0;
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(n);
            st = RemoveTJunctionOnLoop(m, 0.001, loops[0], false, &corrected);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(st == 0 || st == -10) << st;
        if (st == -10) {
            EXPECT_FALSE(err.empty());
            // A failed removal leaves corrected as it was.
            EXPECT_EQ(corrected, -1);
        } else {
            succeeded = true;
            EXPECT_EQ(corrected, 2);
            EXPECT_EQ(m.liveFaceCount(), before + 2);
        }
    }
    EXPECT_TRUE(succeeded);
}
