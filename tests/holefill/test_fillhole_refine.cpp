// Refinement of filled holes: centroid splits with edge relaxation, isotropic
// remeshing and the tangential relaxation both use.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "holefill/FillHole.h"

using namespace Vornmesh;

namespace {

using testsupport::AddFace;
using testsupport::AddPoints;

Point3 P(const PolySoup& m, int v) { return m.V(v).point(); }

double TriangleArea(const PolySoup& m, int f) {
    const PolyFace& face = m.F(f);
    const Point3 a = P(m, face.corners[0]), b = P(m, face.corners[1]), c = P(m, face.corners[2]);
    return PointLength(PointCross(PointDifference(b, a), PointDifference(c, a))) / 2.0;
}

// Unnormalised normal of a triangle by its corner order.
Point3 TriangleCross(const PolySoup& m, int f) {
    const PolyFace& face = m.F(f);
    const Point3 a = P(m, face.corners[0]), b = P(m, face.corners[1]), c = P(m, face.corners[2]);
    return PointCross(PointDifference(b, a), PointDifference(c, a));
}

// Directed half-edges of every live face, counted.
std::map<std::pair<int, int>, int> DirectedEdges(const PolySoup& m) {
    std::map<std::pair<int, int>, int> out;
    int f = 0;
    while (m.next_F(f) == 0) {
        const PolyFace& face = m.F(f);
        const int n = face.cornerCount();
        for (int k = 0; k < n; ++k) ++out[{face.corners[k], face.corners[(k + 1) % n]}];
    }
    return out;
}

// Boundary loops of a mesh, each in the direction of its faces' half-edges.
std::vector<VertexLoop> BorderLoops(const PolySoup& m) {
    const auto directed = DirectedEdges(m);
    std::map<int, int> next;
    for (const auto& d : directed) {
        const auto back = directed.find({d.first.second, d.first.first});
        if (back == directed.end()) {
            EXPECT_EQ(next.count(d.first.first), 0u) << "pinched border at " << d.first.first;
            next[d.first.first] = d.first.second;
        }
    }
    std::vector<VertexLoop> loops;
    std::set<int> seen;
    for (const auto& s : next) {
        if (seen.count(s.first)) continue;
        VertexLoop loop;
        for (int v = s.first; !seen.count(v); v = next.at(v)) {
            seen.insert(v);
            loop.push_back(v);
        }
        loops.push_back(loop);
    }
    return loops;
}

struct HoledGrid {
    VertexLoop loop;       // the hole, along the neighbouring faces' half-edges
    double holeArea = 0;   // in the xy projection
    int borderEdges = 0;   // boundary edges of the grid's outer border
};

// A grid of n by n squares, heights from height(x, y), with the squares whose
// centres lie within radius of the middle taken out.
HoledGrid MakeHoledGrid(PolySoup& m, int n, double radius, const std::function<double(double, double)>& height) {
    std::vector<int> id(static_cast<std::size_t>((n + 1) * (n + 1)));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.add_V(Point3{double(i), double(j), height(i, j)}, 0.0, id[j * (n + 1) + i]);
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j * (n + 1) + i)]; };
    HoledGrid g;
    const double mid = n / 2.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const double dx = i + 0.5 - mid, dy = j + 0.5 - mid;
            if (dx * dx + dy * dy < radius * radius) {
                g.holeArea += 1.0;
                continue;
            }
            AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    for (const VertexLoop& l : BorderLoops(m)) {
        if (std::find(l.begin(), l.end(), at(0, 0)) != l.end())
            g.borderEdges = static_cast<int>(l.size());
        else
            g.loop = l;
    }
    return g;
}

double Flat(double, double) { return 0.0; }
double Wavy(double x, double y) { return 0.6 * std::sin(0.7 * x) * std::cos(0.5 * y); }

// What a sound patch looks like: the mesh is an oriented manifold whose only
// border is the grid's, the loop vertices are where they were, and the patch
// has no degenerate or (when flat) no reversed triangle.
void ExpectSoundPatch(const PolySoup& m, const HoledGrid& g, const std::map<int, Point3>& loopBefore,
                      const IdList& patch, bool flat) {
    for (const auto& lv : loopBefore) {
        ASSERT_TRUE(m.chk_V(lv.first));
        const Point3 p = P(m, lv.first);
        EXPECT_EQ(p.x, lv.second.x);
        EXPECT_EQ(p.y, lv.second.y);
        EXPECT_EQ(p.z, lv.second.z);
    }
    const auto directed = DirectedEdges(m);
    int border = 0;
    for (const auto& d : directed) {
        EXPECT_EQ(d.second, 1) << "half-edge " << d.first.first << "->" << d.first.second << " used twice";
        if (!directed.count({d.first.second, d.first.first})) ++border;
    }
    EXPECT_EQ(border, g.borderEdges);
    const std::set<int> unique(patch.begin(), patch.end());
    EXPECT_EQ(unique.size(), patch.size());
    double area = 0.0;
    for (int f : patch) {
        ASSERT_TRUE(m.chk_F(f));
        ASSERT_TRUE(m.F(f).isTriangle());
        const double a = TriangleArea(m, f);
        EXPECT_GT(a, 1e-8) << "face " << f;
        area += a;
        if (flat) {
            EXPECT_GT(TriangleCross(m, f).z, 0.0) << "face " << f << " is turned over";
            for (int k = 0; k < 3; ++k) EXPECT_EQ(P(m, m.F(f).corners[k]).z, 0.0);
        }
    }
    if (flat) {
        EXPECT_NEAR(area, g.holeArea, 1e-9 * g.holeArea);
    }
}

