// Non-manifold edges and vertices: identification, cutting, splitting of
// inconsistent edges, pinching and snapping of coincident border edges.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "repair/NonManifolds.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

int NewVertex(PolySoup& m, Point3 p) {
    int id = 0;
    m.cre_V(p, id);
    return id;
}

int VerticesWithFaces(const PolySoup& m) {
    int n = 0;
    for (int v = 0; m.next_V(v) == 0;)
        if (!m.V(v).faces.empty()) ++n;
    return n;
}

bool NoLiveLayers(const PolySoup& m) {
    for (int l = 1; l < m.layerCount(); ++l)
        if (m.isLiveLayer(l)) return false;
    return true;
}

std::vector<int> Corners(const PolySoup& m, int f) {
    const PolyFace& r = m.F(f);
    return std::vector<int>(r.corners, r.corners + r.cornerCount());
}

std::vector<std::vector<int>> AllCorners(const PolySoup& m) {
    std::vector<std::vector<int>> out;
    for (int f = 0; m.next_F(f) == 0;) out.push_back(Corners(m, f));
    return out;
}

// Directed edge counts over all live faces.
std::map<std::pair<int, int>, int> DirectedEdges(const PolySoup& m) {
    std::map<std::pair<int, int>, int> d;
    for (int f = 0; m.next_F(f) == 0;) {
        const std::vector<int> c = Corners(m, f);
        for (std::size_t k = 0; k < c.size(); ++k) ++d[{c[k], c[(k + 1) % c.size()]}];
    }
    return d;
}

// Every edge has two faces running it in opposite directions, and the faces
// round every vertex form one cycle: checked from the corner lists alone.
bool IsClosedManifold(const PolySoup& m) {
    const auto d = DirectedEdges(m);
    for (const auto& e : d) {
        if (e.second != 1) return false;
        const auto back = d.find({e.first.second, e.first.first});
        if (back == d.end() || back->second != 1) return false;
    }
    for (int v = 0; m.next_V(v) == 0;) {
        const IdList& faces = m.V(v).faces;
        if (faces.empty()) continue;
        std::map<int, int> link;  // corner after v -> corner before v
        for (int f : faces) link[NextVertexOfFace(m.F(f), v)] = PrevVertexOfFace(m.F(f), v);
        if (link.size() != faces.size()) return false;
        int at = link.begin()->first;
        std::size_t steps = 0;
        do {
            const auto it = link.find(at);
            if (it == link.end()) return false;
            at = it->second;
            ++steps;
        } while (at != link.begin()->first && steps <= faces.size());
        if (steps != faces.size()) return false;
    }
    return true;
}

// Two outward tetrahedra that touch at the origin only (point mirror images).
int MakeBowTie(PolySoup& m) {
    testsupport::MakeTetrahedron(m);  // vertices 1..4, the origin is 1
    const int b = AddPoints(m, {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}});
    const int a = 1, c = b + 1, d = b + 2;
    AddFace(m, {a, b, c});
    AddFace(m, {a, d, b});
    AddFace(m, {b, d, c});
    AddFace(m, {c, d, a});
    return a;
}

// Three triangles on the edge (1, 2).
void MakeFin(PolySoup& m) {
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}});
    AddFace(m, {1, 2, 3});
    AddFace(m, {2, 1, 4});
    AddFace(m, {1, 2, 5});
}

// Two triangles on the edge (1, 2) that both run it 1 -> 2, or both 2 -> 1.
void MakeSameDirectionPair(PolySoup& m, bool forward) {
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}});
    if (forward) {
        AddFace(m, {1, 2, 3});
        AddFace(m, {1, 2, 4});
    } else {
        AddFace(m, {2, 1, 3});
        AddFace(m, {2, 1, 4});
    }
}

// A cube whose six sides are separate shells, each with vertices of its own.
void MakeUnzippedCube(PolySoup& m, double s = 1.0) {
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const int i = q[k];
            v[k] = NewVertex(m, {(i & 1) ? s : 0.0, (i & 2) ? s : 0.0, (i & 4) ? s : 0.0});
        }
        AddFace(m, {v[0], v[1], v[2]});
        AddFace(m, {v[0], v[2], v[3]});
    }
}

