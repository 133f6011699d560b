#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/KdTreeFace.h"
#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

const double kPair[2] = {0.01, 0.0002617993877991494};

IdList LiveFaces(const PolySoup& m) {
    IdList out;
    for (int f = 0; m.next_F(f) == 0;) out.push_back(f);
    return out;
}

// The same visitor run over every live face, without the tree.
double BruteForceDistance(PolySoup& m, const Point3& q) {
    KdTreeFaceNearestProcesser v(q, kPair, &m);
    const IdList faces = LiveFaces(m);
    v.VisitFaces(faces.data(), static_cast<int>(faces.size()));
    return std::sqrt(v.bestSquared);
}

double TreeDistance(PolySoup& m, const Point3& q, bool plain = false) {
    PolyResultPoint r;
    const int status = plain ? NearestPointPlainOrder(kPair, r, q, m) : NearestPoint(kPair, r, q, m);
    EXPECT_EQ(status, 0);
    double d = -1;
    EXPECT_EQ(r.getDistance(&d), 1);
    return d;
}

// Faces of every kind: a wavy grid, loose random triangles, some four-corner
// faces (planar and bent), slivers and tiny faces.
void MakeRandomMesh(PolySoup& m, std::mt19937& rng, int loose) {
    std::uniform_real_distribution<double> u(0.0, 10.0), small(-0.6, 0.6);
    const int n = 12;
    std::vector<int> grid;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            int id = 0;
            m.add_V(Point3{i * 0.8, j * 0.8, std::sin(i * 0.7) * std::cos(j * 0.5)}, 0.0, id);
            grid.push_back(id);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = grid[static_cast<size_t>(j * (n + 1) + i)], b = a + 1, c = a + n + 2, d = a + n + 1;
            if ((i + j) % 3 == 0)
                AddFace(m, {a, b, c, d});
            else {
                AddFace(m, {a, b, c});
                AddFace(m, {a, c, d});
            }
        }
    for (int k = 0; k < loose; ++k) {
        const Point3 base{u(rng), u(rng), u(rng)};
        int ids[4];
        const int corners = k % 5 == 0 ? 4 : 3;
        const double scale = k % 7 == 0 ? 0.0004 : 1.0;  // some faces below every edge length
        for (int c = 0; c < corners; ++c) {
            const Point3 p{base.x + scale * small(rng), base.y + scale * small(rng), base.z + scale * small(rng)};
            m.cre_V(p, ids[c]);
        }
        int f = 0;
        m.add_F(ids, corners, f, 0);
    }
}

}  // namespace

TEST(KdTreeFace, EqualsTheBruteForceVisitorOnRandomMeshes) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 rng(seed);
        PolySoup m;
        MakeRandomMesh(m, rng, 300);
        // Deleted faces stay in a tree built before; build after some deletions too.
        if (seed == 3)
            for (int f = 5; f < m.faceTableSize(); f += 17) m.del_F(f);
        std::uniform_real_distribution<double> q(-2.0, 12.0);
        for (int k = 0; k < 400; ++k) {
            const Point3 p{q(rng), q(rng), q(rng) * 0.5};
            const double brute = BruteForceDistance(m, p);
            EXPECT_EQ(TreeDistance(m, p), brute) << "seed " << seed << " query " << k;
            EXPECT_EQ(TreeDistance(m, p, true), brute) << "seed " << seed << " query " << k;
        }
    }
}