std::map<int, Point3> Positions(const PolySoup& m, const VertexLoop& loop) {
    std::map<int, Point3> out;
    for (int v : loop) out[v] = P(m, v);
    return out;
}

double InnerEdgeMean(const PolySoup& m, const FillHole& fill) {
    double sum = 0.0;
    const std::vector<Edge> edges = fill.InnerEdges();
    for (const Edge& e : edges) sum += PointDistance(P(m, e.first), P(m, e.second));
    return edges.empty() ? 0.0 : sum / edges.size();
}

// The oriented triangles of a mesh as rotation-free keys, whatever their ids.
std::multiset<std::vector<int>> OrientedTriangles(const PolySoup& m) {
    std::multiset<std::vector<int>> out;
    int f = 0;
    while (m.next_F(f) == 0) {
        std::vector<int> c(m.F(f).corners, m.F(f).corners + 3);
        std::rotate(c.begin(), std::min_element(c.begin(), c.end()), c.end());
        out.insert(c);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- circumsphere

TEST(CentroidRefinement, CircumsphereByHand) {
    struct Case {
        Point3 a, b, c;
        Point3 centre;
        double radius;
    };
    const double r3 = std::sqrt(3.0);
    const Case cases[] = {
        {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {1, 1, 0}, std::sqrt(2.0)},
        // Equilateral triangle of side sqrt(3) about (1, 2, 3), tilted into the yz plane.
        {{1, 3, 3}, {1, 1.5, 3 + r3 / 2}, {1, 1.5, 3 - r3 / 2}, {1, 2, 3}, 1.0},
        // Obtuse: the centre lies outside the triangle.
        {{0, 0, 0}, {4, 0, 0}, {2, 1, 0}, {2, -1.5, 0}, 2.5},
    };
    for (const Case& c : cases) {
        PolySoup m;
        const int a = AddPoints(m, {c.a, c.b, c.c});
        const int f = AddFace(m, {a, a + 1, a + 2});
        const VertexLoop loop{a, a + 1, a + 2};
        FillHole fill(m, loop, true);
        double radius = 0;
        Point3 centre;
        fill.Circumsphere(f, radius, centre);
        EXPECT_NEAR(radius, c.radius, 1e-12);
        EXPECT_NEAR(centre.x, c.centre.x, 1e-12);
        EXPECT_NEAR(centre.y, c.centre.y, 1e-12);
        EXPECT_NEAR(centre.z, c.centre.z, 1e-12);
    }
    // Collinear corners have no sphere: nothing can lie inside it.
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}});
    const int f = AddFace(m, {a, a + 1, a + 2});
    const VertexLoop loop{a, a + 1, a + 2};
    FillHole fill(m, loop, true);
    double radius = -1;
    Point3 centre;
    fill.Circumsphere(f, radius, centre);
    EXPECT_EQ(radius, 0.0);
}

// ---------------------------------------------------------------- edge swaps

namespace {

// Two triangles on the diagonal a-b = (0,0)-(4,0): F0 = (a, d, b) below it
// with d = (2, -1), F1 = (a, b, c) above it. With sameWay F0 is (a, b, d) and
// both run a -> b, a pair no flip can turn into a consistent one.
struct Kite {
    int a, b, c, d, f0, f1;
};

Kite MakeKite(PolySoup& m, double cx, double cy, bool sameWay = false) {
    Kite k;
    k.a = AddPoints(m, {{0, 0, 0}});
    k.b = AddPoints(m, {{4, 0, 0}});
    k.d = AddPoints(m, {{2, -1, 0}});
    k.c = AddPoints(m, {{cx, cy, 0}});
    k.f0 = sameWay ? AddFace(m, {k.a, k.b, k.d}) : AddFace(m, {k.a, k.d, k.b});
    k.f1 = AddFace(m, {k.a, k.b, k.c});
    return k;
}

}  // namespace