// Two flat strips of n squares along x, meeting at y = 0 with vertices of
// their own on that line; the upper one is shifted by `gap` in y.
void MakeTwoStrips(PolySoup& m, int n, double gap, double step = 1.0) {
    for (int side = 0; side < 2; ++side) {
        const double y0 = side == 0 ? -step : gap, y1 = side == 0 ? 0.0 : gap + step;
        std::vector<int> lo, hi;
        for (int i = 0; i <= n; ++i) {
            lo.push_back(NewVertex(m, {i * step, y0, 0}));
            hi.push_back(NewVertex(m, {i * step, y1, 0}));
        }
        for (int i = 0; i < n; ++i) {
            AddFace(m, {lo[i], lo[i + 1], hi[i + 1]});
            AddFace(m, {lo[i], hi[i + 1], hi[i]});
        }
    }
}

std::string CaptureOut(const std::function<void()>& run) {
    testing::internal::CaptureStdout();
    run();
    return testing::internal::GetCapturedStdout();
}

struct IdentifyCase {
    const char* name;
    std::function<void(PolySoup&)> build;
    int edges;
    int vertices;
};

TEST(NonManifoldIdentify, CountsTable) {
    const std::vector<IdentifyCase> cases = {
        {"closed cube", [](PolySoup& m) { testsupport::MakeCube(m); }, 0, 0},
        {"bow-tie of two tetrahedra", [](PolySoup& m) { MakeBowTie(m); }, 0, 1},
        {"fin of three triangles", MakeFin, 1, 0},
        {"pair running one edge the same way", [](PolySoup& m) { MakeSameDirectionPair(m, true); }, 1, 2},
        {"open grid", [](PolySoup& m) { testsupport::MakeGrid(m, 3, 2); }, 0, 0},
        {"cube with a lone and a deleted vertex",
         [](PolySoup& m) {
             testsupport::MakeCube(m);
             NewVertex(m, {5, 5, 5});
             m.del_V(NewVertex(m, {6, 6, 6}));
         },
         0, 0},
        {"empty mesh", [](PolySoup&) {}, 0, 0},
    };
    for (const IdentifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        c.build(m);
        const auto before = AllCorners(m);
        NonManifolds* nm = nullptr;
        int ec = -1, vc = -1;
        ASSERT_EQ(IdentifyNonManifolds(&nm, m, ec, vc), 0);
        ASSERT_NE(nm, nullptr);
        EXPECT_EQ(ec, c.edges);
        EXPECT_EQ(vc, c.vertices);
        EXPECT_EQ(nm->state & 1, 1);
        EXPECT_EQ(AllCorners(m), before);  // identification edits nothing
        delete nm;
        // Without an out pointer the object is destroyed and the counts still come back.
        ec = vc = -1;
        EXPECT_EQ(IdentifyNonManifolds(nullptr, m, ec, vc), 0);
        EXPECT_EQ(ec, c.edges);
        EXPECT_EQ(vc, c.vertices);
    }
}

TEST(NonManifoldIdentify, FinEdgeIsListedAndItsEndsAreNotSingular) {
    PolySoup m;
    MakeFin(m);
    NonManifolds nm(m);
    ASSERT_EQ(nm.identifySingularTopology(), 0);
    EXPECT_EQ(nm.nonManifoldEdges, (std::vector<Edge>{{1, 2}}));
    EXPECT_TRUE(nm.singularVertices.empty());
    EXPECT_TRUE(nm.inconsistentEdges.empty());
    EXPECT_EQ(nm.singularFans.count(1), 1u);
    EXPECT_EQ(nm.singularFans.count(2), 1u);
}

TEST(NonManifoldIdentify, SameDirectionPairGivesAnInconsistentEdgeAndTwoSingularEnds) {
    PolySoup m;
    MakeSameDirectionPair(m, true);
    NonManifolds nm(m);
    ASSERT_EQ(nm.identifySingularTopology(), 0);
    EXPECT_EQ(nm.inconsistentEdges, (std::vector<Edge>{{1, 2}}));
    EXPECT_EQ(nm.singularVertices, (IdList{1, 2}));
    EXPECT_TRUE(nm.nonManifoldEdges.empty());
}

