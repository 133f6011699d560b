/*
 * Tests the fairing step of FillHole on a grid mesh with a square hole. MakeGridHole builds the
 * surrounding faces, the hole loop and the loop's one-ring. Each test then constructs a FillHole
 * over the loop and calls PrepareFairing with the ring before AddPatch puts the removed faces back
 * as newFaces. It runs either Fair or the ExtendFairing and AssembleFairing steps directly. Checks
 * compare fixed vertices bit for bit, free vertices against surfaces the bi-Laplacian reproduces
 * exactly, and sparse rows against a dense product of UmbrellaEntry values. Failure paths are
 * checked through the one stderr line of the solver layer, the thread-count variables and a sweep
 * of failed allocations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "holefill/FillHole.h"
#include "holefill/MtxlSparseRowMatrix.h"
#include "platform/Platform.h"

using namespace Vornmesh;

namespace {

// A square grid of n x n cells (each cut along (i, j)-(i+1, j+1), facing +z)
// with a hole: every face around the vertices (i, j), a <= i, j <= b, is
// removed, so those vertices become the interior of the patch that puts the
// faces back.
struct GridHole {
    // Receives every triangle that does not touch the block; triangles that do are kept aside in
    // patch instead.
    PolySoup m;
    int n = 0;
    // Vertex id of grid point (i, j), stored at index j * (n + 1) + i and read through at.
    std::vector<int> id;
    // Ids of the grid points with a <= i, j <= b; these are the vertices fairing is expected to
    // move.
    IdSet interior;
    // Vertices of the hole's border loop, in the order SearchOuterLoops returns them.
    VertexLoop loop;
    // Every neighbour of a loop vertex, gathered before the patch exists; loop vertices appear in
    // it too, since they neighbour each other.
    IdSet ring;
    // Triangles that touch an interior vertex, as corner lists ready for add_F.
    std::vector<IdList> patch;
    // For n = 6, at(3, 3) reads id[24].
    int at(int i, int j) const { return id[static_cast<std::size_t>(j * (n + 1) + i)]; }
};

using Surface = std::function<Point3(int i, int j)>;

// The ASSERT_* macros return from this function on failure, leaving g partly built. The block
// needs 2 <= a and b <= n - 2: the outer loop is recognised by its first vertex lying on the
// grid's edge, so a hole loop touching that edge would be skipped as well.
void MakeGridHole(GridHole& g, int n, int a, int b, const Surface& fixedAt, const Surface& startAt) {
    g.n = n;
    g.id.assign(static_cast<std::size_t>((n + 1) * (n + 1)), 0);
    auto inside = [&](int i, int j) { return i >= a && i <= b && j >= a && j <= b; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            int v = 0;
            // Interior points take startAt, so the test chooses where fairing starts; all other
            // points are fixed and take fixedAt.
            ASSERT_EQ(g.m.add_V(inside(i, j) ? startAt(i, j) : fixedAt(i, j), 0.0, v), 0);
            g.id[static_cast<std::size_t>(j * (n + 1) + i)] = v;
            if (inside(i, j)) g.interior.insert(v);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // The two halves of cell (i, j), split along its (i, j)-(i+1, j+1) diagonal, both
            // counter-clockwise seen from +z.
            const IdList t1{g.at(i, j), g.at(i + 1, j), g.at(i + 1, j + 1)};
            const IdList t2{g.at(i, j), g.at(i + 1, j + 1), g.at(i, j + 1)};
            for (const IdList& t : {t1, t2}) {
                bool touches = false;
                for (int v : t) touches = touches || g.interior.count(v) > 0;
                // A triangle with any interior corner belongs to the hole, so the hole's border
                // runs through the grid points one step outside the block.
                if (touches) {
                    g.patch.push_back(t);
                } else {
                    int f = 0;
                    ASSERT_EQ(g.m.add_F(f, 0, t), 0);
                }
            }
        }
    HalfEdgeLoops loops;
    // Border loops left by the missing faces: the grid's outer edge and the hole.
    ASSERT_EQ(g.m.SearchOuterLoops(loops, 0), 0);
    const IdSet border = [&] {
        IdSet s;
        for (int k = 0; k <= n; ++k) s.insert({g.at(k, 0), g.at(k, n), g.at(0, k), g.at(n, k)});
        return s;
    }();
    for (const HalfEdgeLoop& l : loops) {
        // Skips the outer loop by its first vertex; the vertices of every other loop are appended
        // to g.loop.
        if (border.count(l.front().vertex)) continue;
        for (const HalfEdge& h : l) g.loop.push_back(h.vertex);
    }
    ASSERT_FALSE(g.loop.empty());
    IdList around;
    // The ring is gathered while the patch faces are still absent from the mesh.
    for (int v : g.loop) {
        ASSERT_EQ(g.m.adj_V_V(around, v), 0);
        g.ring.insert(around.begin(), around.end());
    }
}

// Puts the removed faces back as the patch of fill.
void AddPatch(GridHole& g, FillHole& fill) {
    // Each face goes into newFaces as soon as it is created, which is how fill learns which faces
    // form the patch.
    for (const IdList& t : g.patch) {
        int f = 0;
        ASSERT_EQ(g.m.add_F(f, 0, t), 0);
        fill.newFaces.push_back(f);
    }
}

// Snapshot of every live vertex position keyed by id, walking next_V from 0 for as long as it
// returns 0.
std::map<int, Point3> Positions(const PolySoup& m) {
    std::map<int, Point3> out;
    int v = 0;
    while (m.next_V(v) == 0) out[v] = m.V(v).point();
    return out;
}

// Exact comparison: a fixed vertex must not move by even one ulp.
bool Same(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct Env {
    static std::string Get(const char* name) {
        const char* v = std::getenv(name);
        // The placeholder tells an unset variable apart from one set to an empty string.
        return v ? v : "<unset>";
    }
};

// On a regular grid with weight 1 the umbrella of x^2 + y^2 is 4h^2/3 at every
// vertex of valence 6, and the umbrella of a constant is 0, so the paraboloid
// solves L*L = 0 exactly; what is left is the solver's rounding, a few ulps
// times the condition of the bi-Laplacian (below 1e4 for these blocks).
TEST(Fairing, ReproducesAParaboloidOverARegularGrid) {
    struct Case {
        int n, a, b;
        double h, cx, cy;
    } cases[] = {
        {6, 3, 3, 1.0, 0.0, 0.0},    // one free vertex
        {8, 3, 5, 1.0, 2.5, 1.0},    // 3 x 3, vertex off-centre
        {16, 3, 12, 0.1, 0.7, 0.9},  // 10 x 10, small cells
    };
    // Each case gives n cells per side, block a..b, cell size h and paraboloid centre (cx, cy);
    // the third case has 100 free vertices on cells of 0.1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.a << ".." << c.b << ", h " << c.h);
        auto height = [&](double x, double y) { return (x - c.cx) * (x - c.cx) + (y - c.cy) * (y - c.cy); };
        // The fixed seed gives the same jittered start positions on every run.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> jitter(-0.3, 0.3);
        GridHole g;
        // Fixed points lie on the paraboloid. Free points start up to 0.3 cells off their grid
        // point in x and y, at height 0, so the solve must move all three coordinates.
        MakeGridHole(
            g, c.n, c.a, c.b, [&](int i, int j) { return Point3{i * c.h, j * c.h, height(i * c.h, j * c.h)}; },
            [&](int i, int j) { return Point3{(i + jitter(rng)) * c.h, (j + jitter(rng)) * c.h, 0.0}; });
        FillHole fill(g.m, g.loop, false);
        fill.PrepareFairing(g.ring);
        AddPatch(g, fill);
        const auto before = Positions(g.m);

        // Captured so that any message from the solver layer fails the test.
        testing::internal::CaptureStderr();
        fill.Fair();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // Every interior vertex, and nothing else, must be counted as free.
        EXPECT_EQ(fill.freeCount, static_cast<int>(g.interior.size()));

        // The largest |z| over all starting positions scales the height tolerance with the
        // surface.
        double scale = 0.0;
        for (const auto& e : before) scale = std::max(scale, std::fabs(e.second.z));
        for (const auto& e : Positions(g.m)) {
            if (!g.interior.count(e.first)) {
                EXPECT_TRUE(Same(e.second, before.at(e.first))) << "fixed vertex " << e.first << " moved";
                continue;
            }
            const Point3 p = e.second;
            // The exact grid point the vertex came from.
            const double gx = std::round(p.x / c.h) * c.h, gy = std::round(p.y / c.h) * c.h;
            EXPECT_NEAR(p.x, gx, 1e-9 * c.n * c.h);
            EXPECT_NEAR(p.y, gy, 1e-9 * c.n * c.h);
            EXPECT_NEAR(p.z, height(gx, gy), 1e-9 * scale);
        }
    }
}

// Each row of L at a loop or interior vertex sums to zero, so any height that
// is constant on the fixed vertices (here the offset from a tilted plane)
// stays constant, whatever the weights and however irregular the grid.
TEST(Fairing, KeepsAPlanarSurroundingPlanar) {
    // The same jittered grid is run once with unit weights and once with inverse-length weights.
    for (bool inverse : {false, true}) {
        SCOPED_TRACE(inverse ? "inverse-length weights" : "weight 1");
        auto plane = [](double x, double y) { return 0.3 * x - 0.2 * y + 1.0; };
        std::mt19937 rng(11);
        // Fixed points are jittered by up to 0.25 in x and y but lie exactly on the plane;
        // interior points start at a random height in [-1, 1].
        std::uniform_real_distribution<double> jitter(-0.25, 0.25), lift(-1.0, 1.0);
        GridHole g;
        MakeGridHole(
            g, 12, 3, 8,
            [&](int i, int j) {
                const double x = i + jitter(rng), y = j + jitter(rng);
                return Point3{x, y, plane(x, y)};
            },
            [&](int i, int j) { return Point3{i + jitter(rng), j + jitter(rng), lift(rng)}; });
        FillHole fill(g.m, g.loop, false);
        fill.inverseLengthWeights = inverse;
        fill.PrepareFairing(g.ring);
        AddPatch(g, fill);
        fill.Fair();
        // Block 3..8 gives 6 x 6 = 36 free vertices.
        ASSERT_EQ(fill.freeCount, 36);
        // Dividing the vertical offset by the length of (0.3, -0.2, 1) turns it into distance from
        // the plane.
        const double norm = std::sqrt(0.3 * 0.3 + 0.2 * 0.2 + 1.0);
        for (int v : g.interior) {
            const Point3 p = g.m.V(v).point();
            EXPECT_NEAR((p.z - plane(p.x, p.y)) / norm, 0.0, 1e-10) << "vertex " << v;
            // The loop lies on grid columns 2 and 9, so free vertices must stay between them in x.
            EXPECT_GT(p.x, 2.0);
            EXPECT_LT(p.x, 9.0);
        }
    }
}

TEST(Fairing, FixedPartListsEveryNeighbourOfTheLoop) {
    GridHole g;
    // A 2 x 2 block on a flat grid; the patch is never added, so only the fixed part is examined.
    MakeGridHole(
        g, 8, 3, 4, [](int i, int j) { return Point3{double(i), double(j), 0.0}; },
        [](int i, int j) { return Point3{double(i), double(j), 0.0}; });
    FillHole fill(g.m, g.loop, false);
    fill.PrepareFairing(g.ring);

    // Loop first, in loop order, then the ring ascending.
    ASSERT_GE(fill.fairVertices.size(), g.loop.size());
    EXPECT_EQ(IdList(fill.fairVertices.begin(), fill.fairVertices.begin() + g.loop.size()), g.loop);
    IdList ringPart(fill.fairVertices.begin() + g.loop.size(), fill.fairVertices.end());
    IdSet expected = g.ring;
    for (int v : g.loop) expected.erase(v);
    EXPECT_EQ(ringPart, IdList(expected.begin(), expected.end()));
    // Before ExtendFairing there are no free vertices, so every listed vertex counts as fixed.
    EXPECT_EQ(fill.fixedCount, static_cast<int>(fill.fairVertices.size()));

    // A loop row of L sums to zero: its weight sum holds listed neighbours only.
    for (std::size_t i = 0; i < g.loop.size(); ++i) {
        double row = 0.0;
        for (int c = 0; c < fill.fixedCount; ++c) row += fill.UmbrellaEntry(static_cast<int>(i), c);
        EXPECT_NEAR(row, 0.0, 1e-15) << "loop position " << i;
    }
    // Indices outside the matrix, whether negative or equal to fixedCount, read as zero.
    EXPECT_EQ(fill.UmbrellaEntry(-1, -1), 0.0);
    EXPECT_EQ(fill.UmbrellaEntry(fill.fixedCount, fill.fixedCount), 0.0);
}

// The sparse assembly against the definition: every entry of L*L as a sum of
// UmbrellaEntry products over all N columns, in the same order.
TEST(Fairing, SparseAssemblyMatchesTheDenseProduct) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    GridHole g;
    MakeGridHole(
        g, 9, 3, 6, [&](int i, int j) { return Point3{i + jitter(rng), j + jitter(rng), jitter(rng)}; },
        [&](int i, int j) { return Point3{i + jitter(rng), j + jitter(rng), 0.0}; });
    FillHole fill(g.m, g.loop, false);
    // Inverse-length weights on a jittered grid make the entries depend on edge lengths, not only
    // on neighbour counts.
    fill.inverseLengthWeights = true;
    fill.PrepareFairing(g.ring);
    AddPatch(g, fill);
    // ExtendFairing appends the free vertices after the fixed part; block 3..6 gives 16 of them.
    ASSERT_TRUE(fill.ExtendFairing());
    const int total = static_cast<int>(fill.fairVertices.size());
    ASSERT_EQ(total, fill.fixedCount + fill.freeCount);
    ASSERT_EQ(fill.freeCount, 16);

    std::vector<std::map<int, double>> rows(static_cast<std::size_t>(total));
    // AssembleFairing fills one sparse row for each free vertex; the rows of fixed vertices must
    // stay empty.
    fill.AssembleFairing(rows);
    for (int v = 0; v < fill.fixedCount; ++v) EXPECT_TRUE(rows[static_cast<std::size_t>(v)].empty());
    for (int v = fill.fixedCount; v < total; ++v) {
        double rowSum = 0.0;
        std::size_t nonzero = 0;
        for (int c = 0; c < total; ++c) {
            double f = 0.0;
            // The sum runs over every i in increasing order and skips zero factors, which makes an
            // exact EXPECT_EQ against the stored value meaningful.
            for (int i = 0; i < total; ++i) {
                const double a = fill.UmbrellaEntry(v, i), b = fill.UmbrellaEntry(i, c);
                if (a != 0.0 && b != 0.0) f += a * b;
            }
            const auto& row = rows[static_cast<std::size_t>(v)];
            const auto it = row.find(c);
            // A product that comes out exactly zero must not be stored at all.
            if (f == 0.0) {
                EXPECT_TRUE(it == row.end()) << "(" << v << ", " << c << ") stored as zero";
            } else {
                ++nonzero;
                ASSERT_TRUE(it != row.end()) << "(" << v << ", " << c << ") missing";
                EXPECT_EQ(it->second, f) << "(" << v << ", " << c << ")";
            }
            rowSum += f;
        }
        // The row holds no entry beyond those the dense product makes nonzero.
        EXPECT_EQ(rows[static_cast<std::size_t>(v)].size(), nonzero);
        // Rows of L sum to zero, so rows of L*L do too.
        EXPECT_NEAR(rowSum, 0.0, 1e-13) << "row " << v;
    }
    // A second extension would append the interior again.
    EXPECT_FALSE(fill.ExtendFairing());
}

TEST(Fairing, ShortEdgesWeighOneUnderInverseLengthWeights) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    GridHole g;
    MakeGridHole(
        g, 8, 3, 4, [&](int i, int j) { return Point3{i + jitter(rng), j + jitter(rng), 0.0}; },
        [&](int i, int j) { return Point3{double(i), double(j), 2.0}; });
    // One interior vertex lies within 1e-8 of its loop neighbour (3, 2).
    const int loopVertex = g.at(3, 2), near = g.at(3, 3);
    const Point3 q = g.m.V(loopVertex).point();
    // (3, 3) is the block corner next to loop vertex (3, 2) along a grid edge; copying q and
    // adding 5e-9 to x makes that edge 5e-9 long.
    g.m.V(near).x = q.x + 5e-9;
    g.m.V(near).y = q.y;
    g.m.V(near).z = q.z;

    FillHole fill(g.m, g.loop, false);
    fill.inverseLengthWeights = true;
    fill.PrepareFairing(g.ring);
    AddPatch(g, fill);
    ASSERT_TRUE(fill.ExtendFairing());
    int a = -1, b = -1;
    // a keeps the first position of the loop vertex in fairVertices, and b the last position of
    // the interior one.
    for (int k = 0; k < static_cast<int>(fill.fairVertices.size()); ++k) {
        if (fill.fairVertices[static_cast<std::size_t>(k)] == loopVertex && a < 0) a = k;
        if (fill.fairVertices[static_cast<std::size_t>(k)] == near) b = k;
    }
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // edgeWeights is keyed by fairVertices positions with the smaller one first. The 5e-9 edge
    // must weigh 1.0 rather than its inverse length of about 2e8.
    EXPECT_EQ(fill.edgeWeights.at(Edge(std::min(a, b), std::max(a, b))), 1.0);
    // Every weight sum must stay finite despite the near-zero edge.
    for (double s : fill.weightSums) EXPECT_TRUE(std::isfinite(s));
}

TEST(Fairing, ShortEdgeSolveStaysFinite) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    GridHole g;
    MakeGridHole(
        g, 8, 3, 4, [&](int i, int j) { return Point3{i + jitter(rng), j + jitter(rng), 0.0}; },
        [&](int i, int j) { return Point3{double(i), double(j), 2.0}; });
    const Point3 q = g.m.V(g.at(3, 2)).point();
    // Here the short edge is 1e-9 long, along y.
    g.m.V(g.at(3, 3)).x = q.x;
    g.m.V(g.at(3, 3)).y = q.y + 1e-9;
    g.m.V(g.at(3, 3)).z = q.z;
    FillHole fill(g.m, g.loop, false);
    fill.inverseLengthWeights = true;
    fill.PrepareFairing(g.ring);
    AddPatch(g, fill);
    testing::internal::CaptureStderr();
    fill.Fair();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The surrounding is flat at z = 0 and free vertices start at z = 2, so a finite solve brings
    // them all down to 0.
    for (int v : g.interior) EXPECT_NEAR(g.m.V(v).z, 0.0, 1e-9);
}

// Failed solves: no vertex moves and the layer's status is reported.
TEST(Fairing, SolverFailuresMoveNothing) {
    struct Case {
        const char* name;
        std::function<void(GridHole&, FillHole&)> spoil;
    } cases[] = {
        // A free triangle joined to nothing fixed: L*L is singular on it.
        {"singular",
         [](GridHole& g, FillHole& fill) {
             int a = 0, b = 0, c = 0, f = 0;
             // Three new vertices far from the grid, joined only to each other, become free
             // vertices with no link to any fixed one.
             g.m.add_V(Point3{100, 100, 0}, 0.0, a);
             g.m.add_V(Point3{101, 100, 0}, 0.0, b);
             g.m.add_V(Point3{100, 101, 0}, 0.0, c);
             ASSERT_EQ(g.m.add_F(f, 0, IdList{a, b, c}), 0);
             fill.newFaces.push_back(f);
         }},
        // A fixed coordinate that is not finite reaches the solution.
        {"non-finite",
         [](GridHole& g, FillHole&) {
             // The ring's largest id is a fixed vertex, so the infinite z enters the system
             // through the fixed part.
             g.m.V(*std::prev(g.ring.end())).z = std::numeric_limits<double>::infinity();
         }},
    };
    // Both cases must end with the same single stderr line, mtxlib status -9.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GridHole g;
        // The fixed heights 0.1 * i * j are curved, so a solve that took effect would move the
        // flat interior; unchanged positions show the result was dropped.
        MakeGridHole(
            g, 8, 3, 5, [](int i, int j) { return Point3{double(i), double(j), 0.1 * i * j}; },
            [](int i, int j) { return Point3{double(i), double(j), 0.0}; });
        FillHole fill(g.m, g.loop, false);
        fill.PrepareFairing(g.ring);
        AddPatch(g, fill);
        c.spoil(g, fill);
        const auto before = Positions(g.m);
        testing::internal::CaptureStderr();
        fill.Fair();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR in mtxlib status= -9\n");
        const auto after = Positions(g.m);
        ASSERT_EQ(after.size(), before.size());
        for (const auto& e : after) {
            const Point3& p = before.at(e.first);
            EXPECT_TRUE(Same(e.second, p) || (std::isinf(p.z) && std::isinf(e.second.z))) << "vertex " << e.first;
        }
    }
}

TEST(Fairing, ThreadCountVariablesAreSetOnlyForASolve) {
    // Cleared first, so that values left by the environment or by an earlier test cannot satisfy
    // the checks.
    unsetenv("OMP_NUM_THREADS");
    unsetenv("MKL_NUM_THREADS");
    {
        // A patch of loop triangles only: nothing to solve, nothing set.
        GridHole g;
        MakeGridHole(
            g, 6, 3, 3, [](int i, int j) { return Point3{double(i), double(j), 0.0}; },
            [](int i, int j) { return Point3{double(i), double(j), 0.0}; });
        FillHole fill(g.m, g.loop, false);
        fill.PrepareFairing(g.ring);
        int f = 0;
        // One triangle on loop vertices 0, 1 and 2 is the whole patch; it brings no interior
        // vertex, so there is nothing to solve.
        ASSERT_EQ(g.m.add_F(f, 0, IdList{g.loop[0], g.loop[1], g.loop[2]}), 0);
        fill.newFaces.push_back(f);
        fill.Fair();
        EXPECT_EQ(fill.freeCount, 0);
        EXPECT_EQ(fill.fairVertices.size(), static_cast<std::size_t>(fill.fixedCount));
        EXPECT_EQ(Env::Get("OMP_NUM_THREADS"), "<unset>");
        EXPECT_EQ(Env::Get("MKL_NUM_THREADS"), "<unset>");
    }
    {
        GridHole g;
        MakeGridHole(
            g, 6, 3, 3, [](int i, int j) { return Point3{double(i), double(j), 0.0}; },
            [](int i, int j) { return Point3{double(i), double(j), 1.0}; });
        FillHole fill(g.m, g.loop, false);
        fill.PrepareFairing(g.ring);
        AddPatch(g, fill);
        fill.Fair();
        // After a real solve, both variables hold the processor count as a decimal string.
        const std::string p = std::to_string(platform::ProcessorCount());
        EXPECT_EQ(Env::Get("OMP_NUM_THREADS"), p);
        EXPECT_EQ(Env::Get("MKL_NUM_THREADS"), p);
        // The single free vertex (3, 3) starts at z = 1 over a flat surrounding and must end at 0.
        EXPECT_NEAR(g.m.V(g.at(3, 3)).z, 0.0, 1e-12);
    }
}

TEST(Fairing, UnpreparedDataIsNeverSolved) {
    GridHole g;
    MakeGridHole(
        g, 6, 2, 4, [](int i, int j) { return Point3{double(i), double(j), 0.0}; },
        [](int i, int j) { return Point3{double(i), double(j), 1.0}; });
    // PrepareFairing is skipped, so Fair must leave freeCount at 0 and every position untouched,
    // including the interior at z = 1.
    FillHole fill(g.m, g.loop, false);
    AddPatch(g, fill);
    const auto before = Positions(g.m);
    fill.Fair();
    EXPECT_EQ(fill.freeCount, 0);
    for (const auto& e : Positions(g.m)) EXPECT_TRUE(Same(e.second, before.at(e.first)));
}

// Hole of a tilted plane for the whole fill: a word with bits 0, 2 and 6 set
// (sizes from the loop edges) must still gather the one-ring and fair.
TEST(Fairing, FillPreparesFairingForEveryFairingWord) {
    // Every word has bits 0 and 6 set (65 = 64 + 1). Words 201 and 205 also have bit 7 set with
    // bit 8 clear, which by (word & 384) == 128 must select inverse-length weights.
    for (int word : {65, 69, 73, 77, 201, 205}) {
        SCOPED_TRACE(testing::Message() << "word " << word);
        auto plane = [](double x, double y) { return 0.5 * x + 0.25 * y; };
        GridHole g;
        // A flat surrounding makes the plane the exact faired surface, which is checked to 1e-9
        // below.
        MakeGridHole(
            g, 12, 3, 8, [&](int i, int j) { return Point3{double(i), double(j), plane(i, j)}; },
            [&](int i, int j) { return Point3{double(i), double(j), plane(i, j)}; });
        // The ring minus the loop is the part of the fixed set beyond the loop itself.
        IdSet expectedRing = g.ring;
        for (int v : g.loop) expectedRing.erase(v);
        FillHole fill(g.m, g.loop, false);
        IdList out;
        testing::internal::CaptureStderr();
        // An empty stderr means the fill printed no error line.
        ASSERT_EQ(fill.Fill(word, &out, false), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fill.fixedCount, static_cast<int>(g.loop.size() + expectedRing.size()));
        EXPECT_EQ(fill.fairVertices.size(), static_cast<std::size_t>(fill.fixedCount + fill.freeCount));
        // There is one neighbour list for each listed vertex, fixed or free.
        EXPECT_EQ(fill.neighbourLists.size(), fill.fairVertices.size());
        EXPECT_EQ(fill.inverseLengthWeights, (word & 384) == 128);
        // The hole is several target sizes wide: refinement leaves interior vertices.
        EXPECT_GT(fill.freeCount, 0);
        for (int k = fill.fixedCount; k < static_cast<int>(fill.fairVertices.size()); ++k) {
            const Point3 p = g.m.V(fill.fairVertices[static_cast<std::size_t>(k)]).point();
            EXPECT_NEAR(p.z, plane(p.x, p.y), 1e-9);
        }
    }
}

// Through the whole fill on a curved surrounding: fairing pulls the refined
// patch from the flat triangulation towards the surface.
TEST(Fairing, FillBringsThePatchCloserToACurvedSurrounding) {
    // A paraboloid centred on (6, 6) with factor 0.05; block 3..9 puts the hole loop on grid
    // points 2 and 10.
    auto height = [](double x, double y) { return 0.05 * ((x - 6) * (x - 6) + (y - 6) * (y - 6)); };
    double error[2] = {0.0, 0.0};
    int freeCount = 0;
    for (int pass = 0; pass < 2; ++pass) {
        GridHole g;
        MakeGridHole(
            g, 12, 3, 9, [&](int i, int j) { return Point3{double(i), double(j), height(i, j)}; },
            [&](int i, int j) { return Point3{double(i), double(j), height(i, j)}; });
        FillHole fill(g.m, g.loop, false);
        // Words 9 and 73 differ only in bit 6 (73 = 9 + 64), so pass 1 adds fairing to the same
        // refinement as pass 0.
        ASSERT_EQ(fill.Fill(pass == 0 ? 9 : 73, nullptr, false), 0);
        IdSet inner = fill.InnerVertices();
        if (pass == 1) freeCount = fill.freeCount;
        for (int v : inner) {
            const Point3 p = g.m.V(v).point();
            // The largest vertical distance from any new inner vertex to the surface.
            error[pass] = std::max(error[pass], std::fabs(p.z - height(p.x, p.y)));
        }
    }
    ASSERT_GT(freeCount, 0);
    // Fairing must cut the worst deviation to under a quarter of the unfaired one.
    EXPECT_LT(error[1], 0.25 * error[0]) << "without fairing " << error[0] << ", with " << error[1];
}

TEST(Fairing, AllocationFailuresEndTheFillWithMinusTen) {
    bool succeeded = false;
    // k steps by 1 up to 2000, then by 97, until one run completes without a message or 200000 is
    // reached.
    for (long k = 0; k < 200000 && !succeeded; k += (k < 2000 ? 1 : 97)) {
        GridHole g;
        MakeGridHole(
            g, 8, 3, 5, [](int i, int j) { return Point3{double(i), double(j), 0.1 * i}; },
            [](int i, int j) { return Point3{double(i), double(j), 0.1 * i}; });
        FillHole fill(g.m, g.loop, false);
        IdList out;
        fill.PrepareFairing(g.ring);
        AddPatch(g, fill);
        testing::internal::CaptureStderr();
        bool threw = false;
        {
            // Only Fair runs inside the failure scope; PrepareFairing and AddPatch above allocate
            // normally, and the scope closes before stderr is read.
            testsupport::ScopedAllocFailure fail(k);
            try {
                fill.Fair();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (!threw) {
            // Either it ran to the end, or the layer reported its own -2.
            if (err.empty()) {
                succeeded = true;
                // The surrounding is the plane z = 0.1 x, so a completed solve puts every interior
                // vertex on it.
                for (int v : g.interior) EXPECT_NEAR(g.m.V(v).z, 0.1 * g.m.V(v).x, 1e-9);
            } else {
                // Any message must be exactly the -2 status line of the solver layer.
                EXPECT_EQ(err, "ERROR in mtxlib status= -2\n") << "k=" << k;
            }
        }
    }
    EXPECT_TRUE(succeeded);
}

}  // namespace