TEST(CentroidRefinement, RelaxEdgeSwapsOnlyWhenTheOppositeCornerIsInside) {
    // F0 = (a, d, b) has its circumcircle through (0,0), (4,0), (2,-1): centre
    // (2, 1.5), radius 2.5, so it reaches up to y = 4.
    struct Case {
        double cy;
        bool swapped;
    };
    const Case cases[] = {{1.0, true}, {3.9, true}, {4.1, false}, {6.0, false}};
    for (const Case& c : cases) {
        PolySoup m;
        const Kite k = MakeKite(m, 2.0, c.cy);
        const VertexLoop loop{k.a, k.d, k.b, k.c};
        FillHole fill(m, loop, true);
        fill.newFaces = {k.f0, k.f1};
        EXPECT_EQ(fill.RelaxEdge(k.a, k.b), c.swapped) << "cy=" << c.cy;
        EXPECT_EQ(m.FacesOfEdge(k.a, k.b).size(), c.swapped ? 0u : 2u);
        EXPECT_EQ(m.FacesOfEdge(k.c, k.d).size(), c.swapped ? 2u : 0u);
        // Still one oriented disc.
        for (const auto& d : DirectedEdges(m)) EXPECT_EQ(d.second, 1);
    }
}

TEST(CentroidRefinement, RelaxEdgeRefusals) {
    enum Refusal { kJoined, kSplitThisPass, kSameDirection };
    for (Refusal r : {kJoined, kSplitThisPass, kSameDirection}) {
        PolySoup m;
        const Kite k = MakeKite(m, 2.0, 1.0, r == kSameDirection);
        const VertexLoop loop{k.a, k.d, k.b, k.c};
        FillHole fill(m, loop, true);
        fill.newFaces = {k.f0, k.f1};
        if (r == kJoined) {
            // c and d are joined elsewhere: a swap would double that edge.
            const int e = AddPoints(m, {{9, 9, 9}});
            AddFace(m, {k.c, k.d, e});
        }
        if (r == kSplitThisPass) fill.splitTriangles.insert(SortedTriple(k.b, k.c, k.d));
        const auto before = OrientedTriangles(m);
        EXPECT_FALSE(fill.RelaxEdge(k.a, k.b)) << "case " << r;
        EXPECT_EQ(OrientedTriangles(m), before) << "case " << r;
    }
}

// ---------------------------------------------------------------- centroid splits

namespace {

// An equilateral triangle whose corners lie 1 from its centroid (0, 0, 0),
// triangulated and ready for a refinement run with hand-set sizes.
struct OneTriangle {
    PolySoup m;
    VertexLoop loop;
    std::set<Edge> loopEdges;
};

void MakeOneTriangle(OneTriangle& t) {
    const double h = std::sqrt(3.0) / 2.0;
    const int a = AddPoints(t.m, {{1, 0, 0}, {-0.5, h, 0}, {-0.5, -h, 0}});
    t.loop = {a, a + 1, a + 2};
    for (int k = 0; k < 3; ++k) t.loopEdges.insert(MakeEdge(t.loop[k], t.loop[(k + 1) % 3]));
}

}  // namespace

TEST(CentroidRefinement, SplitTestAndCentroidSizes) {
    // Every side is a loop edge, so a corner at distance 1 splits while the
    // sizes stay below 2^(1/4) = 1.18921.
    struct Case {
        int word;
        double corner;  // target size of every corner
        double far, dist;
        bool split;
        double centroidSize;
    };
    const Case cases[] = {
        {1, 1.0, 0, 0, true, 1.0},
        {1, 1.18, 0, 0, true, 1.18},
        {1, 1.19, 0, 0, false, 0},
        // Graded (g = 1): farther than dist from the loop gives far.
        {9, 0.1, 0.5, 0.5, true, 0.5},
        {9, 0.1, 2.0, 0.5, false, 0},
        // Nearer: from the corners' mean towards far, by distance over dist.
        {9, 0.6, 1.0, 4.0, true, 0.7},
        // A mean already at or above far stays.
        {9, 1.0, 0.8, 4.0, true, 1.0},
        // No size at all: never split.
        {1, 0.0, 0, 0, false, 0},
        {9, 0.0, 0.0, 4.0, false, 0},
    };
    for (const Case& c : cases) {
        OneTriangle t;
        MakeOneTriangle(t);
        FillHole fill(t.m, t.loop, true);
        ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
        fill.remsh = c.word;
        for (int v : t.loop) fill.targetSize[v] = c.corner;
        fill.far = c.far;
        fill.dist = c.dist;
        ASSERT_EQ(fill.Remesh(t.loopEdges), 0);
        const std::string label = "word " + std::to_string(c.word) + " corner " + std::to_string(c.corner);
        ASSERT_EQ(fill.newFaces.size(), c.split ? 3u : 1u) << label;
        ASSERT_EQ(t.m.liveVertexCount(), c.split ? 4 : 3) << label;
        if (!c.split) continue;
        int v = 0;
        for (int k = 0; t.m.next_V(k) == 0;)
            if (std::find(t.loop.begin(), t.loop.end(), k) == t.loop.end()) v = k;
        EXPECT_NEAR(PointLength(P(t.m, v)), 0.0, 1e-15) << label;
        EXPECT_NEAR(fill.targetSize.at(v), c.centroidSize, 1e-12) << label;
        // The three triangles keep the orientation of the one they replace.
        for (int f : fill.newFaces) EXPECT_GT(TriangleCross(t.m, f).z, 0.0) << label;
    }
}

