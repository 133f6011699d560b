/*
 * Tests the minimum-weight triangulation that FillHole and TriangulateLoop use to close a loop of
 * vertices, together with the reporting around it. Rings, free polygons and flat convex holes
 * supply the loops. ReferenceWeight recomputes each candidate triangle's (dihedral, area) weight
 * from mesh queries, and AllTriangulations with Aggregate and LexLess searches every triangulation
 * by brute force. This lets the packed weightTable, the splitTable and the faces Trace creates be
 * checked against the exhaustive optimum. Other tests cover refused loops, chords that already
 * carry faces, degenerate loops, a closed cylinder, identical results across OpenMP thread counts,
 * inner edges and vertices, log lines, and allocation failures ending in -10.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "holefill/FillHole.h"

using namespace Vornmesh;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The hole of MakeRing in two orders; hole starts at inner[0] and then runs backwards, inner[n-1]
// down to inner[1].
struct Ring {
    IdList inner;       // loop vertices, counter-clockwise seen from +z
    VertexLoop hole;    // the same vertices in the direction of the border half-edges
};

// An annulus facing +z around a hole of n vertices on the unit circle, whose
// heights follow a wave plus optional noise.
Ring MakeRing(PolySoup& m, int n, double amplitude, int waves, unsigned seed = 0, double noise = 0.0) {
    // Noise is drawn only when it is positive, so rings without noise use no random numbers.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-noise, noise);
    Ring r;
    IdList outer;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * kPi * k / n;
        // The inner vertex takes the wave height plus noise and a radius jittered around 1; the
        // outer vertex sits at radius 2 with half that height.
        const double z = amplitude * std::sin(waves * t) + (noise > 0 ? jitter(rng) : 0.0);
        const double rad = 1.0 + (noise > 0 ? jitter(rng) : 0.0);
        int a = 0, b = 0;
        m.add_V(Point3{rad * std::cos(t), rad * std::sin(t), z}, 0.0, a);
        m.add_V(Point3{2.0 * std::cos(t), 2.0 * std::sin(t), 0.5 * z}, 0.0, b);
        r.inner.push_back(a);
        outer.push_back(b);
    }
    // Two triangles per sector, both counter-clockwise from +z. The second holds half-edge
    // inner[k+1] -> inner[k], so the free border runs clockwise around the hole, in the order hole
    // stores.
    for (int k = 0; k < n; ++k) {
        const int k1 = (k + 1) % n;
        testsupport::AddFace(m, {r.inner[k], outer[k], outer[k1]});
        testsupport::AddFace(m, {r.inner[k], outer[k1], r.inner[k1]});
    }
    r.hole.push_back(r.inner[0]);
    for (int k = n - 1; k >= 1; --k) r.hole.push_back(r.inner[k]);
    return r;
}

IdList Corners(const PolySoup& m, int f) {
    const PolyFace& face = m.F(f);
    return IdList(face.corners, face.corners + face.cornerCount());
}

// Directed half-edges of a face.
std::vector<std::pair<int, int>> HalfEdges(const PolySoup& m, int f) {
    const IdList c = Corners(m, f);
    std::vector<std::pair<int, int>> out;
    for (std::size_t k = 0; k < c.size(); ++k) out.emplace_back(c[k], c[(k + 1) % c.size()]);
    return out;
}

// Number of live faces on every edge of the mesh.
std::map<Edge, int> EdgeFaceCounts(const PolySoup& m) {
    // Keyed by MakeEdge of each half-edge, so both directions of an edge add to the same count.
    std::map<Edge, int> counts;
    int f = 0;
    while (m.next_F(f) == 0)
        for (const auto& h : HalfEdges(m, f)) ++counts[MakeEdge(h.first, h.second)];
    return counts;
}

// The patch closes the loop: n - 2 triangles, each loop edge used once and in
// the direction that continues the loop's orientation.
void ExpectClosesLoop(const PolySoup& m, const VertexLoop& loop, bool orientation, const IdList& patch) {
    // The patch must be n - 2 live faces, each with exactly three corners.
    const int n = static_cast<int>(loop.size());
    ASSERT_EQ(static_cast<int>(patch.size()), n - 2);
    // Counts each directed half-edge over the patch faces only.
    std::map<std::pair<int, int>, int> directed;
    for (int f : patch) {
        ASSERT_TRUE(m.chk_F(f));
        ASSERT_EQ(m.F(f).cornerCount(), 3);
        for (const auto& h : HalfEdges(m, f)) ++directed[h];
    }
    for (int k = 0; k < n; ++k) {
        const int a = loop[k], b = loop[(k + 1) % n];
        // With orientation true the patch must hold a -> b along the loop; with false it must hold
        // b -> a.
        const auto along = orientation ? std::make_pair(a, b) : std::make_pair(b, a);
        const auto against = orientation ? std::make_pair(b, a) : std::make_pair(a, b);
        EXPECT_EQ(directed[along], 1) << "loop edge " << k;
        EXPECT_EQ(directed[against], 0) << "loop edge " << k;
    }
}

Point3 Pos(const PolySoup& m, int v) { return m.V(v).point(); }

// The weight of a candidate triangle worked out from the mesh itself, by its
// adjacency queries and face coordinates.
FillHole::Weight ReferenceWeight(const PolySoup& m, const VertexLoop& loop, bool orientation, int i, int j, int k) {
    const int n = static_cast<int>(loop.size());
    const Point3 pi = Pos(m, loop[i]), pj = Pos(m, loop[j]), pk = Pos(m, loop[k]);
    // The candidate's normal oriented the way the patch would be; the corner order is reversed
    // when orientation is false.
    const Point3 c = orientation ? PointCross(PointDifference(pj, pi), PointDifference(pk, pi))
                                 : PointCross(PointDifference(pk, pi), PointDifference(pj, pi));
    const double len = PointLength(c);
    const double area = len / 2;
    // Degenerate candidates weigh (1.5, 1e100), so any real triangle beats them; written as !(area
    // > 1e-8), the test also catches a NaN area.
    if (!(area > 1e-8)) return {1.5, 1e100};
    const Point3 nt = PointDivide(c, len);
    const int sides[3][2] = {{i, j}, {j, k}, {i, k}};
    double dihedral = -1.0;
    // A loop edge that already has two faces, or a chord that has one, would end with three faces
    // once the patch is added. Such a candidate is refused with dihedral 1.5 but keeps its area.
    for (const auto& s : sides) {
        // Adjacent positions, or the wrap-around pair 0 and n - 1, are loop edges; every other
        // side is a chord.
        const bool loopEdge = s[1] == s[0] + 1 || (s[0] == 0 && s[1] == n - 1);
        const IdList faces = m.FacesOfEdge(loop[s[0]], loop[s[1]]);
        if (faces.size() >= (loopEdge ? 2u : 1u)) return {1.5, area};
    }
    // Only loop edges with a neighbour face contribute, so a loop without neighbours keeps
    // dihedral -1.
    for (const auto& s : sides) {
        const bool loopEdge = s[1] == s[0] + 1 || (s[0] == 0 && s[1] == n - 1);
        const IdList faces = m.FacesOfEdge(loop[s[0]], loop[s[1]]);
        if (!loopEdge || faces.empty()) continue;
        const IdList fc = Corners(m, faces.front());
        Point3 nf = PointCross(PointDifference(Pos(m, fc[1]), Pos(m, fc[0])), PointDifference(Pos(m, fc[2]), Pos(m, fc[0])));
        nf = PointDivide(nf, PointLength(nf));
        // The negated dot of the unit normals is -1 when the neighbour continues the candidate in
        // its plane with matching orientation, and rises to 1 as it folds back; the worst side
        // wins.
        dihedral = std::max(dihedral, -PointDot(nf, nt));
    }
    return {dihedral, area};
}

using Triangulation = std::vector<std::array<int, 3>>;

// Every triangulation of sub-polygon (i, j), by exhaustive recursion.
std::vector<Triangulation> AllTriangulations(int i, int j) {
    // Spans of fewer than three positions give one empty triangulation, so the combinations below
    // still produce entries.
    if (j - i < 2) return {Triangulation{}};
    std::vector<Triangulation> all;
    // m is the apex over side (i, j), and every left and right pair is combined, so positions 0..8
    // (n = 9) yield 429 triangulations.
    for (int m = i + 1; m < j; ++m)
        for (const auto& l : AllTriangulations(i, m))
            for (const auto& r : AllTriangulations(m, j)) {
                Triangulation t = l;
                t.insert(t.end(), r.begin(), r.end());
                // Triangles are stored with increasing positions, the key form of WeightCache.
                t.push_back({i, m, j});
                all.push_back(t);
            }
    return all;
}

using WeightCache = std::map<std::array<int, 3>, FillHole::Weight>;

// Reference weights of every candidate, taken before the patch exists.
WeightCache AllWeights(const PolySoup& m, const VertexLoop& loop, bool orientation) {
    // Computed before Fill adds the patch, so FacesOfEdge sees only the faces that were already
    // there.
    WeightCache cache;
    const int n = static_cast<int>(loop.size());
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            for (int k = j + 1; k < n; ++k) cache[{i, j, k}] = ReferenceWeight(m, loop, orientation, i, j, k);
    return cache;
}

FillHole::Weight Aggregate(const WeightCache& weights, const Triangulation& t) {
    // Dihedral combines by max and area by sum; a triangulation whose triangles all weigh -1 keeps
    // -1.
    FillHole::Weight w{-1.0, 0.0};
    for (const auto& tri : t) {
        const auto& tw = weights.at(tri);
        w.first = std::max(w.first, tw.first);
        w.second += tw.second;
    }
    return w;
}

// Compares dihedral first within eps, then area with eps scaled by max(1, |b.second|). With eps 0
// this is plain lexicographic order, and a tie does not count as less.
bool LexLess(const FillHole::Weight& a, const FillHole::Weight& b, double eps) {
    if (a.first < b.first - eps) return true;
    if (a.first > b.first + eps) return false;
    return a.second < b.second - eps * std::max(1.0, std::fabs(b.second));
}

// Loop positions of a patch face, sorted.
std::array<int, 3> PositionsOf(const PolySoup& m, const VertexLoop& loop, int f) {
    std::array<int, 3> p{};
    const IdList c = Corners(m, f);
    // find returns the first occurrence, so a vertex repeated in the loop maps to its first
    // position.
    for (int s = 0; s < 3; ++s) p[s] = static_cast<int>(std::find(loop.begin(), loop.end(), c[s]) - loop.begin());
    std::sort(p.begin(), p.end());
    return p;
}

}  // namespace

// PackedIndex(n, i, j) numbers the pairs i < j row by row. n = 100000 gives 100000 * 99999 / 2 =
// 4999950000 pairs, beyond the 32-bit range.
TEST(FillHolePackedTable, RowsFollowEachOtherAndIndicesPassTwoBillion) {
    for (std::int64_t n : {3LL, 4LL, 9LL, 100000LL}) {
        EXPECT_EQ(FillHole::PackedIndex(n, 0, 1), 0);
        EXPECT_EQ(FillHole::PackedIndex(n, n - 2, n - 1), FillHole::PackedSize(n) - 1);
        for (std::int64_t i : {std::int64_t{0}, n / 2, n - 3}) {
            // Skips an i for which the pair (i, i + 2) does not exist, as for n = 3 with i = n / 2
            // = 1.
            if (i < 0 || i + 2 > n - 1) continue;
            EXPECT_EQ(FillHole::PackedIndex(n, i, i + 2), FillHole::PackedIndex(n, i, i + 1) + 1);
            // Row i + 1 starts right after the last pair of row i, (i, n - 1).
            EXPECT_EQ(FillHole::PackedIndex(n, i + 1, i + 2), FillHole::PackedIndex(n, i, n - 1) + 1);
        }
    }
    EXPECT_EQ(FillHole::PackedSize(100000), 4999950000LL);
}

TEST(FillHoleLoops, TooShortOrDeadVerticesAreRefusedBeforeAnyChange) {
    PolySoup m;
    // AddPoints returns the first new id; the fourth point is deleted so that its id names a dead
    // vertex.
    const int a = testsupport::AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    const int gone = a + 3;
    ASSERT_EQ(m.del_V(gone), 0);
    struct Case {
        VertexLoop loop;
        int status;
    };
    // Fewer than three entries, or {a, a}, give -1; an unusable id such as 999, -4 or the deleted
    // vertex gives -2.
    const Case cases[] = {
        {{}, -1}, {{a}, -1}, {{a, a + 1}, -1}, {{a, a}, -1},
        {{a, a + 1, 0}, -2}, {{a, a + 1, 999}, -2}, {{a, -4, a + 1}, -2}, {{a, a + 1, gone}, -2},
    };
    for (const Case& c : cases) {
        // Prefilled so the test can see that a refusal clears out.
        IdList out{7, 8};
        EXPECT_EQ(TriangulateLoop(&out, m, c.loop, true), c.status) << c.loop.size();
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(m.liveFaceCount(), 0);

        FillHole fill(m, c.loop, false);
        if (c.loop.size() < 3) {
            EXPECT_TRUE(fill.weightTable.empty());
        }
        // Fill with word 201 must refuse the same loop with the same status, leaving the mesh
        // without faces.
        EXPECT_EQ(fill.Fill(201, nullptr, true), c.status);
        EXPECT_EQ(m.liveFaceCount(), 0);
    }
}

TEST(FillHoleLoops, SmallLoopsGiveTheExpectedTriangles) {
    // Unit square on integer coordinates with its neighbours in its plane: both
    // diagonals weigh (-1, 1) and the first apex keeps the tie.
    struct Case {
        int n;
        bool orientation;
        std::vector<IdList> faces;  // as loop positions
    };
    const Case cases[] = {
        {3, true, {{0, 1, 2}}},
        {3, false, {{0, 2, 1}}},
        {4, true, {{0, 1, 3}, {1, 2, 3}}},
        {4, false, {{0, 3, 1}, {1, 3, 2}}},
    };
    for (const Case& c : cases) {
        PolySoup m;
        const int a = testsupport::AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        VertexLoop loop;
        // For n = 3 the loop uses the first three corners of the unit square.
        for (int k = 0; k < c.n; ++k) loop.push_back(a + k);
        if (c.n == 4) {
            // Flat neighbours outside each side, oriented to match the fill.
            const int o = testsupport::AddPoints(m, {{0.5, -1, 0}, {2, 0.5, 0}, {0.5, 2, 0}, {-1, 0.5, 0}});
            for (int k = 0; k < 4; ++k) {
                const int p = loop[k], q = loop[(k + 1) % 4];
                // The outside face holds the loop edge in the direction opposite to the patch, as
                // a consistently oriented neighbour would.
                if (c.orientation) testsupport::AddFace(m, {q, p, o + k});
                else testsupport::AddFace(m, {p, q, o + k});
            }
        }
        IdList out;
        FillHole fill(m, loop, c.orientation);
        ASSERT_EQ(fill.Fill(0, &out, false), 0);
        ASSERT_EQ(out.size(), c.faces.size());
        for (std::size_t t = 0; t < out.size(); ++t) {
            IdList want;
            for (int p : c.faces[t]) want.push_back(loop[p]);
            // The case table gives the expected corner order; orientation false swaps the last two
            // corners of each face.
            EXPECT_EQ(Corners(m, out[t]), want) << "n=" << c.n << " face " << t;
        }
        if (c.n == 4) {
            // The root entry covers span 0..3: two triangles of area 0.5, flat against their
            // neighbours, give dihedral -1 and area 0.5 + 0.5 = 1.
            const auto& w = fill.weightTable[FillHole::PackedIndex(4, 0, 3)];
            EXPECT_EQ(w.first, -1.0);
            EXPECT_EQ(w.second, 1.0);
        }
        ExpectClosesLoop(m, loop, c.orientation, out);
    }
}

TEST(FillHoleWeights, ChordsThatAlreadyHaveFacesAreAvoided) {
    // Square loop; a face already standing on a diagonal would get a third face
    // (two from the patch), so the other diagonal is taken.
    struct Case {
        bool faceOn13, faceOn02;
        Edge diagonal;      // as loop positions
        double dihedral;    // of the whole patch
    };
    const Case cases[] = {
        {false, false, {1, 3}, -1.0},
        {true, false, {0, 2}, -1.0},
        {false, true, {1, 3}, -1.0},
        {true, true, {1, 3}, 1.5},  // unavoidable: still closes the loop
    };
    for (const Case& c : cases) {
        PolySoup m;
        // Points 4 and 5 sit above and below the square's centre and serve as apexes for the faces
        // standing on diagonals 1-3 and 0-2.
        const int a = testsupport::AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5, 0.5, 1}, {0.5, 0.5, -1}});
        const VertexLoop loop{a, a + 1, a + 2, a + 3};
        if (c.faceOn13) testsupport::AddFace(m, {a + 1, a + 3, a + 4});
        if (c.faceOn02) testsupport::AddFace(m, {a, a + 2, a + 5});
        IdList out;
        FillHole fill(m, loop, true);
        ASSERT_EQ(fill.Fill(0, &out, false), 0);
        ExpectClosesLoop(m, loop, true, out);
        // No loop edge has a neighbour, so any accepted patch weighs -1; a weight of 1.5 shows
        // that both diagonals were refused.
        EXPECT_EQ(fill.weightTable[FillHole::PackedIndex(4, 0, 3)].first, c.dihedral);
        const auto counts = EdgeFaceCounts(m);
        // The chosen diagonal carries the standing face in addition to its two patch faces only in
        // the unavoidable case.
        EXPECT_EQ(counts.at(MakeEdge(loop[c.diagonal.first], loop[c.diagonal.second])),
                  (c.faceOn13 && c.faceOn02) ? 3 : 2);
        if (!(c.faceOn13 && c.faceOn02)) {
            for (const auto& e : counts) EXPECT_LE(e.second, 2) << e.first.first << "-" << e.first.second;
        }
    }
}

// A polygon with no faces around it, star-shaped but not convex, off its plane.
VertexLoop MakeFreePolygon(PolySoup& m, int n, unsigned seed) {
    // turn shifts each angle by at most 0.3 of a step, so the vertices stay in angular order
    // around the origin while random radii break convexity.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> radius(0.4, 1.6), height(-0.3, 0.3), turn(-0.3, 0.3);
    VertexLoop loop;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * kPi * (k + turn(rng)) / n;
        const double r = radius(rng);
        int v = 0;
        m.add_V(Point3{r * std::cos(t), r * std::sin(t), height(rng)}, 0.0, v);
        loop.push_back(v);
    }
    return loop;
}

// A convex loop in the plane z = 0 with flat neighbours outside every edge.
VertexLoop MakeFlatConvexHole(PolySoup& m, int n, unsigned seed) {
    // Points on the ellipse x = cos t, y = 2 sin t. A jitter of at most 0.35 of a step keeps their
    // order, and with it a convex polygon.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> turn(-0.35, 0.35);
    IdList ccw;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * kPi * (k + turn(rng)) / n;
        int v = 0;
        m.add_V(Point3{std::cos(t), 2.0 * std::sin(t), 0.0}, 0.0, v);
        ccw.push_back(v);
    }
    for (int k = 0; k < n; ++k) {
        const Point3 a = Pos(m, ccw[k]), b = Pos(m, ccw[(k + 1) % n]);
        int o = 0;
        // The outside vertex is the edge's midpoint scaled by 3 from the origin.
        m.add_V(Point3{1.5 * (a.x + b.x), 1.5 * (a.y + b.y), 0.0}, 0.0, o);
        // Holds the loop edge from ccw[k+1] to ccw[k], as MakeRing's faces do.
        testsupport::AddFace(m, {ccw[(k + 1) % n], ccw[k], o});
    }
    // The hole in the same order as Ring::hole: ccw[0], then the rest backwards.
    VertexLoop hole{ccw[0]};
    for (int k = n - 1; k >= 1; --k) hole.push_back(ccw[k]);
    return hole;
}

TEST(FillHoleWeights, DynamicProgrammeAgainstEveryTriangulation) {
    // The worst dihedral measure combines by max, so the table finds its true
    // minimum; the area is summed under the dihedral chosen sub-polygon by
    // sub-polygon, which is the global minimum whenever the dihedral measure
    // does not vary (loops without neighbours, flat convex holes).
    enum Kind { kWavy, kFree, kFlat };
    for (Kind kind : {kWavy, kFree, kFlat}) {
        for (int n = 4; n <= 9; ++n) {
            // Every triangulation of positions 0..n-1, shared by all seeds and orientations of
            // this n.
            const auto all = AllTriangulations(0, n - 1);
            for (unsigned seed = 1; seed <= 4; ++seed) {
                for (bool orientation : {false, true}) {
                    // Flat holes are built for orientation false only.
                    if (kind == kFlat && orientation) continue;
                    SCOPED_TRACE("kind=" + std::to_string(kind) + " n=" + std::to_string(n) +
                                 " seed=" + std::to_string(seed) + " orientation=" + std::to_string(orientation));
                    PolySoup m;
                    VertexLoop loop;
                    if (kind == kWavy) {
                        Ring r = MakeRing(m, n, 0.4, 2, seed * 31 + n, 0.25);
                        loop = orientation ? r.inner : r.hole;
                        // Seed 2 stands a face on chord 0-2, so every candidate with that side
                        // weighs 1.5.
                        if (seed == 2) {
                            // An existing face on the chord between positions 0 and 2.
                            int top = 0;
                            m.add_V(Point3{0.3, 0.3, 2.0}, 0.0, top);
                            testsupport::AddFace(m, {loop[0], loop[2], top});
                        }
                    } else if (kind == kFree) {
                        loop = MakeFreePolygon(m, n, seed * 17 + n);
                    } else {
                        loop = MakeFlatConvexHole(m, n, seed * 7 + n);
                    }
                    const WeightCache weights = AllWeights(m, loop, orientation);
                    // best is the lexicographic optimum over all triangulations, and bestDihedral
                    // the smallest worst dihedral taken alone, which the table must reach in every
                    // case.
                    FillHole::Weight best{1e300, 1e300};
                    double bestDihedral = 1e300;
                    for (const auto& t : all) {
                        const auto w = Aggregate(weights, t);
                        if (LexLess(w, best, 0.0)) best = w;
                        bestDihedral = std::min(bestDihedral, w.first);
                    }
                    IdList out;
                    FillHole fill(m, loop, orientation);
                    ASSERT_EQ(fill.Fill(0, &out, false), 0);
                    const auto& dp = fill.weightTable[FillHole::PackedIndex(n, 0, n - 1)];
                    EXPECT_NEAR(dp.first, bestDihedral, 1e-12);
                    // In the other kinds every triangle weighs -1, so the area sum must match the
                    // exhaustive optimum as well.
                    if (kind != kWavy) {
                        EXPECT_EQ(best.first, -1.0);
                        EXPECT_NEAR(dp.first, best.first, 1e-12);
                        EXPECT_NEAR(dp.second, best.second, 1e-12);
                    }

                    // The traced patch weighs what the table says, by the reference weights.
                    Triangulation traced;
                    // Maps each created face back to sorted loop positions so it can be weighed
                    // with the reference cache.
                    for (int f : out) traced.push_back(PositionsOf(m, loop, f));
                    const auto tw = Aggregate(weights, traced);
                    EXPECT_NEAR(tw.first, dp.first, 1e-12);
                    EXPECT_NEAR(tw.second, dp.second, 1e-12);
                    ExpectClosesLoop(m, loop, orientation, out);
                }
            }
        }
    }
}

TEST(FillHoleWeights, TriangleWeightMatchesTheMeshAfterPreparation) {
    PolySoup m;
    Ring r = MakeRing(m, 7, 0.5, 3, 5, 0.2);
    int top = 0;
    m.add_V(Point3{0.0, 0.0, 3.0}, 0.0, top);
    // An existing face on chord hole[1]-hole[4] makes both computations refuse any candidate with
    // that side.
    testsupport::AddFace(m, {r.hole[1], r.hole[4], top});
    FillHole fill(m, r.hole, false);
    // PrepareWeights alone sets up what TriangleWeight reads; no triangle is added to the mesh.
    ASSERT_EQ(fill.PrepareWeights(), 0);
    for (int i = 0; i < 7; ++i)
        for (int j = i + 1; j < 7; ++j)
            for (int k = j + 1; k < 7; ++k) {
                FillHole::Weight w;
                fill.TriangleWeight(w, i, j, k);
                const auto ref = ReferenceWeight(m, r.hole, false, i, j, k);
                EXPECT_NEAR(w.first, ref.first, 1e-12) << i << j << k;
                // Area must agree to within a few ulps, the dihedral to 1e-12.
                EXPECT_DOUBLE_EQ(w.second, ref.second) << i << j << k;
            }
    // edgeFace holds one face for each loop edge: the first face FacesOfEdge returns.
    EXPECT_EQ(fill.edgeFace.size(), 7u);
    for (int k = 0; k < 7; ++k) {
        const IdList faces = m.FacesOfEdge(r.hole[k], r.hole[(k + 1) % 7]);
        EXPECT_EQ(fill.edgeFace[k], faces.front());
    }
}

TEST(FillHoleLoops, DegenerateLoopsStillGiveNMinusTwoTriangles) {
    PolySoup m;
    // Points 0..4 lie on the x axis; point 5 lies off it.
    const int a = testsupport::AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {1, 1, 0}});
    struct Case {
        VertexLoop loop;
        bool allRefused;
    };
    const Case cases[] = {
        {{a, a + 1, a + 2, a + 3, a + 4}, true},       // collinear
        {{a, a + 1, a + 5, a + 1, a + 2}, false},      // a repeated vertex
        {{a + 5, a + 5, a + 1}, true},                 // two corners the same
    };
    for (const Case& c : cases) {
        IdList out;
        FillHole fill(m, c.loop, true);
        ASSERT_EQ(fill.Fill(0, &out, false), 0);
        EXPECT_EQ(out.size(), c.loop.size() - 2);
        // With more than three positions and every candidate degenerate, the root weighs 1.5 with
        // an area of at least 1e100, yet n - 2 triangles still close the loop.
        if (c.allRefused && c.loop.size() > 3) {
            const auto& w = fill.weightTable[FillHole::PackedIndex(static_cast<std::int64_t>(c.loop.size()), 0,
                                                                   static_cast<std::int64_t>(c.loop.size()) - 1)];
            EXPECT_EQ(w.first, 1.5);
            EXPECT_GE(w.second, 1e100);
        }
    }
}

TEST(FillHoleLoops, FillingTheOpenEndOfACylinderGivesAClosedOutwardShell) {
    // Side wall with a wavy rim and a bottom fan: the rim is the only border.
    const int n = 40;
    PolySoup m;
    IdList bottom, top;
    for (int k = 0; k < n; ++k) {
        const double t = 2.0 * kPi * k / n;
        // The side wall joins the bottom circle to a rim at height 1 + 0.3 sin 3t; the fan around
        // the centre vertex closes the bottom.
        int b = 0, u = 0;
        m.add_V(Point3{std::cos(t), std::sin(t), 0.0}, 0.0, b);
        m.add_V(Point3{std::cos(t), std::sin(t), 1.0 + 0.3 * std::sin(3 * t)}, 0.0, u);
        bottom.push_back(b);
        top.push_back(u);
    }
    int centre = 0;
    m.add_V(Point3{0, 0, 0}, 0.0, centre);
    for (int k = 0; k < n; ++k) {
        const int k1 = (k + 1) % n;
        testsupport::AddFace(m, {bottom[k], bottom[k1], top[k1]});
        testsupport::AddFace(m, {bottom[k], top[k1], top[k]});
        testsupport::AddFace(m, {centre, bottom[k1], bottom[k]});
    }
    // The rim's free direction, built like Ring::hole.
    VertexLoop rim{top[0]};
    for (int k = n - 1; k >= 1; --k) rim.push_back(top[k]);

    IdList out;
    // TriangulateLoop fills the rim directly, with orientation false.
    ASSERT_EQ(TriangulateLoop(&out, m, rim, false), 0);
    ExpectClosesLoop(m, rim, false, out);

    // Closed and consistently oriented: every half-edge has its twin exactly once.
    std::map<std::pair<int, int>, int> directed;
    int f = 0;
    double volume = 0.0;
    while (m.next_F(f) == 0) {
        for (const auto& h : HalfEdges(m, f)) ++directed[h];
        const IdList c = Corners(m, f);
        // Signed volume from the sum of p0 . (p1 x p2) / 6 over all faces; it is positive when the
        // closed shell faces outward.
        volume += PointDot(Pos(m, c[0]), PointCross(Pos(m, c[1]), Pos(m, c[2]))) / 6.0;
    }
    for (const auto& h : directed) {
        EXPECT_EQ(h.second, 1);
        // Each half-edge appears once and its reverse is present, so every edge has exactly two
        // faces of opposite direction.
        EXPECT_EQ(directed.count({h.first.second, h.first.first}), 1u);
    }
    EXPECT_GT(volume, 0.0);
}

TEST(FillHoleParallel, SameTrianglesForOneAndEightThreads) {
    // Saved so the thread count can be put back after the loop.
    const int saved = omp_get_max_threads();
    std::vector<std::vector<IdList>> patches;
    std::vector<std::vector<int>> splits;
    for (int threads : {1, 8, 3}) {
        omp_set_num_threads(threads);
        PolySoup m;
        // The same noisy 301-vertex ring, seed 9, is rebuilt for each thread count.
        Ring r = MakeRing(m, 301, 0.3, 5, 9, 0.05);
        IdList out;
        FillHole fill(m, r.hole, false);
        ASSERT_EQ(fill.Fill(0, &out, false), 0);
        std::vector<IdList> faces;
        for (int f : out) faces.push_back(Corners(m, f));
        patches.push_back(faces);
        splits.push_back(fill.splitTable);
        ExpectClosesLoop(m, r.hole, false, out);
        for (const auto& e : EdgeFaceCounts(m)) ASSERT_LE(e.second, 2);
    }
    omp_set_num_threads(saved);
    // Faces and split tables must match element for element across 1, 8 and 3 threads.
    EXPECT_EQ(patches[0], patches[1]);
    EXPECT_EQ(patches[0], patches[2]);
    EXPECT_EQ(splits[0], splits[1]);
    EXPECT_EQ(splits[0], splits[2]);
}

TEST(FillHolePatch, InnerEdgesAndInnerVertices) {
    PolySoup m;
    VertexLoop loop;
    for (int k = 0; k < 6; ++k) {
        int v = 0;
        // A regular hexagon on the unit circle, counter-clockwise.
        m.add_V(Point3{std::cos(k * kPi / 3), std::sin(k * kPi / 3), 0.0}, 0.0, v);
        loop.push_back(v);
    }
    // One old face on a loop edge: that edge stays a border of the patch.
    int outside = 0;
    m.add_V(Point3{1.5, 1.0, 0.0}, 0.0, outside);
    testsupport::AddFace(m, {loop[1], loop[0], outside});

    FillHole fill(m, loop, true);
    ASSERT_EQ(fill.Fill(0, nullptr, false), 0);
    std::set<Edge> chords;
    // Collects every patch edge that is not a loop edge; a triangulated hexagon has three such
    // chords.
    for (int f : fill.newFaces)
        for (const auto& h : HalfEdges(m, f)) {
            const Edge e = MakeEdge(h.first, h.second);
            bool isLoopEdge = false;
            for (int k = 0; k < 6; ++k) isLoopEdge |= e == MakeEdge(loop[k], loop[(k + 1) % 6]);
            if (!isLoopEdge) chords.insert(e);
        }
    EXPECT_EQ(chords.size(), 3u);
    const auto inner = fill.InnerEdges();
    // InnerEdges must return the chords in sorted order, the order std::set iterates in.
    EXPECT_EQ(std::vector<Edge>(chords.begin(), chords.end()), inner);
    // The plain fill adds no vertex, so there is no inner vertex yet.
    EXPECT_TRUE(fill.InnerVertices().empty());

    // Split the first patch face at its centroid by hand.
    const int f0 = fill.newFaces.front();
    const IdList c = Corners(m, f0);
    int v = 0;
    Point3 centroid = PointDivide(PointSum(PointSum(Pos(m, c[0]), Pos(m, c[1])), Pos(m, c[2])), 3.0);
    ASSERT_EQ(m.cre_V(centroid, v), 0);
    // The three replacement faces each take one side of f0 in its own direction, keeping the
    // patch's orientation.
    m.del_F(f0);
    fill.newFaces.erase(fill.newFaces.begin());
    for (int s = 0; s < 3; ++s) fill.newFaces.push_back(testsupport::AddFace(m, {c[s], c[(s + 1) % 3], v}));
    // The centroid must now be reported as the only inner vertex, and each of its three edges as
    // inner exactly once.
    EXPECT_EQ(fill.InnerVertices(), IdSet{v});
    const auto after = fill.InnerEdges();
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE(std::count(after.begin(), after.end(), MakeEdge(c[s], v)) == 1) << s;
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
}

TEST(FillHoleLog, ExitLineAndTargetStatistics) {
    // Right triangle with sides 3, 4, 5: loop-edge sizes 4, 3.5 and 4.5.
    struct Case {
        int word;
        std::string octal;
        bool sigma;
    };
    // 5, 9 and 201 print in octal as 05, 011 and 0311 (201 = 3 * 64 + 1 * 8 + 1); these three
    // words also print a statistics line before the exit line.
    const Case cases[] = {{0, "0", false}, {5, "05", true}, {9, "011", true}, {201, "0311", true}};
    for (const Case& c : cases) {
        PolySoup m;
        const int a = testsupport::AddPoints(m, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
        const VertexLoop loop{a, a + 1, a + 2};
        FillHole fill(m, loop, true);
        testing::internal::CaptureStdout();
        ASSERT_EQ(fill.Fill(c.word, nullptr, true), 0);
        std::cout.flush();
        const std::string text = testing::internal::GetCapturedStdout();
        std::string exitLine = text;
        if (c.sigma) {
            const std::size_t eol = text.find('\n');
            ASSERT_NE(eol, std::string::npos);
            const std::string sigma = text.substr(0, eol + 1);
            exitLine = text.substr(eol + 1);
            if (c.word == 5) {
                // Edge sizes 4, 3.5 and 4.5 give mean 4 and SD sqrt((0 + 0.25 + 0.25) / 3) =
                // 0.408248, the population form.
                EXPECT_EQ(sigma, "\x83\xD0(hole)  avrg= 4, SD= 0.408248, max= 4.5, min= 3.5, far= 4.5, dist= 9\n");
            } else {
                // One-ring sizes: these vertices had no faces before the fill.
                EXPECT_EQ(sigma, "\x83\xD0(hole)  avrg= 0, SD= 0, max= 0, min= 0, far= 0, dist= 0\n");
            }
        }
        const std::regex exitForm("exit FillHole::Fill\\. hole's size=3, remesh= " + c.octal +
                                  ", fill: [0-9.e+-]+ sec, remesh: [0-9.e+-]+ sec, fair: [0-9.e+-]+ sec, "
                                  "Total: [0-9.e+-]+ sec\\.\n");
        EXPECT_TRUE(std::regex_match(exitLine, exitForm)) << exitLine;
        if (c.word == 0) {
            // Word 0 does no refinement and no fairing, so both of those times print as 0.
            EXPECT_NE(exitLine.find("remesh: 0 sec, fair: 0 sec"), std::string::npos);
        }
        // Decimal output is restored.
        testing::internal::CaptureStdout();
        // After the word is printed in octal, a later integer on std::cout must come out in
        // decimal again.
        std::cout << 201 << '\n';
        std::cout.flush();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "201\n");
    }

    PolySoup m;
    const int a = testsupport::AddPoints(m, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
    testing::internal::CaptureStdout();
    // Neither TriangulateLoop nor a Fill whose last argument is false may write anything to
    // stdout.
    ASSERT_EQ(TriangulateLoop(nullptr, m, VertexLoop{a, a + 1, a + 2}, true), 0);
    const VertexLoop other{a, a + 2, a + 1};
    FillHole quiet(m, other, false);
    ASSERT_EQ(quiet.Fill(201, nullptr, false), 0);
    std::cout.flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Lets the k-th allocation of run fail for k = 0, 1, ... until run succeeds:
// every failure must be -10 with exactly one line and an empty out list.
void SweepAllocationFailures(const std::function<int(PolySoup&, const VertexLoop&, IdList&)>& run, bool refined) {
    // The only accepted failure output: one line naming one of these functions, followed by
    // std::bad_alloc.
    const std::regex line("(FillHole::Fill ERROR |FillHole::Trace ERROR |FillHole::Remesh ERROR |TriangulateLoop ERROR |"
                          "Vornmesh::PolySoup::[A-Za-z_]+ ERROR |PolySoup::createFace ERROR |allocateBlock ERROR )"
                          "std::bad_alloc\n");
    bool succeeded = false;
    // k counts up from 0 until run returns 0, for at most 20000 tries.
    for (long k = 0; k < 20000 && !succeeded; ++k) {
        PolySoup m;
        Ring r = MakeRing(m, 12, 0.3, 2, 3, 0.1);
        const int before = m.liveFaceCount();
        // Prefilled so that a failure must be seen to clear out.
        IdList out{1};
        testing::internal::CaptureStderr();
        const int status = run(m, r.hole, out);
        const std::string err = testing::internal::GetCapturedStderr();
        if (status == 0) {
            succeeded = true;
            EXPECT_EQ(err, "");
            if (refined) {
                EXPECT_GE(out.size(), 10u);
            } else {
                // A 12-vertex loop closes with 12 - 2 = 10 triangles; refinement may add more.
                EXPECT_EQ(out.size(), 10u);
            }
            // The mesh must grow by exactly the reported faces, with no extra face left behind.
            EXPECT_EQ(m.liveFaceCount(), before + static_cast<int>(out.size()));
        } else {
            const bool ok = status == -10 && out.empty() && std::regex_match(err, line);
            EXPECT_TRUE(ok) << "k=" << k << ": status " << status << ", " << out.size() << " faces out, " << err;
            // Stops at the first run that does not match, rather than reporting every later k.
            if (!ok) return;
        }
    }
    EXPECT_TRUE(succeeded);
}

TEST(FillHoleMemory, TriangulationFailuresEndInMinusTenWithOneLine) {
    // k is captured by reference and advanced on each call, so successive runs fail at later
    // allocations.
    long k = 0;
    // Through TriangulateLoop, which also builds the tables.
    SweepAllocationFailures(
        [&k](PolySoup& m, const VertexLoop& loop, IdList& out) {
            // The failure scope also covers the table building inside TriangulateLoop.
            testsupport::ScopedAllocFailure fail(k++);
            return TriangulateLoop(&out, m, loop, false);
        },
        false);
    k = 0;
    SweepAllocationFailures(
        [&k](PolySoup& m, const VertexLoop& loop, IdList& out) {
            // FillHole is constructed before the failure scope opens, so only allocations inside
            // Fill can fail.
            FillHole fill(m, loop, false);
            testsupport::ScopedAllocFailure fail(k++);
            return fill.Fill(0, &out, false);
        },
        false);
}

TEST(FillHoleMemory, RefinementFailuresEndInMinusTenWithOneLine) {
    // Centroid refinement with graded sizes and tangential relaxation.
    long k = 0;
    SweepAllocationFailures(
        [&k](PolySoup& m, const VertexLoop& loop, IdList& out) {
            FillHole fill(m, loop, false);
            testsupport::ScopedAllocFailure fail(k++);
            // Word 9 adds refinement, so out may hold more than 10 faces.
            return fill.Fill(9, &out, false);
        },
        true);
}

TEST(FillHoleMemory, FairingFailuresEndInMinusTenWithOneLine) {
    // Refinement, then fairing through the sparse solver.
    long k = 0;
    SweepAllocationFailures(
        [&k](PolySoup& m, const VertexLoop& loop, IdList& out) {
            FillHole fill(m, loop, false);
            testsupport::ScopedAllocFailure fail(k++);
            // Word 201 adds fairing on top of refinement.
            return fill.Fill(201, &out, false);
        },
        true);
}

TEST(FillHoleTrace, RefusesSpansAndSplitEntriesOutsideTheLoop) {
    PolySoup m;
    const int a = testsupport::AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}});
    const VertexLoop loop{a, a + 1, a + 2, a + 3, a + 4};
    FillHole fill(m, loop, true);
    IdList list;
    // Spans of fewer than three positions, or spans reaching outside 0..4, give -1.
    EXPECT_EQ(fill.Trace(0, 1, list), -1);
    EXPECT_EQ(fill.Trace(-1, 3, list), -1);
    EXPECT_EQ(fill.Trace(2, 5, list), -1);
    // Nothing chose an apex yet: the split table holds no position inside the span.
    EXPECT_EQ(fill.Trace(0, 4, list), -9);
    // A refused trace leaves list empty and the mesh without faces.
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m.liveFaceCount(), 0);
    // A span of three positions needs no table entry.
    EXPECT_EQ(fill.Trace(1, 3, list), 0);
    // Positions 1, 2 and 3 form one triangle with its corners in loop order, since orientation is
    // true.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(Corners(m, list[0]), (IdList{a + 1, a + 2, a + 3}));
}