TEST(KdTreeFace, ElevenFacesInARowSplitAtTheMiddle) {
    PolySoup m;
    for (int i = 0; i < 11; ++i) {
        int v[3];
        m.cre_V(Point3{double(i), 0, 0}, v[0]);
        m.cre_V(Point3{double(i + 1), 0, 0}, v[1]);
        m.cre_V(Point3{i + 0.5, 1, 0}, v[2]);
        AddFace(m, {v[0], v[1], v[2]});
    }
    KdTreeFace* tree = nullptr;
    ASSERT_EQ(m.GetFaceKdTree(tree, kPair), 0);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->rootKind(), 0);
    const KdTreeFaceNode& root = tree->nodes()[static_cast<size_t>(tree->rootIndex())];
    EXPECT_EQ(root.axis, 0);
    EXPECT_EQ(root.split, 5.5);
    auto leafIds = [&](int c) {
        EXPECT_EQ(root.childKind[c], 1);
        const KdTreeFaceLeaf& leaf = tree->leaves()[static_cast<size_t>(root.child[c])];
        return IdList(tree->leafFaces().begin() + leaf.first, tree->leafFaces().begin() + leaf.first + leaf.count);
    };
    // One pass of the partition: faces below move forward, faces above are
    // swapped to the end, and what the pass did not reach goes with face 6,
    // the one across the middle.
    EXPECT_EQ(leafIds(0), (IdList{1, 2, 3, 4, 5}));
    EXPECT_EQ(leafIds(1), (IdList{8, 7}));
    EXPECT_EQ(leafIds(2), (IdList{6, 11, 10, 9}));
    const KdTreeFaceLeaf& below = tree->leaves()[static_cast<size_t>(root.child[0])];
    EXPECT_EQ(below.box[0], 0);
    EXPECT_EQ(below.box[3], 5);
    EXPECT_EQ(below.box[4], 1);
}

TEST(KdTreeFace, SixFacesAcrossEveryMiddleMakeOneLeaf) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 1, 1}});
    for (int k = 1; k <= 6; ++k) {
        const int c = AddPoints(m, {{0.1 * k, 0.9, 0.2}});
        AddFace(m, {a, a + 1, c});
    }
    KdTreeFace* tree = nullptr;
    ASSERT_EQ(m.GetFaceKdTree(tree, kPair), 0);
    EXPECT_EQ(tree->rootKind(), 1);
    EXPECT_EQ(tree->nodes().size(), 0u);
    ASSERT_EQ(tree->leaves().size(), 1u);
    EXPECT_EQ(tree->leaves()[0].count, 6);
}

TEST(KdTreeFace, CacheIsReusedForThePairAndDroppedByEveryEdit) {
    PolySoup m;
    testsupport::MakeGrid(m, 5, 5);
    KdTreeFace* t1 = nullptr;
    KdTreeFace* t2 = nullptr;
    ASSERT_EQ(m.GetFaceKdTree(t1, kPair), 0);
    ASSERT_EQ(m.GetFaceKdTree(t2, kPair), 0);
    EXPECT_EQ(t1, t2);
    const double other[2] = {0.02, kPair[1]};
    ASSERT_EQ(m.GetFaceKdTree(t2, other), 0);
    EXPECT_EQ(t2->pair()[0], 0.02);
    EXPECT_EQ(m.cachedKdTree(), t2);

    // Each edit leaves no tree behind.
    struct Edit {
        const char* name;
        void (*run)(PolySoup&);
    } edits[] = {
        {"add_V", [](PolySoup& s) { int id; s.add_V(Point3{50, 50, 50}, 0.0, id); }},
        {"cre_V", [](PolySoup& s) { int id; s.cre_V(Point3{0, 0, 0}, id); }},
        {"add_F", [](PolySoup& s) { int id; const int v[3] = {1, 2, 8}; s.add_F(v, 3, id, 0); }},
        {"del_F", [](PolySoup& s) { s.del_F(1); }},
        {"ReverseFace", [](PolySoup& s) { s.ReverseFace(2); }},
        {"ReplaceVertexOfFace", [](PolySoup& s) { s.ReplaceVertexOfFace(3, s.F(3).corners[0], 36); }},
        {"FlipTriangleEdge", [](PolySoup& s) { IdList f; s.FlipTriangleEdge(s.F(4).corners[0], s.F(4).corners[2], f); }},
        {"CollapseTriangleEdge", [](PolySoup& s) { IdList c, d; s.CollapseTriangleEdge(s.F(9).corners[0], s.F(9).corners[1], c, d); }},
        {"CollectGarbage", [](PolySoup& s) { s.del_F(20); s.CollectGarbage(); }},
        {"Clear", [](PolySoup& s) { s.Clear(); }},
    };
    for (const Edit& e : edits) {
        KdTreeFace* t = nullptr;
        ASSERT_EQ(m.GetFaceKdTree(t, kPair), 0) << e.name;
        ASSERT_NE(m.cachedKdTree(), nullptr);
        e.run(m);
        EXPECT_EQ(m.cachedKdTree(), nullptr) << e.name;
    }
}