TEST(CentroidRefinement, AFaceWithoutLoopEdgeNeedsTheWiderReach) {
    // Corners at distance 1 from the centroid, no side on the loop: the reach
    // is sqrt(2) instead of 2^(1/4).
    for (double corner : {1.3, 1.42}) {
        OneTriangle t;
        MakeOneTriangle(t);
        FillHole fill(t.m, t.loop, true);
        ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
        fill.remsh = 1;
        for (int v : t.loop) fill.targetSize[v] = corner;
        ASSERT_EQ(fill.Remesh(std::set<Edge>{}), 0);
        EXPECT_EQ(fill.newFaces.size(), corner < std::sqrt(2.0) ? 3u : 1u) << corner;
    }
}

TEST(CentroidRefinement, ZeroTargetSizesEndAtOnce) {
    // Loop vertices without faces have the one-ring size 0: nothing can ever
    // be small enough, so nothing is split.
    PolySoup m;
    VertexLoop loop;
    for (int k = 0; k < 24; ++k) {
        const double t = 2 * M_PI * k / 24;
        loop.push_back(AddPoints(m, {{5 * std::cos(t), 5 * std::sin(t), 0}}));
    }
    for (int word : {1, 9, 201 - 64}) {
        PolySoup copy(m);
        FillHole fill(copy, loop, true);
        IdList out;
        ASSERT_EQ(fill.Fill(word, &out, false), 0);
        EXPECT_EQ(out.size(), 22u) << "word " << word;
    }
}

TEST(CentroidRefinement, OneZeroSizeAmongOthersStillEnds) {
    // A loop vertex whose neighbours coincide with it has the size 0; the
    // sizes interpolated towards it shrink, but refinement must still end.
    for (int word : {1, 9}) {
        PolySoup m;
        VertexLoop loop;
        for (int k = 0; k < 24; ++k) {
            const double t = 2 * M_PI * k / 24;
            loop.push_back(AddPoints(m, {{5 * std::cos(t), 5 * std::sin(t), 0}}));
        }
        std::set<Edge> loopEdges;
        for (int k = 0; k < 24; ++k) loopEdges.insert(MakeEdge(loop[k], loop[(k + 1) % 24]));
        FillHole fill(m, loop, true);
        ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
        fill.remsh = word;
        for (int v : loop) fill.targetSize[v] = 1.3;
        fill.targetSize[loop[0]] = 0.0;
        fill.far = 1.3;
        fill.dist = 7.8;
        ASSERT_EQ(fill.Remesh(loopEdges), 0);
        EXPECT_GT(fill.newFaces.size(), 22u);
        EXPECT_LT(fill.newFaces.size(), 20000u);
        double area = 0;
        for (int f : fill.newFaces) {
            EXPECT_GT(TriangleCross(m, f).z, 0.0);
            area += TriangleArea(m, f);
        }
        // The regular 24-gon of radius 5.
        EXPECT_NEAR(area, 12 * 25 * std::sin(2 * M_PI / 24), 1e-9);
    }
}

TEST(CentroidRefinement, PlanarHolesStaySoundForEveryWord) {
    // Refine only, graded with relaxation (the pipeline's word without fairing),
    // loop-edge sizes, and graded with relaxation on loop-edge sizes.
    for (int word : {1, 9, 5, 13, 17}) {
        for (double radius : {2.2, 4.3}) {
            PolySoup m;
            const HoledGrid g = MakeHoledGrid(m, 12, radius, Flat);
            const auto before = Positions(m, g.loop);
            FillHole fill(m, g.loop, false);
            IdList out;
            ASSERT_EQ(fill.Fill(word, &out, false), 0) << word;
            SCOPED_TRACE("word " + std::to_string(word) + " radius " + std::to_string(radius));
            ExpectSoundPatch(m, g, before, out, true);
            EXPECT_GT(out.size(), g.loop.size() - 2);
            // The patch comes down to the loop's sizes: unit grid edges.
            const double mean = InnerEdgeMean(m, fill);
            EXPECT_GT(mean, 0.5);
            EXPECT_LT(mean, 2.0);
        }
    }
}

TEST(CentroidRefinement, AlreadySmallTrianglesAreLeftAlone) {
    // A hole of one grid square: its two triangles are smaller than any corner's size.
    PolySoup m;
    const HoledGrid g = MakeHoledGrid(m, 5, 0.5, Flat);
    ASSERT_EQ(g.loop.size(), 4u);
    FillHole fill(m, g.loop, false);
    IdList out;
    ASSERT_EQ(fill.Fill(9, &out, false), 0);
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(m.liveVertexCount(), 36);
    ExpectSoundPatch(m, g, Positions(m, g.loop), out, true);
}

