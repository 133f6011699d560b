// Small faces, edges and shells: counting and removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "repair/SmallParts.h"

using testsupport::TotalArea;

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

bool NoLiveLayers(const PolySoup& m) {
    for (int l = 1; l < m.layerCount(); ++l)
        if (m.isLiveLayer(l)) return false;
    return true;
}

bool NoFaceRepeatsCorner(const PolySoup& m) {
    for (int f = 0; m.next_F(f) == 0;) {
        const int* c = m.F(f).corners;
        if (m.F(f).isTriangle()) {
            if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) return false;
        } else if (c[0] == c[1] || c[1] == c[2] || c[2] == c[3] || c[3] == c[0] || c[0] == c[2] || c[1] == c[3]) {
            return false;
        }
    }
    return true;
}

// A lone triangle far from everything else.
void LoneTriangle(PolySoup& m, double x) {
    const int a = AddPoints(m, {{x, 0, 50}, {x + 1, 0, 50}, {x, 1, 50}});
    AddFace(m, {a, a + 1, a + 2});
}

// The corner-id fixture: a triangle (a, a, b), a four-corner face with equal
// opposite corners, one with equal neighbouring corners, and a sound triangle.
struct Degenerates {
    int tri, quadOpposite, quadNeighbour, sound;
};
Degenerates MakeDegenerates(PolySoup& m) {
    const int p = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {5, 0, 0}, {6, 0, 0}, {5, 1, 0}});
    Degenerates d{};
    d.tri = AddFace(m, {p, p, p + 1});
    d.quadOpposite = AddFace(m, {p, p + 1, p, p + 3});
    d.quadNeighbour = AddFace(m, {p + 1, p + 1, p + 2, p + 3});
    d.sound = AddFace(m, {p + 4, p + 5, p + 6});
    return d;
}

}  // namespace

TEST(SmallParts, DegenerateFaceTable) {
    {
        PolySoup m;
        const Degenerates d = MakeDegenerates(m);
        int count = -1;
        ASSERT_EQ(CountSmallFace(m, 1e-6, count), 0);
        // The neighbour-equal face is flat by its first three corners; the sound triangle is not small.
        EXPECT_EQ(count, 3);
        EXPECT_EQ(m.liveFaceCount(), 4);
        (void)d;
    }
    {
        PolySoup m;
        const Degenerates d = MakeDegenerates(m);
        int count = -1;
        ASSERT_EQ(RemoveSmallFace(m, 1e-6, &count), 0);
        EXPECT_FALSE(m.chk_F(d.tri));
        EXPECT_FALSE(m.chk_F(d.quadOpposite));
        EXPECT_TRUE(m.chk_F(d.sound));
        EXPECT_TRUE(m.chk_F(d.quadNeighbour));  // four corners: left to the edge removal
        EXPECT_EQ(count, 2);
    }
    {
        PolySoup m;
        const Degenerates d = MakeDegenerates(m);
        const int p = m.F(d.sound).corners[0] - 4;
        int count = -1;
        ASSERT_EQ(RemoveSmallEdge(m, 1e-6, &count), 0);
        EXPECT_EQ(count, 1);
        EXPECT_FALSE(m.chk_F(d.tri));
        EXPECT_TRUE(m.chk_F(d.quadOpposite));  // not this function's case
        ASSERT_TRUE(m.chk_F(d.quadNeighbour));
        const PolyFace& q = m.F(d.quadNeighbour);
        EXPECT_TRUE(q.isTriangle());
        EXPECT_EQ(q.corners[0], p + 1);
        EXPECT_EQ(q.corners[1], p + 2);
        EXPECT_EQ(q.corners[2], p + 3);
    }
}