TEST(KdTreeFace, QueriesSeeFacesAddedAfterAnEarlierQuery) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddFace(m, {v, v + 1, v + 2});
    EXPECT_DOUBLE_EQ(TreeDistance(m, Point3{10.2, 10.2, 1}), std::sqrt(2 * 9.7 * 9.7 + 1));  // on the long edge
    const int w = AddPoints(m, {{10, 10, 0}, {11, 10, 0}, {10, 11, 0}});
    AddFace(m, {w, w + 1, w + 2});
    EXPECT_DOUBLE_EQ(TreeDistance(m, Point3{10.2, 10.2, 1}), 1.0);
}

TEST(KdTreeFace, FourCornerFacesAreBoxedByAllFourCorners) {
    // A bent four-corner face whose fourth corner reaches far beyond the
    // other three, among enough small faces to make the tree split.
    // The first vertex (the search's seed) lies nearer to the query than the
    // box of the first three corners.
    PolySoup m;
    AddPoints(m, {{20, 2.1, 3}});
    for (int i = 0; i < 12; ++i) {
        const int v = AddPoints(m, {{0.2 * i, 0, 0}, {0.2 * i + 0.1, 0, 0}, {0.2 * i, 0.1, 0}});
        AddFace(m, {v, v + 1, v + 2});
    }
    const int q = AddPoints(m, {{0, 2, 0}, {0.1, 2, 0}, {0.1, 2.1, 0}, {20, 2.1, 0}});
    AddFace(m, {q, q + 1, q + 2, q + 3});
    const Point3 near4th{20, 2.1, 0.5};
    EXPECT_EQ(TreeDistance(m, near4th), BruteForceDistance(m, near4th));
    EXPECT_NEAR(TreeDistance(m, near4th), 0.5, 1e-12);
}

// Depth of the deepest leaf below a tree's root.
int TreeDepth(const KdTreeFace& t) {
    if (t.rootIndex() < 0) return 0;
    std::vector<std::pair<int, int>> todo;  // (node index, depth), leaves not pushed
    int deepest = 1;
    if (t.rootKind() == 0) todo.emplace_back(t.rootIndex(), 1);
    while (!todo.empty()) {
        const auto [index, depth] = todo.back();
        todo.pop_back();
        const KdTreeFaceNode& n = t.nodes()[static_cast<size_t>(index)];
        for (int c = 0; c < 3; ++c) {
            if (n.child[c] < 0) continue;
            deepest = std::max(deepest, depth + 1);
            if (n.childKind[c] == 0) todo.emplace_back(n.child[c], depth + 1);
        }
    }
    return deepest;
}

// Faces as separate triangles (no merging of corners).
void AddLooseTriangle(PolySoup& m, const Point3& a, const Point3& b, const Point3& c) {
    int v[3];
    m.cre_V(a, v[0]);
    m.cre_V(b, v[1]);
    m.cre_V(c, v[2]);
    AddFace(m, {v[0], v[1], v[2]});
}