// ---------------------------------------------------------------- isotropic remeshing

TEST(IsotropicRemeshing, PlanarHolesStaySoundForEveryWord) {
    // Uniform target avrg and far; per-vertex sizes with midpoints, with
    // weighted split points, and with weighted, graded split points.
    for (int word : {3, 11, 19, 51, 59, 7}) {
        for (double radius : {2.2, 4.3}) {
            PolySoup m;
            const HoledGrid g = MakeHoledGrid(m, 12, radius, Flat);
            const auto before = Positions(m, g.loop);
            FillHole fill(m, g.loop, false);
            IdList out;
            ASSERT_EQ(fill.Fill(word, &out, false), 0) << word;
            SCOPED_TRACE("word " + std::to_string(word) + " radius " + std::to_string(radius));
            ExpectSoundPatch(m, g, before, out, true);
            const double mean = InnerEdgeMean(m, fill);
            EXPECT_GT(mean, 0.5);
            EXPECT_LT(mean, 2.0);
        }
    }
}

TEST(IsotropicRemeshing, WavyHolesStayOrientedManifolds) {
    for (int word : {3, 11, 59, 9}) {
        PolySoup m;
        const HoledGrid g = MakeHoledGrid(m, 14, 5.2, Wavy);
        const auto before = Positions(m, g.loop);
        FillHole fill(m, g.loop, false);
        IdList out;
        ASSERT_EQ(fill.Fill(word, &out, false), 0) << word;
        SCOPED_TRACE("word " + std::to_string(word));
        ExpectSoundPatch(m, g, before, out, false);
        EXPECT_GT(out.size(), g.loop.size());
    }
}

TEST(IsotropicRemeshing, ASplitPointNeverWeldsToAnUnrelatedVertex) {
    // A square of side 4 is cut along its diagonal, whose midpoint (2, 2, 0) is
    // also a corner of an unrelated standing triangle.
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}});
    const int s = AddPoints(m, {{2, 2, 0}, {2, 2, 1}, {3, 2, 1}});
    const int standing = AddFace(m, {s, s + 1, s + 2});
    const VertexLoop loop{a, a + 1, a + 2, a + 3};
    FillHole fill(m, loop, true);
    IdList out;
    // Loop-edge sizes 4: the diagonal of 5.66 is longer than 4 * 4/3.
    ASSERT_EQ(fill.Fill(7, &out, false), 0);
    ASSERT_GT(out.size(), 2u);
    EXPECT_EQ(m.V(s).faces, IdList{standing});
    double area = 0;
    for (int f : out) {
        EXPECT_GT(TriangleCross(m, f).z, 0.0);
        for (int k = 0; k < 3; ++k) EXPECT_NE(m.F(f).corners[k], s);
        area += TriangleArea(m, f);
    }
    EXPECT_NEAR(area, 16.0, 1e-12);
}

namespace {

// A hexagon of loop vertices around two interior vertices a = (-0.2, 0) and
// b = (0.2, 0) that share the neighbours L1 and L4.
struct Hexagon {
    PolySoup m;
    VertexLoop loop;
    int a = 0, b = 0;
    IdList faces;
};

void MakeHexagon(Hexagon& h, double half = 0.2) {
    for (int k = 0; k < 6; ++k) {
        const double t = M_PI / 3 * k;
        h.loop.push_back(AddPoints(h.m, {{2 * std::cos(t), 2 * std::sin(t), 0}}));
    }
    h.a = AddPoints(h.m, {{-half, 0, 0}});
    h.b = AddPoints(h.m, {{half, 0, 0}});
    const IdList& L = h.loop;
    h.faces = {AddFace(h.m, {h.b, L[5], L[0]}), AddFace(h.m, {h.b, L[0], L[1]}), AddFace(h.m, {h.b, L[1], h.a}),
               AddFace(h.m, {h.a, L[1], L[2]}), AddFace(h.m, {h.a, L[2], L[3]}), AddFace(h.m, {h.a, L[3], L[4]}),
               AddFace(h.m, {h.a, L[4], h.b}), AddFace(h.m, {h.b, L[4], L[5]})};
}

}  // namespace

TEST(IsotropicRemeshing, CollapseLimits) {
    // The edge a-b is 0.4 long; every other vertex lies within 2.2 of both ends.
    struct Case {
        double collapse, split;
        int count;
    };
    const Case cases[] = {{0.5, 10.0, 1}, {0.4, 10.0, 0}, {0.5, 1.0, 0}};
    for (const Case& c : cases) {
        Hexagon h;
        MakeHexagon(h);
        FillHole fill(h.m, h.loop, true);
        fill.newFaces = h.faces;
        EXPECT_EQ(fill.CollapseShortEdges(c.collapse, c.split), c.count) << c.collapse << " " << c.split;
        if (c.count == 0) {
            EXPECT_EQ(fill.newFaces.size(), 8u);
            continue;
        }
        // a went onto b, which kept its place; the two faces of a-b are gone.
        EXPECT_FALSE(h.m.chk_V(h.a));
        EXPECT_EQ(P(h.m, h.b).x, 0.2);
        EXPECT_EQ(fill.newFaces.size(), 6u);
        double area = 0;
        for (int f : fill.newFaces) {
            ASSERT_TRUE(h.m.chk_F(f));
            EXPECT_GT(TriangleCross(h.m, f).z, 0.0);
            area += TriangleArea(h.m, f);
        }
        EXPECT_NEAR(area, 6 * std::sqrt(3.0), 1e-12);
    }
}