TEST(NonManifoldCut, BowTieVertexGetsACopyForTheSecondFan) {
    PolySoup m;
    const int apex = MakeBowTie(m);
    m.hasVertexColor = true;
    m.V(apex).color[0] = 10;
    m.V(apex).color[1] = 20;
    NonManifolds nm(m);
    ASSERT_EQ(nm.cutIntoManifolds(), 0);  // identifies first
    EXPECT_EQ(nm.state, 3);
    ASSERT_EQ(nm.cutFrom.size(), 2u);
    const int copy = nm.cutFrom.rbegin()->first;
    EXPECT_EQ(nm.cutFrom.at(apex), apex);
    EXPECT_EQ(nm.cutFrom.at(copy), apex);
    // The fan holding face 1 keeps the vertex; the other tetrahedron moved.
    EXPECT_EQ(m.V(apex).faces, (IdList{1, 2, 4}));
    EXPECT_EQ(m.V(copy).faces, (IdList{5, 6, 8}));
    EXPECT_EQ(m.V(copy).x, 0.0);
    EXPECT_EQ(m.V(copy).y, 0.0);
    EXPECT_EQ(m.V(copy).z, 0.0);
    EXPECT_EQ(m.V(copy).color[0], 10);
    EXPECT_EQ(m.V(copy).color[1], 20);
    EXPECT_EQ(nm.cutIntoManifolds(), 0);  // done once only
    EXPECT_EQ(nm.cutFrom.size(), 2u);
}

TEST(NonManifoldUntie, BowTieUntiesIntoTwoClosedShells) {
    PolySoup m;
    MakeBowTie(m);
    const std::string out = CaptureOut([&] { EXPECT_EQ(UntieNonManifolds(m, false, 0.0), 0); });
    // The line is written whatever the report flag says.
    EXPECT_EQ(out, "UntieNonManifolds. 0 edges & 1 vertices corrected.\n");
    EXPECT_EQ(VerticesWithFaces(m), 8);
    EXPECT_EQ(m.liveFaceCount(), 8);
    EXPECT_TRUE(IsClosedManifold(m));
    EXPECT_TRUE(NoLiveLayers(m));
    int ec = -1, vc = -1;
    ASSERT_EQ(IdentifyNonManifolds(nullptr, m, ec, vc), 0);
    EXPECT_EQ(ec, 0);
    EXPECT_EQ(vc, 0);
    // Both shells still face outward.
    IdList shells;
    ASSERT_EQ(m.SplitToShells(shells), 0);
    ASSERT_EQ(shells.size(), 2u);
    for (int l : shells) {
        double vol = 0.0;
        m.SignedVolume(vol, l);
        EXPECT_NEAR(vol, 1.0 / 6.0, 1e-12);
        m.del_L(l);
    }
}