TEST(KdTreeFace, CellsWithoutAStrictMiddleAreNotSplit) {
    // Near 1e14 one unit in the last place is 1/64. Between x0 (odd) and the
    // next double x1 the middle rounds to x1: splitting there would hand the
    // same cell to the below child again and again, one face fewer each time.
    PolySoup m;
    const double x0 = 1e14 + 0.015625, x1 = 1e14 + 0.03125;
    ASSERT_EQ(x0 + 0.5 * (x1 - x0), x1);
    AddLooseTriangle(m, {x0, 0, 0}, {x0, 0.004, 0}, {x0, 0, 0.004});
    for (int k = 0; k < 3000; ++k) AddLooseTriangle(m, {x1, 0, 0}, {x1, 0.004, 0}, {x1, 0, 0.004});
    KdTreeFace* tree = nullptr;
    ASSERT_EQ(m.GetFaceKdTree(tree, kPair), 0);
    EXPECT_LE(TreeDepth(*tree), 2);
    const Point3 q{x1 + 2, 0.001, 0.001};
    EXPECT_EQ(TreeDistance(m, q), BruteForceDistance(m, q));
    EXPECT_NEAR(TreeDistance(m, q), 2.0, 0.016);  // one unit in the last place
}

TEST(KdTreeFace, CellsWiderThanTheLargestDoubleSplitAtTheirMiddle) {
    // max - min overflows: the middle is taken as half of each end.
    PolySoup m;
    const double s = 1.5e308;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int k = 0; k < 3000; ++k) {
        const Point3 a{s * u(rng), s * u(rng), s * u(rng)};
        AddLooseTriangle(m, a, {a.x * (1 + 1e-9), a.y, a.z}, {a.x, a.y * (1 + 1e-9), a.z});
    }
    KdTreeFace* tree = nullptr;
    ASSERT_EQ(m.GetFaceKdTree(tree, kPair), 0);
    EXPECT_LE(TreeDepth(*tree), 100);
    // Squared lengths overflow at this scale (edges cannot be measured); the
    // query still ends with an answer, exact at the first vertex.
    testing::internal::CaptureStderr();
    PolyResultPoint r;
    ASSERT_EQ(NearestPoint(kPair, r, m.V(1).point(), m), 0);
    double d = -1;
    r.getDistance(&d);
    EXPECT_EQ(d, 0.0);
    PolyResultPoint r2;
    ASSERT_EQ(NearestPoint(kPair, r2, Point3{1e300, -1e300, 0}, m), 0);
    testing::internal::GetCapturedStderr();
    r2.getDistance(&d);
    EXPECT_FALSE(std::isnan(d));
}

TEST(KdTreeFace, HugeCoordinatesBuildAndAnswer) {
    PolySoup m;
    const double s = 1e300;
    for (int k = 0; k < 40; ++k) {
        const double x = s * (1.0 + 0.05 * k);
        AddLooseTriangle(m, {x, s, s}, {x + 0.02 * s, s, s}, {x, 1.02 * s, s});
    }
    KdTreeFace* tree = nullptr;
    ASSERT_EQ(m.GetFaceKdTree(tree, kPair), 0);
    ASSERT_GE(tree->rootIndex(), 0);
    testing::internal::CaptureStderr();
    for (int v : {1, 7, 50}) {
        PolyResultPoint r;
        ASSERT_EQ(NearestPoint(kPair, r, m.V(v).point(), m), 0);
        double d = -1;
        r.getDistance(&d);
        EXPECT_FALSE(std::isnan(d));
        if (v == 1) {
            EXPECT_EQ(d, 0.0);
        }
    }
    testing::internal::GetCapturedStderr();
}

TEST(NearestPoint, PartExamples) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const int f = AddFace(m, {v, v + 1, v + 2});
    struct Case {
        Point3 q;
        int type;
        int ids[2];
        double distance;
        Point3 p;
    } cases[] = {
        {{0.2, 0.2, 1}, 2, {f, 0}, 1.0, {0.2, 0.2, 0}},
        {{2, -1, 0}, 0, {v + 1, 0}, std::sqrt(2.0), {1, 0, 0}},
        {{0.5, -1, 0}, 1, {v, v + 1}, 1.0, {0.5, 0, 0}},
        // Within 0.001 of an edge but on the face: the tree query measures it there.
        {{0.5, 0.0005, 1}, 2, {f, 0}, 1.0, {0.5, 0.0005, 0}},
        {{0.0005, -1, 0}, 1, {v, v + 1}, 1.0, {0.0005, 0, 0}},
    };
    for (const Case& c : cases) {
        PolyResultPoint r;
        ASSERT_EQ(NearestPoint(kPair, r, c.q, m), 0);
        EXPECT_EQ(r.getStatus(), 0);
        int type = -5, ids[2] = {0, 0};
        ASSERT_EQ(r.getTopology(&type, 2, ids), 1);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ids[0], c.ids[0]);
        if (c.type == 1) {
            EXPECT_EQ(ids[1], c.ids[1]);
        }
        double d = 0;
        r.getDistance(&d);
        EXPECT_NEAR(d, c.distance, 1e-15);
        Point3 p;
        r.getPointP(&p);
        EXPECT_NEAR(p.x, c.p.x, 1e-15);
        EXPECT_NEAR(p.y, c.p.y, 1e-15);
        EXPECT_NEAR(p.z, c.p.z, 1e-15);
    }
}