TEST(IsotropicRemeshing, ChordsBetweenLoopVerticesAreNeverCollapsed) {
    // A thin quadrilateral: its diagonal joins two loop vertices 0.1 apart.
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {1, -0.05, 0}, {2, 0, 0}, {1, 0.05, 0}});
    const VertexLoop loop{a, a + 1, a + 2, a + 3};
    FillHole fill(m, loop, true);
    ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
    const auto before = OrientedTriangles(m);
    EXPECT_EQ(fill.CollapseShortEdges(5.0, 50.0), 0);
    EXPECT_EQ(OrientedTriangles(m), before);
    EXPECT_EQ(m.liveVertexCount(), 4);
}

TEST(IsotropicRemeshing, SplitLimitIsStrict) {
    struct Case {
        double split;
        int count;
    };
    // The chord of the triangulated unit square is sqrt(2) long.
    const double chord = std::sqrt(2.0);
    for (const Case& c : {Case{chord, 0}, Case{chord * 0.999, 1}}) {
        PolySoup m;
        const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        const VertexLoop loop{a, a + 1, a + 2, a + 3};
        FillHole fill(m, loop, true);
        ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
        EXPECT_EQ(fill.SplitLongEdges(c.split), c.count);
        EXPECT_EQ(fill.newFaces.size(), c.count ? 4u : 2u);
        if (c.count) {
            // The new vertex is the chord's midpoint.
            EXPECT_EQ(m.liveVertexCount(), 5);
            const IdSet inner = fill.InnerVertices();
            ASSERT_EQ(inner.size(), 1u);
            EXPECT_EQ(P(m, *inner.begin()).x, 0.5);
            EXPECT_EQ(P(m, *inner.begin()).y, 0.5);
        }
    }
}

TEST(IsotropicRemeshing, AdaptiveSplitPointsAndSizes) {
    // A rhombus cut along its chord from (4, -4) to (4, 4), whose ends have the
    // sizes 1 and 3: 8 is longer than 4/3 of their mean.
    struct Case {
        int word;
        double fraction, size;
    };
    const Case cases[] = {{1 | 2 | 32, 0.25, 1.5}, {1 | 2 | 16, 0.5, 2.0}};
    for (const Case& c : cases) {
        PolySoup m;
        const int a = AddPoints(m, {{0, 0, 0}, {4, -4, 0}, {8, 0, 0}, {4, 4, 0}});
        const VertexLoop loop{a, a + 1, a + 2, a + 3};
        FillHole fill(m, loop, true);
        ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
        ASSERT_EQ(m.FacesOfEdge(a + 1, a + 3).size(), 2u);
        fill.remsh = c.word;
        fill.targetSize = {{a, 100.0}, {a + 1, 1.0}, {a + 2, 100.0}, {a + 3, 3.0}};
        fill.splitFactor = 4.0 / 3.0;
        EXPECT_EQ(fill.SplitLongEdgesAdaptive(), 1);
        const IdSet inner = fill.InnerVertices();
        ASSERT_EQ(inner.size(), 1u);
        const int v = *inner.begin();
        EXPECT_EQ(P(m, v).x, 4.0);
        EXPECT_DOUBLE_EQ(P(m, v).y, -4 + 8 * c.fraction);
        EXPECT_DOUBLE_EQ(fill.targetSize.at(v), c.size);
        EXPECT_EQ(fill.newFaces.size(), 4u);
    }
}

TEST(IsotropicRemeshing, ZeroTargetEndsWithoutSplitting) {
    // One-ring sizes of vertices without faces are 0: avrg and far are 0 too.
    for (int word : {3, 11, 19, 59}) {
        PolySoup m;
        VertexLoop loop;
        for (int k = 0; k < 40; ++k) {
            const double t = 2 * M_PI * k / 40;
            loop.push_back(AddPoints(m, {{10 * std::cos(t), 10 * std::sin(t), 0}}));
        }
        FillHole fill(m, loop, true);
        IdList out;
        ASSERT_EQ(fill.Fill(word, &out, false), 0);
        EXPECT_EQ(out.size(), 38u) << word;
    }
}

// ---------------------------------------------------------------- valences

namespace {

int ValenceDeviation(FillHole& fill, PolySoup& m) {
    int sum = 0;
    int v = 0;
    IdList around;
    while (m.next_V(v) == 0) {
        m.adj_V_V(around, v);
        sum += std::abs(static_cast<int>(around.size()) - fill.TargetValence(v));
    }
    return sum;
}

}  // namespace