TEST(NonManifoldUntie, ManifoldMeshIsLeftAloneEvenWithCoincidentBorders) {
    const std::vector<std::pair<const char*, std::function<void(PolySoup&)>>> cases = {
        {"closed cube", [](PolySoup& m) { testsupport::MakeCube(m); }},
        {"two strips with a coincident seam", [](PolySoup& m) { MakeTwoStrips(m, 3, 0.0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        PolySoup m;
        c.second(m);
        const auto before = AllCorners(m);
        const int vertices = m.liveVertexCount();
        const std::string out = CaptureOut([&] { EXPECT_EQ(UntieNonManifolds(m, true, 0.0), 0); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(AllCorners(m), before);
        EXPECT_EQ(m.liveVertexCount(), vertices);
    }
}

TEST(NonManifoldUntie, FinBecomesAManifoldSheetAndASeparateTriangle) {
    PolySoup m;
    MakeFin(m);
    NonManifolds* nm = nullptr;
    int ec = 0, vc = 0;
    ASSERT_EQ(IdentifyNonManifolds(&nm, m, ec, vc), 0);
    EXPECT_EQ(ec, 1);
    EXPECT_EQ(UntieNonManifolds(nm, false, 0.0), 0);
    delete nm;
    EXPECT_EQ(m.liveFaceCount(), 3);
    for (const auto& e : DirectedEdges(m)) EXPECT_EQ(e.second, 1);
    ASSERT_EQ(IdentifyNonManifolds(nullptr, m, ec, vc), 0);
    EXPECT_EQ(ec, 0);
    EXPECT_EQ(vc, 0);
    EXPECT_EQ(m.FacesOfEdge(1, 2).size(), 2u);
}

TEST(NonManifoldUntie, NullObjectIsRefused) { EXPECT_EQ(UntieNonManifolds(nullptr, false, 0.0), -1); }

// Both directions of an inconsistent edge: one face leaves on copies of both ends.
TEST(NonManifoldSplit, InconsistentEdgeIsSeparatedWhicheverWayItRuns) {
    for (bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "both faces run a -> b" : "both faces run b -> a");
        PolySoup m;
        MakeSameDirectionPair(m, forward);
        NonManifolds nm(m);
        ASSERT_EQ(nm.SplitIconsistentEdge(), 0);
        EXPECT_EQ(m.liveVertexCount(), 6);
        EXPECT_TRUE(m.FacesOfEdge(1, 2).size() <= 1u);
        // The two triangles now share no vertex at all.
        EXPECT_TRUE(IntersectIdLists(Corners(m, 1), Corners(m, 2)).empty());
        EXPECT_EQ(nm.cutFrom.at(1), 1);
        EXPECT_EQ(nm.cutFrom.at(2), 2);
        EXPECT_EQ(nm.cutFrom.at(5), 1);
        EXPECT_EQ(nm.cutFrom.at(6), 2);
        ASSERT_EQ(nm.SearchIconsistentEdge(), 0);
        EXPECT_TRUE(nm.inconsistentEdges.empty());
        for (const auto& e : DirectedEdges(m)) EXPECT_EQ(e.second, 1);
    }
}

// A Moebius band of `rungs` squares: no orientation fixes it, so untying
// has to split the edges the orientation step leaves inconsistent.
void MakeMoebiusBand(PolySoup& m, int rungs, bool reverseIds) {
    const double pi = 3.14159265358979323846;
    std::vector<int> in(static_cast<std::size_t>(rungs)), out(static_cast<std::size_t>(rungs));
    std::vector<Point3> pin, pout;
    for (int k = 0; k < rungs; ++k) {
        const double t = 2 * pi * k / rungs, h = 0.3 * std::cos(t / 2), r = 0.3 * std::sin(t / 2);
        pin.push_back({(2 - h) * std::cos(t), (2 - h) * std::sin(t), -r});
        pout.push_back({(2 + h) * std::cos(t), (2 + h) * std::sin(t), r});
    }
    for (int i = 0; i < rungs; ++i) {
        const int k = reverseIds ? rungs - 1 - i : i;
        in[static_cast<std::size_t>(k)] = NewVertex(m, pin[static_cast<std::size_t>(k)]);
        out[static_cast<std::size_t>(k)] = NewVertex(m, pout[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < rungs; ++k) {
        const int a = in[static_cast<std::size_t>(k)], b = out[static_cast<std::size_t>(k)];
        // The last rung joins the first one turned over.
        const bool last = k + 1 == rungs;
        const int c = last ? in[0] : out[static_cast<std::size_t>(k + 1)];
        const int d = last ? out[0] : in[static_cast<std::size_t>(k + 1)];
        AddFace(m, {a, b, c});
        AddFace(m, {a, c, d});
    }
}

TEST(NonManifoldUntie, MoebiusBandBecomesOrientable) {
    // Between them these leave inconsistent edges run both ways by their faces.
    for (const auto& c : std::vector<std::pair<int, bool>>{{9, false}, {9, true}, {12, false}, {12, true}}) {
        SCOPED_TRACE(testing::Message() << c.first << " rungs" << (c.second ? ", ids reversed" : ""));
        PolySoup m;
        MakeMoebiusBand(m, c.first, c.second);
        int ec = 0, vc = 0;
        ASSERT_EQ(IdentifyNonManifolds(nullptr, m, ec, vc), 0);
        ASSERT_GT(ec, 0);
        const std::string out = CaptureOut([&] { EXPECT_EQ(UntieNonManifolds(m, false, 0.0), 0); });
        EXPECT_EQ(out.rfind("UntieNonManifolds. ", 0), 0u) << out;
        ASSERT_EQ(IdentifyNonManifolds(nullptr, m, ec, vc), 0);
        EXPECT_EQ(ec, 0);
        EXPECT_EQ(vc, 0);
        for (const auto& e : DirectedEdges(m)) EXPECT_EQ(e.second, 1);
        EXPECT_EQ(m.liveFaceCount(), 2 * c.first);
    }
}

TEST(NonManifoldSplit, FacesBehindTheMovedFaceFollowItsCopy) {
    // Around vertex 1: F = (1,2,3) and G = (1,3,4) agree; H = (1,2,5) runs
    // the edge (1,2) the same way as F.
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {-0.5, 1, 0}, {0.5, -1, 0}});
    const int f = AddFace(m, {1, 2, 3});
    const int g = AddFace(m, {1, 3, 4});
    const int h = AddFace(m, {1, 2, 5});
    NonManifolds nm(m);
    ASSERT_EQ(nm.SplitIconsistentEdge(), 0);
    EXPECT_EQ(Corners(m, f), (std::vector<int>{6, 7, 3}));
    EXPECT_EQ(Corners(m, g), (std::vector<int>{6, 3, 4}));
    EXPECT_EQ(Corners(m, h), (std::vector<int>{1, 2, 5}));
}

TEST(NonManifoldPinch, SlitAroundACopiedVertexIsZipped) {
    // A fan of four triangles round the centre c, cut open along (c, v):
    // the first face uses v, the last its copy w at the same place.
    PolySoup m;
    const int c = NewVertex(m, {0, 0, 0});
    const int v = NewVertex(m, {1, 0, 0});
    const int p1 = NewVertex(m, {0, 1, 0});
    const int p2 = NewVertex(m, {-1, 0, 0});
    const int p3 = NewVertex(m, {0, -1, 0});
    const int w = NewVertex(m, {1, 0, 0});
    AddFace(m, {c, v, p1});
    AddFace(m, {c, p1, p2});
    AddFace(m, {c, p2, p3});
    AddFace(m, {c, p3, w});
    NonManifolds nm(m);
    nm.state = 3;
    nm.cutFrom = {{v, v}, {w, v}};
    const std::string out = CaptureOut([&] { EXPECT_EQ(nm.pinching(true), 0); });
    EXPECT_EQ(out, "NonManifolds::pinching. 1 edge-pair(s) pinched.\n");
    // The border ran w -> c -> v: w's faces moved to v and the fan round c is closed.
    EXPECT_TRUE(m.V(w).faces.empty());
    EXPECT_EQ(m.V(v).faces, (IdList{1, 4}));
    EXPECT_EQ(m.FacesOfEdge(c, v).size(), 2u);
    EXPECT_TRUE(m.chk_V(w));  // emptied, not deleted
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 1u);
    EXPECT_EQ(loops[0].size(), 4u);

    const std::string quiet = CaptureOut([&] { EXPECT_EQ(nm.pinching(true), 0); });
    EXPECT_EQ(quiet, "");  // nothing left to zip, nothing written
}

TEST(NonManifoldPinch, ThreeEdgeLoopIsZippedOnceAndFinished) {
    PolySoup m;
    const int a = NewVertex(m, {0, 0, 0});
    const int b = NewVertex(m, {1, 0, 0});
    const int c = NewVertex(m, {0, 0, 0});
    AddFace(m, {a, b, c});
    NonManifolds nm(m);
    nm.state = 3;
    nm.cutFrom = {{a, a}, {c, a}};
    const std::string out = CaptureOut([&] { EXPECT_EQ(nm.pinching(true), 0); });
    EXPECT_EQ(out, "NonManifolds::pinching. 1 edge-pair(s) pinched.\n");
    EXPECT_TRUE(m.V(a).faces.empty());
}

TEST(NonManifoldSnap, CheckSnapPairTable) {
    // Lower square 1 (0,-1), 3 (1,-1), 4 (1,0), 2 (0,0) with diagonal (1, 4);
    // upper square 5 (0,0), 7 (1,0), 8 (1,1), 6 (0,1); a flap (1, 9, 10).
    PolySoup m;
    MakeTwoStrips(m, 1, 0.0);
    const int p9 = NewVertex(m, {-1, -2, 0});
    const int p10 = NewVertex(m, {0, -2, 0});
    AddFace(m, {1, p10, p9});
    NonManifolds nm(m);
    IdList common{99};
    EXPECT_EQ(nm.checkSnapPair(2, 2, common), 1);  // a vertex with itself
    EXPECT_EQ(common, (IdList{99}));
    EXPECT_EQ(nm.checkSnapPair(2, 4, common), 1);  // joined by an edge
    EXPECT_EQ(common, (IdList{99}));
    EXPECT_EQ(nm.checkSnapPair(-3, 8, common), 1);  // not a vertex
    EXPECT_EQ(nm.checkSnapPair(2, 5, common), 2);  // no common neighbour
    EXPECT_TRUE(common.empty());
    EXPECT_EQ(nm.checkSnapPair(4, p9, common), 1);  // 1 is joined to 4 by the interior diagonal
    EXPECT_EQ(common, (IdList{1}));
    // Weld 5 into 2: now 4 and 7 share 2, joined to both by border edges.
    ASSERT_EQ(nm.mergeSnapVertex(2, 5, IdList{}), 0);
    EXPECT_FALSE(m.chk_V(5));
    EXPECT_EQ(m.V(2).faces, (IdList{2, 3, 4}));
    EXPECT_EQ(nm.checkSnapPair(4, 7, common), 3);
    EXPECT_EQ(common, (IdList{2}));
}

TEST(NonManifoldSnap, TwoStripsAlongOneSeam) {
    struct Case {
        int squares;
        double gap;
        const char* report;  // epsilon 0 asks for 1e-6 of the box diagonal, sqrt(n^2 + 4)
    };
    const Case cases[] = {
        {1, 0.0, "NonManifolds::snapping. epsilon=2.23607e-06, 1 edge-pair(s) snapped.\n"},
        {5, 0.0, "NonManifolds::snapping. epsilon=5.38516e-06, 5 edge-pair(s) snapped.\n"},
        {5, 1e-9, "NonManifolds::snapping. epsilon=5.38516e-06, 5 edge-pair(s) snapped.\n"},
        {5, 1e-3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.squares << " squares, gap " << c.gap);
        PolySoup m;
        MakeTwoStrips(m, c.squares, c.gap);
        const int vertices = m.liveVertexCount();
        NonManifolds nm(m);
        nm.state = 3;
        const std::string out = CaptureOut([&] { EXPECT_EQ(nm.snapping(true, 0.0), 0); });
        EXPECT_EQ(out, c.report);
        const bool welded = *c.report != 0;
        EXPECT_EQ(m.liveVertexCount(), vertices - (welded ? c.squares + 1 : 0));
        if (welded) {
            for (const auto& e : DirectedEdges(m)) EXPECT_EQ(e.second, 1);
            // The seam is interior now: one border loop round both strips.
            HalfEdgeLoops loops;
            m.SearchOuterLoops(loops, 0);
            ASSERT_EQ(loops.size(), 1u);
            EXPECT_EQ(loops[0].size(), static_cast<std::size_t>(2 * c.squares + 4));
        }
        EXPECT_TRUE(NoLiveLayers(m));
        EXPECT_TRUE(nm.boundaryEdgesOfFace.empty());
    }
}

TEST(NonManifoldSnap, DefaultEpsilonScalesWithTheBoundingBox) {
    for (const auto& c : std::vector<std::pair<double, bool>>{{0.0009, true}, {0.0011, false}}) {
        SCOPED_TRACE(c.first);
        PolySoup m;
        MakeTwoStrips(m, 4, c.first, 1000.0 / std::sqrt(20.0));  // 4 by 2 squares, diagonal 1000
        Point3 lo, hi;
        m.BoundingBox(lo, hi, 0);
        ASSERT_NEAR(PointDistance(lo, hi), 1000.0, 1e-3);
        const int vertices = m.liveVertexCount();
        NonManifolds nm(m);
        nm.state = 3;
        ASSERT_EQ(nm.snapping(false, 0.0), 0);
        EXPECT_EQ(m.liveVertexCount(), c.second ? vertices - 5 : vertices);
    }
}

TEST(NonManifoldSnap, UnzippedCubeSnapsBackToEightVertices) {
    PolySoup m;
    MakeUnzippedCube(m);
    ASSERT_EQ(m.liveVertexCount(), 24);
    NonManifolds nm(m);
    nm.state = 3;
    std::string out = CaptureOut([&] { EXPECT_EQ(nm.snapping(false, 0.0), 0); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(m.liveVertexCount(), 8);
    EXPECT_EQ(m.liveFaceCount(), 12);
    EXPECT_TRUE(IsClosedManifold(m));
    EXPECT_TRUE(NoLiveLayers(m));
    IdList shells;
    ASSERT_EQ(m.SplitToShells(shells), 0);
    ASSERT_EQ(shells.size(), 1u);
    double vol = 0.0;
    m.SignedVolume(vol, shells[0]);
    EXPECT_NEAR(vol, 1.0, 1e-12);
    m.del_L(shells[0]);
}

TEST(NonManifoldSnap, ResultDoesNotDependOnThreadCount) {
    std::vector<std::vector<std::vector<int>>> results;
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        PolySoup m;
        MakeUnzippedCube(m);
        MakeTwoStrips(m, 7, 0.0);
        NonManifolds nm(m);
        nm.state = 3;
        ASSERT_EQ(nm.snapping(false, 0.0), 0);
        results.push_back(AllCorners(m));
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(results[0], results[1]);
}

TEST(NonManifoldSnap, BordersOfOneShellWeldOnlyInTheSecondPass) {
    // A square tube of four sides made of one strip whose two ends lie on
    // each other: one shell, so only the second pass may weld the seam.
    PolySoup m;
    const Point3 ring[5] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
    std::vector<int> lo, hi;
    for (const Point3& p : ring) {
        lo.push_back(NewVertex(m, p));
        hi.push_back(NewVertex(m, {p.x, p.y, 1}));
    }
    for (int i = 0; i < 4; ++i) {
        AddFace(m, {lo[i], lo[i + 1], hi[i + 1]});
        AddFace(m, {lo[i], hi[i + 1], hi[i]});
    }
    NonManifolds nm(m);
    nm.state = 3;
    const std::string out = CaptureOut([&] { EXPECT_EQ(nm.snapping(true, 1e-6), 0); });
    EXPECT_EQ(out, "NonManifolds::snapping. epsilon=1e-06, 1 edge-pair(s) snapped.\n");
    EXPECT_EQ(m.liveVertexCount(), 8);
    for (const auto& e : DirectedEdges(m)) EXPECT_EQ(e.second, 1);
    HalfEdgeLoops loops;
    m.SearchOuterLoops(loops, 0);
    EXPECT_EQ(loops.size(), 2u);  // the two open ends of the tube
}

TEST(NonManifoldSnap, EqualShellsKeepTheVerticesOfTheFirst) {
    // Two equal strips: the shell with the smaller face ids ranks first,
    // so its seam vertices survive.
    PolySoup m;
    MakeTwoStrips(m, 3, 0.0);
    NonManifolds nm(m);
    nm.state = 3;
    ASSERT_EQ(nm.snapping(false, 0.0), 0);
    for (int v = 1; v <= 8; ++v) EXPECT_TRUE(m.chk_V(v)) << v;  // the lower strip's vertices
    for (int i = 0; i <= 3; ++i) EXPECT_FALSE(m.chk_V(9 + 2 * i)) << 9 + 2 * i;  // upper strip's seam row
}

TEST(NonManifoldSnap, CoincidentMidpointsCannotSplitABucketForEver) {
    // Edge midpoints one ulp apart and an epsilon far below that: the
    // middle of such a bucket cannot lie strictly inside it.
    PolySoup m;
    const double x = 1.0, x2 = std::nextafter(1.0, 2.0);
    for (int i = 0; i < 12; ++i) {
        const double px = (i % 2) ? x2 : x;
        const int a = NewVertex(m, {px, 0, 0});
        const int b = NewVertex(m, {px, 0, 0});
        const int c = NewVertex(m, {px, 0, 0});
        AddFace(m, {a, b, c});
    }
    NonManifolds nm(m);
    nm.state = 3;
    EXPECT_EQ(nm.snapping(false, 1e-30), 0);
    EXPECT_TRUE(NoLiveLayers(m));
}

TEST(NonManifoldSnap, DuplicatedFacetsWithDefaultEpsilon) {
    // Thirty copies of one triangle, each with its own corners: all their
    // midpoints coincide, and no pair runs opposite ways, so nothing welds.
    PolySoup m;
    for (int i = 0; i < 30; ++i) {
        const int a = NewVertex(m, {0, 0, 0});
        const int b = NewVertex(m, {1, 0, 0});
        const int c = NewVertex(m, {0, 1, 0});
        AddFace(m, {a, b, c});
    }
    NonManifolds nm(m);
    nm.state = 3;
    EXPECT_EQ(nm.snapping(false, 0.0), 0);
    EXPECT_EQ(m.liveVertexCount(), 90);
}

// ---------------------------------------------------------------- out of memory

// Runs `op` with allocation n failing, for n = 0, 1, ... until it succeeds;
// every failure must be -10 with one line on standard error.
void EveryAllocationFails(const std::function<void(PolySoup&)>& build,
                          const std::function<int(PolySoup&)>& op,
                          const std::function<void(PolySoup&)>& checkSuccess) {
    for (long n = 0;; ++n) {
        ASSERT_LT(n, 100000) << "never succeeded";
        PolySoup m;
        build(m);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int st = 0;
        {
            testsupport::ScopedAllocFailure fail(n);
            st = op(m);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(NoLiveLayers(m)) << "n=" << n;
        if (st == 0) {
            checkSuccess(m);
            return;
        }
        ASSERT_EQ(st, -10) << "n=" << n;
        EXPECT_FALSE(err.empty()) << "n=" << n;
        EXPECT_EQ(err.back(), '\n') << "n=" << n;
    }
}

TEST(NonManifoldMemory, IdentificationNeverReportsSuccessAfterAFailedQuery) {
    EveryAllocationFails(
        [](PolySoup& m) { MakeBowTie(m); },
        [](PolySoup& m) {
            int ec = -1, vc = -1;
            const int st = IdentifyNonManifolds(nullptr, m, ec, vc);
            // Success only with the right counts: a vertex whose fan query
            // failed must not silently vanish from them.
            if (st == 0 && (ec != 0 || vc != 1)) return -1000;
            return st;
        },
        [](PolySoup&) {});
}

TEST(NonManifoldMemory, UntieOfABowTieFailsCleanlyOrSucceeds) {
    EveryAllocationFails([](PolySoup& m) { MakeBowTie(m); },
                         [](PolySoup& m) { return UntieNonManifolds(m, true, 0.0); },
                         [](PolySoup& m) { EXPECT_TRUE(IsClosedManifold(m)); });
}

TEST(NonManifoldMemory, SnappingReleasesItsLayersOnEveryPath) {
    EveryAllocationFails(
        [](PolySoup& m) { MakeUnzippedCube(m); },
        [](PolySoup& m) {
            NonManifolds nm(m);
            nm.state = 3;
            const int st = nm.snapping(true, 0.0);
            if (!nm.boundaryEdgesOfFace.empty()) return -1000;
            return st;
        },
        [](PolySoup& m) { EXPECT_EQ(m.liveVertexCount(), 8); });
}

TEST(NonManifoldMemory, SplitAndPinchFailCleanly) {
    EveryAllocationFails([](PolySoup& m) { MakeSameDirectionPair(m, false); },
                         [](PolySoup& m) {
                             NonManifolds nm(m);
                             int st = nm.SplitIconsistentEdge();
                             if (st == 0) st = nm.pinching(true);
                             return st;
                         },
                         [](PolySoup& m) { EXPECT_EQ(m.liveVertexCount(), 6); });
}

}  // namespace

// A grid with, every few cells, a fin on an inner edge (three faces), a
// triangle hung from a corner (a second fan) and a turned face (inconsistent
// edges): the identification finds each of them and the same lists at any
// team size.
TEST(NonManifolds, IdentificationDoesNotDependOnThreadCount) {
    PolySoup m;
    const int n = 60;
    testsupport::MakeGrid(m, n, n);  // vertex (i, j) is 1 + j * (n + 1) + i
    auto at = [&](int i, int j) { return 1 + j * (n + 1) + i; };
    int fins = 0, hung = 0;
    for (int j = 4; j < n - 4; j += 9)
        for (int i = 4; i < n - 4; i += 9) {
            const int tip = AddPoints(m, {{i + 0.5, j + 0.5, 1.0}});
            AddFace(m, {at(i, j), at(i + 1, j), tip});
            ++fins;
            const int a = AddPoints(m, {{i + 3.0, j + 3.0, 2.0}, {i + 3.5, j + 3.0, 2.0}});
            AddFace(m, {at(i + 3, j + 3), a, a + 1});
            ++hung;
        }
    {
        NonManifolds nm(m);
        ASSERT_EQ(nm.identifySingularTopology(), 0);
        EXPECT_EQ(nm.nonManifoldEdges.size(), static_cast<std::size_t>(fins));
        EXPECT_EQ(nm.singularVertices.size(), static_cast<std::size_t>(hung));
        EXPECT_TRUE(nm.inconsistentEdges.empty());
    }
    for (int f = 5; f < 400; f += 37) m.ReverseFace(f);
    std::vector<std::vector<Edge>> nonManifold, inconsistent;
    std::vector<IdList> singular;
    std::vector<std::map<int, std::vector<IdList>>> fans;
    for (int threads : {1, 3, 8}) {
        omp_set_num_threads(threads);
        NonManifolds nm(m);
        ASSERT_EQ(nm.identifySingularTopology(), 0);
        nonManifold.push_back(nm.nonManifoldEdges);
        inconsistent.push_back(nm.inconsistentEdges);
        singular.push_back(nm.singularVertices);
        fans.push_back(nm.singularFans);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_FALSE(inconsistent[0].empty());
    for (std::size_t k = 1; k < nonManifold.size(); ++k) {
        EXPECT_EQ(nonManifold[k], nonManifold[0]);
        EXPECT_EQ(inconsistent[k], inconsistent[0]);
        EXPECT_EQ(singular[k], singular[0]);
        EXPECT_EQ(fans[k], fans[0]);
    }
}