TEST(NearestPoint, FailuresLeaveTheResultUntouched) {
    PolySoup m;
    AddPoints(m, {{0, 0, 0}, {1, 0, 0}});
    PolyResultPoint r;
    EXPECT_EQ(NearestPoint(kPair, r, Point3{0, 0, 1}, m), -9);  // no face: no root
    EXPECT_EQ(r.getStatus(), -12);
    PolySoup empty;
    EXPECT_EQ(NearestPoint(kPair, r, Point3{0, 0, 1}, empty), -9);
    const double negative[2] = {-0.01, 0.0};
    const int w = AddPoints(m, {{0, 1, 0}});
    AddFace(m, {1, 2, w});
    EXPECT_EQ(NearestPoint(negative, r, Point3{0, 0, 1}, m), -1);
    EXPECT_EQ(r.getStatus(), -12);
}

TEST(NearestPoint, AnswersWithTheSeedVertexWhenNoFaceIsNearer) {
    // A faceless first vertex nearest to the query; and faces far smaller
    // than 0.001, which are measured too: the answer is a corner of the
    // nearest, not the far first vertex nor the "no edge" sentinel at (0, 0, 0).
    PolySoup lone, tiny;
    AddPoints(lone, {{5, 5, 5}});
    const int v = AddPoints(lone, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddFace(lone, {v, v + 1, v + 2});
    AddPoints(tiny, {{100, 100, 100}});
    for (int k = 0; k < 8; ++k) {
        const int w = AddPoints(tiny, {{5.0 + k, 5, 5}, {5.0002 + k, 5, 5}, {5.0 + k, 5.0002, 5}});
        AddFace(tiny, {w, w + 1, w + 2});
    }
    struct Case {
        PolySoup* mesh;
        Point3 q;
        double distance;
        int vertex;
    } cases[] = {{&lone, {5, 5, 5.5}, 0.5, 1}, {&tiny, {0, 0, 0}, std::sqrt(3.0) * 5, 2}};
    for (const Case& c : cases) {
        PolyResultPoint r;
        ASSERT_EQ(NearestPoint(kPair, r, c.q, *c.mesh), 0);
        int type = -5, ids[2] = {0, 0};
        r.getTopology(&type, 2, ids);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(ids[0], c.vertex);
        double d = 0;
        r.getDistance(&d);
        EXPECT_DOUBLE_EQ(d, c.distance);
    }
}

TEST(NearestPoint, OutOfMemoryWhileBuildingIsReported) {
    PolySoup m;
    testsupport::MakeGrid(m, 20, 20);
    bool sawFailure = false, sawSuccess = false;
    for (long n = 0; n < 200 && !sawSuccess; n += 3) {
        m.discardKdTree();
        PolyResultPoint r;
        int status;
        {
            testsupport::ScopedAllocFailure fail(n);
            status = NearestPoint(kPair, r, Point3{1, 1, 1}, m);
        }
        if (status == 0) {
            sawSuccess = true;
            double d = 0;
            r.getDistance(&d);
            EXPECT_EQ(d, 1.0);
        } else {
            EXPECT_EQ(status, -9);
            EXPECT_EQ(r.getStatus(), -12);
            sawFailure = true;
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}