TEST(IsotropicRemeshing, TargetValence) {
    Hexagon h;
    MakeHexagon(h);
    FillHole fill(h.m, h.loop, true);
    EXPECT_EQ(fill.TargetValence(h.a), 6);
    EXPECT_EQ(fill.TargetValence(h.loop[0]), 4);
}

TEST(IsotropicRemeshing, FlipsKeepOnlyWhatEvensOutValences) {
    // A fan of eight border vertices from the last one: far from valence 4.
    PolySoup m;
    VertexLoop loop;
    for (int k = 0; k < 8; ++k) {
        const double t = M_PI / 4 * k;
        loop.push_back(AddPoints(m, {{std::cos(t), std::sin(t), 0}}));
    }
    FillHole fill(m, loop, true);
    for (int k = 0; k < 6; ++k) fill.newFaces.push_back(AddFace(m, {loop[k], loop[k + 1], loop[7]}));
    const int before = ValenceDeviation(fill, m);
    const Point3 p0 = P(m, loop[0]);
    const int kept = fill.equalize_valences();
    EXPECT_GT(kept, 0);
    EXPECT_LT(ValenceDeviation(fill, m), before);
    for (const auto& d : DirectedEdges(m)) EXPECT_EQ(d.second, 1);
    for (int f : fill.newFaces) EXPECT_GT(TriangleCross(m, f).z, 1e-8);
    EXPECT_EQ(P(m, loop[0]).x, p0.x);

    // A square: either diagonal gives the same deviation, so the flip is undone.
    PolySoup sq;
    const int a = AddPoints(sq, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    const VertexLoop sl{a, a + 1, a + 2, a + 3};
    FillHole square(sq, sl, true);
    ASSERT_EQ(square.Fill(0, nullptr, false), 0);
    const auto tris = OrientedTriangles(sq);
    EXPECT_EQ(square.equalize_valences(), 0);
    EXPECT_EQ(OrientedTriangles(sq), tris);
}

TEST(IsotropicRemeshing, FlipsOntoAnExistingEdgeOrRefusedAreSkipped) {
    // A closed tetrahedron: the patch is two of its faces, and the edge a flip
    // would make is already there. Then two faces that run their edge the same
    // way, which the mesh refuses to flip.
    for (int fixture = 0; fixture < 2; ++fixture) {
        PolySoup m;
        const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
        IdList patch;
        if (fixture == 0) {
            patch = {AddFace(m, {a, a + 2, a + 1}), AddFace(m, {a, a + 1, a + 3})};
            AddFace(m, {a + 1, a + 2, a + 3});
            AddFace(m, {a + 2, a, a + 3});
        } else {
            patch = {AddFace(m, {a, a + 1, a + 2}), AddFace(m, {a, a + 1, a + 3})};
        }
        const VertexLoop loop{a + 2, a + 3};
        FillHole fill(m, loop, true);
        fill.newFaces = patch;
        const auto before = OrientedTriangles(m);
        testing::internal::CaptureStdout();
        EXPECT_EQ(fill.equalize_valences(), 0) << fixture;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(OrientedTriangles(m), before) << fixture;
        EXPECT_EQ(m.liveFaceCount(), fixture == 0 ? 4 : 2);
    }
}

// ---------------------------------------------------------------- relaxation

TEST(TangentialRelaxationTest, MovesInTheTangentPlaneTowardsTheCentroid) {
    // A pyramid over the unit square with its apex off-centre: the apex moves
    // to the centroid of its neighbours, pushed back along its normal.
    for (const Point3 apex : {Point3{0.3, 0.1, 0.0}, Point3{0.3, 0.1, 0.5}, Point3{-0.2, 0.25, -0.4}}) {
        PolySoup m;
        const int a = AddPoints(m, {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}});
        const int v = AddPoints(m, {apex});
        const VertexLoop loop{a, a + 1, a + 2, a + 3};
        FillHole fill(m, loop, true);
        for (int k = 0; k < 4; ++k) fill.newFaces.push_back(AddFace(m, {loop[k], loop[(k + 1) % 4], v}));
        // Area-weighted normal by hand: the sum of the faces' cross products.
        Point3 n;
        for (int f : fill.newFaces) n = PointSum(n, TriangleCross(m, f));
        n = PointDivide(n, PointLength(n));
        const Point3 c{0, 0, 0};
        const Point3 p = apex;
        const Point3 expect = PointSum(c, PointScale(n, PointDot(PointDifference(p, c), n)));
        TangentialRelaxation(fill);
        EXPECT_NEAR(P(m, v).x, expect.x, 1e-14);
        EXPECT_NEAR(P(m, v).y, expect.y, 1e-14);
        EXPECT_NEAR(P(m, v).z, expect.z, 1e-14);
        // The move lies in the tangent plane, and the loop did not move.
        EXPECT_NEAR(PointDot(PointDifference(P(m, v), p), n), 0.0, 1e-14);
        EXPECT_EQ(P(m, a).x, -1.0);
        EXPECT_EQ(P(m, a).z, 0.0);
    }
}