TEST(SmallParts, NeighbourEqualCornersBecomeTriangleInPlace) {
    struct Case {
        std::vector<int> slots;  // offsets of the four corners
        std::vector<int> expect; // the triangle made of them
    };
    const Case cases[] = {
        {{0, 0, 1, 2}, {0, 1, 2}},
        {{0, 1, 1, 2}, {0, 1, 2}},
        {{0, 1, 2, 0}, {0, 1, 2}},
    };
    for (const Case& k : cases) {
        PolySoup m;
        const int p = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        IdList ids;
        for (int s : k.slots) ids.push_back(p + s);
        int f = 0;
        ASSERT_EQ(m.add_F(f, 0, ids), 0);
        int count = -1;
        ASSERT_EQ(RemoveSmallEdge(m, 1e-6, &count), 0);
        EXPECT_EQ(count, 0);
        ASSERT_TRUE(m.chk_F(f));
        const PolyFace& r = m.F(f);
        EXPECT_TRUE(r.isTriangle());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(r.corners[i], p + k.expect[static_cast<size_t>(i)]);
    }
}

TEST(SmallParts, NothingSmallChangesNothing) {
    PolySoup m;
    testsupport::MakeCube(m);
    int count = -1;
    EXPECT_EQ(CountSmallFace(m, 0.01, count), 0);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(RemoveSmallEdge(m, 0.01, &count), 0);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(RemoveSmallFace(m, 0.01, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.liveFaceCount(), 12);
    EXPECT_NEAR(TotalArea(m), 6.0, 1e-12);
    EXPECT_EQ(RemoveSmallFace(m, 0.01, nullptr), 0);
    EXPECT_EQ(RemoveSmallEdge(m, 0.01, nullptr), 0);
}

TEST(SmallParts, CountSmallFaceCountsEachFaceOnce) {
    PolySoup m;
    // A sliver that is also on a short edge, and a triangle (a, a, b) on that edge's vertex.
    const int p = AddPoints(m, {{0, 0, 0}, {0.001, 0, 0}, {0.5, 1, 0}, {3, 0, 0}, {4, 0, 0}, {3, 1, 0}});
    AddFace(m, {p, p + 1, p + 2});
    AddFace(m, {p + 1, p + 1, p + 2});
    AddFace(m, {p + 3, p + 4, p + 5});
    int count = -1;
    ASSERT_EQ(CountSmallFace(m, 0.01, count), 0);
    EXPECT_EQ(count, 2);
}

TEST(SmallParts, CountSmallFaceIgnoresFacesThatOnlyTouchARepeatedCorner) {
    // The face (a, b, b, c) has the zero-length edge (b, b); the sound
    // triangles around b are not small because of it.
    PolySoup m;
    const int p = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}});
    AddFace(m, {p, p + 1, p + 1, p + 3});
    AddFace(m, {p + 1, p + 4, p + 5});
    AddFace(m, {p + 1, p + 5, p + 2});
    int count = -1;
    ASSERT_EQ(CountSmallFace(m, 0.01, count), 0);
    EXPECT_EQ(count, 1);
}

TEST(SmallParts, RemoveSmallEdgeKeepsTheEndWithTheLongerSpoke) {
    // L carries a 1.0 spoke, S a 0.5 spoke, 0.001 apart; either may have the smaller id.
    for (int sFirst = 0; sFirst < 2; ++sFirst) {
        PolySoup m;
        int L = 0, S = 0;
        if (sFirst) {
            S = AddPoints(m, {{0.001, 0, 0}});
            L = AddPoints(m, {{0, 0, 0}});
        } else {
            L = AddPoints(m, {{0, 0, 0}});
            S = AddPoints(m, {{0.001, 0, 0}});
        }
        const int c = AddPoints(m, {{0.0005, 0.3, 0}, {-1, 0, 0}, {0.501, 0, 0}});
        const int d = c + 1, e = c + 2;
        AddFace(m, {L, S, c});
        AddFace(m, {L, c, d});
        AddFace(m, {S, e, c});
        const double area = TotalArea(m);
        int count = -1;
        ASSERT_EQ(RemoveSmallEdge(m, 0.01, &count), 0);
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(m.chk_V(L));
        EXPECT_FALSE(m.chk_V(S));
        EXPECT_DOUBLE_EQ(m.V(L).point().x, 0.0);
        EXPECT_EQ(m.liveFaceCount(), 2);
        EXPECT_NEAR(TotalArea(m), area, 1e-3);
    }
}