TEST(TangentialRelaxationTest, ANormalThatIsNotFiniteStepsPastTheCentroid) {
    // Coordinates so large that every cross product overflows.
    const double s = 1e160;
    PolySoup m;
    const int a = AddPoints(m, {{-s, -s, 0}, {s, -s, 0}, {s, s, 0}, {-s, s, 0}});
    const Point3 p{0.3 * s, 0.1 * s, 0.2 * s};
    const int v = AddPoints(m, {p});
    const VertexLoop loop{a, a + 1, a + 2, a + 3};
    FillHole fill(m, loop, true);
    for (int k = 0; k < 4; ++k) fill.newFaces.push_back(AddFace(m, {loop[k], loop[(k + 1) % 4], v}));
    TangentialRelaxation(fill);
    // 1.5 c - 0.5 p with the centroid c at the origin.
    EXPECT_DOUBLE_EQ(P(m, v).x, -0.5 * p.x);
    EXPECT_DOUBLE_EQ(P(m, v).y, -0.5 * p.y);
    EXPECT_DOUBLE_EQ(P(m, v).z, -0.5 * p.z);
}

TEST(RefinementParallel, SameMeshForOneAndEightThreads) {
    const int saved = omp_get_max_threads();
    for (int word : {9, 11, 59, 201 - 64}) {
        std::vector<std::vector<double>> coords(2);
        std::vector<std::multiset<std::vector<int>>> tris(2);
        std::vector<IdList> outs(2);
        for (int run = 0; run < 2; ++run) {
            omp_set_num_threads(run == 0 ? 1 : 8);
            PolySoup m;
            const HoledGrid g = MakeHoledGrid(m, 16, 6.3, Wavy);
            FillHole fill(m, g.loop, false);
            ASSERT_EQ(fill.Fill(word, &outs[run], false), 0);
            int v = 0;
            while (m.next_V(v) == 0) {
                coords[run].push_back(m.V(v).x);
                coords[run].push_back(m.V(v).y);
                coords[run].push_back(m.V(v).z);
            }
            tris[run] = OrientedTriangles(m);
        }
        EXPECT_EQ(outs[0], outs[1]) << word;
        EXPECT_EQ(coords[0], coords[1]) << word;  // bit for bit
        EXPECT_EQ(tris[0], tris[1]) << word;
    }
    omp_set_num_threads(saved);
}

TEST(RefinementMemory, FailuresEndInMinusTenWithOneLine) {
    // One line: a known prefix and the failure's description.
    auto oneLine = [](const std::string& err) {
        const std::string tail = "std::bad_alloc\n";
        if (err.size() < tail.size() || err.compare(err.size() - tail.size(), tail.size(), tail) != 0) return false;
        if (std::count(err.begin(), err.end(), '\n') != 1) return false;
        const std::string head = err.substr(0, err.size() - tail.size());
        for (const char* prefix : {"FillHole::Fill ERROR ", "FillHole::Remesh ERROR ", "FillHole::Trace ERROR ",
                                   "PolySoup::createFace ERROR ", "allocateBlock ERROR "})
            if (head == prefix) return true;
        const std::string mesh = "Vornmesh::PolySoup::";
        return head.compare(0, mesh.size(), mesh) == 0 && head.size() > mesh.size() + 7 &&
               head.compare(head.size() - 7, 7, " ERROR ") == 0;
    };
    // One thread: the sweep runs the whole fill once per allocation.
    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    // Centroid refinement without grading, adaptive remeshing with graded sizes.
    for (int word : {1, 59}) {
        bool succeeded = false;
        for (long k = 0; k < 40000 && !succeeded; ++k) {
            PolySoup m;
            const HoledGrid g = MakeHoledGrid(m, 5, 1.6, Wavy);
            IdList out{1};
            testing::internal::CaptureStderr();
            int status = 0;
            {
                FillHole fill(m, g.loop, false);
                testsupport::ScopedAllocFailure fail(k);
                status = fill.Fill(word, &out, false);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            if (status == 0) {
                succeeded = true;
                EXPECT_EQ(err, "");
                ExpectSoundPatch(m, g, Positions(m, g.loop), out, false);
            } else {
                ASSERT_EQ(status, -10) << "word " << word << " k=" << k;
                EXPECT_TRUE(out.empty());
                ASSERT_TRUE(oneLine(err)) << "word " << word << " k=" << k << ": " << err;
                // Whatever was done stays a closed, oriented surface.
                for (const auto& d : DirectedEdges(m)) ASSERT_EQ(d.second, 1) << "word " << word << " k=" << k;
            }
        }
        EXPECT_TRUE(succeeded) << word;
    }
    omp_set_num_threads(saved);
}