TEST(SmallParts, RemoveSmallEdgeNeverWeldsVerticesWithoutASharedFace) {
    // A tiny triangle (a, b, c) whose corners each hang on a large triangle.
    // Collapsing (a, b) deletes the only face of (a, c): a and c must not be welded.
    PolySoup m;
    const int p = AddPoints(m, {{0, 0, 0}, {0.002, 0, 0}, {0.0005, 0.003, 0},
                                {-1, -0.5, 0}, {-1, 0.5, 0},       // a's triangle
                                {0.5, -0.3, 0}, {0.4, 0.1, 0},     // b's triangle
                                {0.3, 0.6, 0}, {-0.3, 0.6, 0}});   // c's triangle
    const int a = p, b = p + 1, c = p + 2;
    AddFace(m, {a, b, c});
    AddFace(m, {a, p + 4, p + 3});
    AddFace(m, {b, p + 5, p + 6});
    const int cFace = AddFace(m, {c, p + 7, p + 8});
    int count = -1;
    ASSERT_EQ(RemoveSmallEdge(m, 0.01, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(m.chk_V(a));
    EXPECT_FALSE(m.chk_V(b));
    EXPECT_TRUE(m.chk_V(c));
    EXPECT_EQ(m.V(c).faces, IdList{cFace});
    EXPECT_EQ(m.F(cFace).corners[0], c);
}

TEST(SmallParts, RemoveSmallFaceCollapsesANeedle) {
    // Lengths about 1.0, 0.98 and 0.02: the short edge goes into the corner
    // opposite the middle edge.
    PolySoup m;
    const int p = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0.98, 0.001, 0}, {0.5, 1, 0}});
    const int needle = AddFace(m, {p, p + 1, p + 2});
    const int above = AddFace(m, {p, p + 2, p + 3});
    int count = -1;
    ASSERT_EQ(RemoveSmallFace(m, 0.01, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(m.chk_F(needle));
    EXPECT_FALSE(m.chk_V(p + 2));
    ASSERT_TRUE(m.chk_F(above));
    EXPECT_EQ(m.F(above).corners[1], p + 1);
}

namespace {

// A cap R = (F, G, E) with E just above the middle of (F, G), and two
// triangles above it through T. `below` picks what lies under (F, G).
struct Cap {
    int F, G, E, T, K, R, N;
};
Cap MakeCap(PolySoup& m, double apex, bool below, Point3 k = {0.5, -1, 0}, int belowLayer = 0) {
    Cap c{};
    c.F = AddPoints(m, {{0, 0, 0}});
    c.G = AddPoints(m, {{1, 0, 0}});
    c.E = AddPoints(m, {{0.5, apex, 0}});
    c.T = AddPoints(m, {{0.5, 1, 0}});
    c.R = AddFace(m, {c.F, c.G, c.E});
    AddFace(m, {c.F, c.E, c.T});
    AddFace(m, {c.E, c.G, c.T});
    if (below) {
        c.K = AddPoints(m, {k});
        c.N = AddFace(m, {c.G, c.F, c.K}, belowLayer);
    }
    return c;
}

}  // namespace

TEST(SmallParts, RemoveSmallFaceCapCases) {
    struct Case {
        const char* name;
        bool below;
        Point3 k;
        int faces;  // live faces afterwards
        int count;
    };
    const Case cases[] = {
        // On the border: the cap is deleted.
        {"border", false, {}, 2, 1},
        // A sound neighbour below: the long edge is flipped.
        {"flip", true, {0.5, -1, 0}, 4, 1},
        // F lies on the line through K and E: the apex collapses onto F.
        {"collapse", true, {-5, -0.08, 0}, 2, 2},
    };
    for (const Case& k : cases) {
        PolySoup m;
        const Cap c = MakeCap(m, 0.008, k.below, k.k);
        const double area = TotalArea(m);
        int count = -1;
        ASSERT_EQ(RemoveSmallFace(m, 0.01, &count), 0) << k.name;
        EXPECT_EQ(count, k.count) << k.name;
        EXPECT_EQ(m.liveFaceCount(), k.faces) << k.name;
        EXPECT_TRUE(NoFaceRepeatsCorner(m)) << k.name;
        if (std::string(k.name) == "flip") {
            EXPECT_TRUE(m.FacesOfEdge(c.F, c.G).empty());
            EXPECT_EQ(m.FacesOfEdge(c.E, c.K).size(), 2u);
            EXPECT_NEAR(TotalArea(m), area, 1e-12);  // a flat flip keeps the area
        }
        if (std::string(k.name) == "collapse") {
            EXPECT_FALSE(m.chk_V(c.E));
            EXPECT_TRUE(m.chk_V(c.F));
            EXPECT_EQ(m.FacesOfEdge(c.F, c.G).size(), 2u);
        }
    }
}

TEST(SmallParts, RemoveSmallFaceCountsOnlyFlipsThatHappened) {
    // The neighbour lies in another layer, so the flip is refused every time.
    PolySoup m;
    const int layer = m.add_L("other");
    const Cap c = MakeCap(m, 0.008, true, {0.5, -1, 0}, layer);
    int count = -1;
    ASSERT_EQ(RemoveSmallFace(m, 0.01, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.liveFaceCount(), 4);
    EXPECT_EQ(m.FacesOfEdge(c.F, c.G).size(), 2u);
}

TEST(SmallParts, RemoveSmallFaceDoubleSliverWeldsWithoutRepeatedCorners) {
    // R above (F, G) and N below it are both slivers; T and B close the diamond.
    // An extra face joins the two apexes E and K: welding K into E would give
    // it a repeated corner, so it is deleted instead.
    for (int extra = 0; extra < 2; ++extra) {
        PolySoup m;
        const Cap c = MakeCap(m, 0.001, true, {0.5, -0.001, 0});
        const int B = AddPoints(m, {{0.5, -1, 0}});
        AddFace(m, {c.G, c.K, B});
        AddFace(m, {c.K, c.F, B});
        if (extra) {
            const int Z = AddPoints(m, {{0.5, 0, 1}});
            AddFace(m, {c.E, c.K, Z});
        }
        int count = -1;
        ASSERT_EQ(RemoveSmallFace(m, 0.01, &count), 0);
        EXPECT_EQ(count, 2 + extra);
        EXPECT_EQ(m.liveFaceCount(), 4);
        EXPECT_TRUE(NoFaceRepeatsCorner(m));
        EXPECT_TRUE(m.FacesOfEdge(c.F, c.G).empty());
        // The diamond is one sheet with one border of four edges around a single apex.
        HalfEdgeLoops loops;
        ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
        ASSERT_EQ(loops.size(), 1u);
        EXPECT_EQ(loops[0].size(), 4u);
        const int apex = m.V(c.E).faces.empty() ? c.K : c.E;
        EXPECT_EQ(m.V(apex).faces.size(), 4u);
    }
}

TEST(SmallParts, ShellFunctions) {
    // One cube of 12 faces and three lone triangles.
    auto build = [](PolySoup& m, bool cube) {
        if (cube) testsupport::MakeCube(m);
        for (int i = 0; i < 3; ++i) LoneTriangle(m, 10.0 * (i + 1));
    };
    {
        PolySoup m;
        build(m, true);
        int count = -1;
        EXPECT_EQ(CountSmallShell(m, 1, count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(m.liveFaceCount(), 15);
        EXPECT_EQ(RemoveSmallShell(m, 1, count), 0);
        EXPECT_EQ(count, 3);
        EXPECT_EQ(m.liveFaceCount(), 12);
        EXPECT_TRUE(NoLiveLayers(m));
    }
    {
        PolySoup m;
        build(m, false);
        int count = -1;
        EXPECT_EQ(RemoveSmallShell(m, 1, count), 1);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(m.liveFaceCount(), 3);
        EXPECT_TRUE(NoLiveLayers(m));
    }
}

TEST(SmallParts, LeaveLargeShellKeepsTheLargest) {
    struct Case {
        int keep;
        int removed;
        int faces;
    };
    const Case cases[] = {{1, 2, 100}, {2, 1, 150}, {3, 0, 200}, {5, 0, 200}};
    for (const Case& k : cases) {
        PolySoup m;
        // Shells of 50, 100 and 50 faces, the large one in the middle of the id order.
        testsupport::MakeGrid(m, 5, 5);
        auto grid = [&](int nx, int ny, double ox) {
            std::vector<int> id;
            for (int j = 0; j <= ny; ++j)
                for (int i = 0; i <= nx; ++i) {
                    int v = 0;
                    m.add_V({ox + i, static_cast<double>(j), 0.0}, 0.0, v);
                    id.push_back(v);
                }
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    const int q = j * (nx + 1) + i;
                    AddFace(m, {id[q], id[q + 1], id[q + nx + 2]});
                    AddFace(m, {id[q], id[q + nx + 2], id[q + nx + 1]});
                }
        };
        grid(10, 5, 100.0);
        grid(5, 5, 200.0);
        int count = -1;
        ASSERT_EQ(LeaveLargeShell(m, k.keep, count), 0);
        EXPECT_EQ(count, k.removed) << k.keep;
        EXPECT_EQ(m.liveFaceCount(), k.faces) << k.keep;
        EXPECT_TRUE(NoLiveLayers(m));
    }
}

TEST(SmallParts, OutOfMemoryIsReportedAndLeavesNoLayers) {
    // Each run either fails with -10 and a line on standard error, or gives
    // exactly the result of a run without the failure.
    using Fn = int (*)(PolySoup&, int&);
    struct Case {
        const char* name;
        Fn run;
    };
    const Case cases[] = {
        {"CountSmallFace", [](PolySoup& m, int& c) { return CountSmallFace(m, 0.01, c); }},
        {"RemoveSmallEdge", [](PolySoup& m, int& c) { c = -7; return RemoveSmallEdge(m, 0.01, &c); }},
        {"RemoveSmallFace", [](PolySoup& m, int& c) { c = -7; return RemoveSmallFace(m, 0.01, &c); }},
        {"CountSmallShell", [](PolySoup& m, int& c) { return CountSmallShell(m, 1, c); }},
        {"RemoveSmallShell", [](PolySoup& m, int& c) { return RemoveSmallShell(m, 1, c); }},
        {"LeaveLargeShell", [](PolySoup& m, int& c) { return LeaveLargeShell(m, 1, c); }},
    };
    auto build = [](PolySoup& m) {
        testsupport::MakeCube(m);
        LoneTriangle(m, 10.0);
        MakeCap(m, 0.001, true, {0.5, -0.001, 0});
        const int p = AddPoints(m, {{20, 0, 0}, {20.001, 0, 0}, {20.5, 1, 0}});
        AddFace(m, {p, p + 1, p + 2});
        AddFace(m, {p, p, p + 2});
    };
    for (const Case& k : cases) {
        PolySoup ref;
        build(ref);
        int refCount = 0;
        const int refStatus = k.run(ref, refCount);
        ASSERT_GE(refStatus, 0) << k.name;
        bool succeeded = false;
        for (long n = 0; n < 4000 && !succeeded; n += (n < 300 ? 1 : 13)) {
            PolySoup m;
            build(m);
            int count = 0;
            int st = 0;
            testing::internal::CaptureStderr();
            {
                testsupport::ScopedAllocFailure fail(n);
                st = k.run(m, count);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_TRUE(NoLiveLayers(m)) << k.name << " at " << n;
            if (st == -10) {
                EXPECT_FALSE(err.empty()) << k.name;
                continue;
            }
            succeeded = true;
            EXPECT_EQ(st, refStatus) << k.name << " at " << n;
            EXPECT_EQ(count, refCount) << k.name << " at " << n;
            EXPECT_EQ(m.liveFaceCount(), ref.liveFaceCount()) << k.name << " at " << n;
        }
        EXPECT_TRUE(succeeded) << k.name;
    }
}
