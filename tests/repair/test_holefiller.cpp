// Whole-mesh hole filling: which loops are holes, how each is closed, the
// loop-skip notices, the progress line and the cleaning pipeline around it.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "platform/JapaneseText.h"
#include "repair/HoleFiller.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// A closed unit cube [0,1]^3 whose sides are n by n grids, facing outward.
// cells[side][j * n + i] holds the two triangles of cell (i, j).
struct Box {
    // Cells along each edge of a side; each side's cell list holds n * n entries.
    int n = 0;
    // One list per side, filled in MakeBox's loop order (j outer, i inner), which is what makes
    // the index j * n + i that Punch reads.
    std::array<std::vector<std::array<int, 2>>, 6> cells;
};

// Each side adds its own full (n + 1) by (n + 1) grid of points through add_V, including the
// points it shares with neighbouring sides; the faces use whatever ids add_V writes back.
Box MakeBox(PolySoup& m, int n, Point3 shift = {}) {
    struct Side {
        Point3 o, u, v;  // u x v points outward
    };
    // Each row is an origin and two unit steps; for example side 0 has u = (0,1,0) and v =
    // (1,0,0), so u x v = (0,0,-1), the outward normal of the z = 0 side.
    const Side sides[6] = {
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    };
    Box box;
    box.n = n;
    for (int s = 0; s < 6; ++s) {
        const Side& sd = sides[s];
        // Row-major id table of the side's points: point (i, j) sits at j * (n + 1) + i.
        std::vector<int> id(static_cast<std::size_t>((n + 1) * (n + 1)));
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                // a and b run from 0 to 1 in steps of 1/n; with n = 4, i = 1 gives a = 0.25.
                const double a = static_cast<double>(i) / n, b = static_cast<double>(j) / n;
                const Point3 p{shift.x + sd.o.x + a * sd.u.x + b * sd.v.x, shift.y + sd.o.y + a * sd.u.y + b * sd.v.y,
                               shift.z + sd.o.z + a * sd.u.z + b * sd.v.z};
                m.add_V(p, 0.0, id[static_cast<std::size_t>(j * (n + 1) + i)]);
            }
        auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j * (n + 1) + i)]; };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // Both triangles go counter-clockwise in (u, v), so their normals follow u x v and
                // face outward like the side.
                const int f1 = AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
                const int f2 = AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
                box.cells[static_cast<std::size_t>(s)].push_back({f1, f2});
            }
    }
    return box;
}

// Removes a block of w by w cells of one side, corner cell (i, j).
void Punch(PolySoup& m, const Box& box, int side, int i, int j, int w = 1) {
    // Covers cells i to i + w - 1 and j to j + w - 1; with w = 2 at (1, 1) on a 4 by 4 side, that
    // is a hole 0.5 wide.
    for (int b = j; b < j + w; ++b)
        for (int a = i; a < i + w; ++a)
            for (int f : box.cells[static_cast<std::size_t>(side)][static_cast<std::size_t>(b * box.n + a)])
                m.del_F(f);
}

// A cube of 4 by 4 cells per side with one interior cell removed on each of
// the first k sides.
void HoledCube(PolySoup& m, int k) {
    const Box box = MakeBox(m, 4);
    // Even sides lose cell (1, 2) and odd sides cell (2, 1). Both cells are inside the 0..3 range
    // without touching a side's rim, so each hole is a separate loop of four edges.
    for (int s = 0; s < k; ++s) Punch(m, box, s, 1 + s % 2, 2 - s % 2);
}

std::size_t LoopCount(const PolySoup& m) {
    // Any non-zero search status is recorded as a failure, and the count is still returned.
    HalfEdgeLoops loops;
    EXPECT_EQ(m.SearchOuterLoops(loops, 0), 0);
    return loops.size();
}

IdSet LiveFaces(const PolySoup& m) {
    IdSet s;
    // next_F advances f to the next live face and returns 0 while one exists.
    for (int f = 0; m.next_F(f) == 0;) s.insert(f);
    return s;
}

// Every edge of the mesh has exactly two faces.
bool EveryEdgeTwice(const PolySoup& m) {
    std::map<Edge, int> uses;
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        const int c = r.cornerCount();
        // The modulo closes the polygon with the edge from the last corner back to the first.
        for (int k = 0; k < c; ++k) ++uses[MakeEdge(r.corners[k], r.corners[(k + 1) % c])];
    }
    for (const auto& u : uses)
        if (u.second != 2) return false;
    // An empty mesh has no edges to count, so it is reported as not closed rather than passing
    // vacuously.
    return !uses.empty();
}

// Signed volume by the divergence theorem, positive for an outward shell.
double EnclosedVolume(const PolySoup& m) {
    // Accumulates six times the volume: each fan triangle (a, b, c) adds a . (b x c), six times
    // the signed volume of its tetrahedron with the origin.
    double six = 0.0;
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        const Point3 a = m.V(r.corners[0]).point();
        // Fans out from the first corner, so faces with more than three corners are split into
        // triangles too.
        for (int k = 1; k + 1 < r.cornerCount(); ++k)
            six += PointDot(a, PointCross(m.V(r.corners[k]).point(), m.V(r.corners[k + 1]).point()));
    }
    return six / 6.0;
}

void ExpectClosedUnitCube(PolySoup& m) {
    EXPECT_EQ(LoopCount(m), 0u);
    EXPECT_TRUE(EveryEdgeTwice(m));
    // Starts at -1 so the check below proves the call wrote the count of wrongly oriented faces.
    int wrong = -1;
    ASSERT_EQ(m.CountInvalidNormalOrientation(wrong, nullptr), 0);
    EXPECT_EQ(wrong, 0);
    // A punched and filled unit cube must enclose volume 1, which holds only if the fills close
    // the holes with outward faces.
    EXPECT_NEAR(EnclosedVolume(m), 1.0, 1e-3);
}

bool AnyLiveLayer(const PolySoup& m) {
    // Layer 0 is skipped; any other live layer means the filler left one of its shell layers
    // behind.
    for (int l = 1; l < m.layerCount(); ++l)
        if (m.isLiveLayer(l)) return true;
    return false;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Counts occurrences that do not overlap, resuming the search just past each match.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Two flat 4 by 4 plates side by side, each with one interior cell removed.
void TwoHoledPlates(PolySoup& m, IdSet* firstPlateVertices) {
    for (int plate = 0; plate < 2; ++plate) {
        // Vertices created after this point belong to this plate; the range from before to the new
        // table size is recorded below for plate 0.
        const int before = m.vertexTableSize();
        std::vector<int> id(25);
        for (int j = 0; j <= 4; ++j)
            for (int i = 0; i <= 4; ++i) m.add_V({10.0 * plate + i, 1.0 * j, 0.0}, 0.0, id[j * 5 + i]);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                // Plate 0 leaves out cell (1, 2) and plate 1 leaves out cell (2, 1), each an
                // interior hole of four edges.
                if ((i == 1 && j == 2 && plate == 0) || (i == 2 && j == 1 && plate == 1)) continue;
                AddFace(m, {id[j * 5 + i], id[j * 5 + i + 1], id[(j + 1) * 5 + i + 1]});
                AddFace(m, {id[j * 5 + i], id[(j + 1) * 5 + i + 1], id[(j + 1) * 5 + i]});
            }
        if (plate == 0 && firstPlateVertices)
            for (int v = before; v < m.vertexTableSize(); ++v) firstPlateVertices->insert(v);
    }
}

// A flat plate on [0,4] x [-1,1] cut along y = 0 from x = 1 to x = 3; the two
// sides of the cut have their vertices at different places (x = 2 above,
// x = 1.5 and 2.5 below), so the cut is one loop with no area.
void SlitPlate(PolySoup& m) {
    // Adds one point at (x, y, 0) and returns the id add_V gives it.
    auto v = [&](double x, double y) {
        int id = 0;
        m.add_V({x, y, 0.0}, 0.0, id);
        return id;
    };
    const double top[] = {0, 1, 2, 3, 4};
    // Six x values below against five above. The slit from x = 1 to 3 runs 1 -> 2 -> 3 on top and
    // 1 -> 1.5 -> 2.5 -> 3 below: five edges in all, the "size=5" the stitch notice reports.
    const double bottom[] = {0, 1, 1.5, 2.5, 3, 4};
    for (int k = 0; k < 4; ++k) {
        // Each quad adds its four corners again, so neighbouring quads and both rows re-add their
        // shared points.
        const int a = v(top[k], 0), b = v(top[k + 1], 0), c = v(top[k + 1], 1), d = v(top[k], 1);
        AddFace(m, {a, b, c});
        AddFace(m, {a, c, d});
    }
    for (int k = 0; k < 5; ++k) {
        const int a = v(bottom[k], -1), b = v(bottom[k + 1], -1), c = v(bottom[k + 1], 0), d = v(bottom[k], 0);
        AddFace(m, {a, b, c});
        AddFace(m, {a, c, d});
    }
}

// ---------------------------------------------------------------------------

struct CubeCase {
    int holes;
    // Passed unchanged as HoleFiller's third argument; the suite runs several values of it.
    int remsh;
};

class HoledCubeFill : public ::testing::TestWithParam<CubeCase> {};

TEST_P(HoledCubeFill, ComesOutClosedWithExactlyTheNewFacesListed) {
    const CubeCase c = GetParam();
    PolySoup m;
    HoledCube(m, c.holes);
    // One border loop per punched side before filling.
    ASSERT_EQ(LoopCount(m), static_cast<std::size_t>(c.holes));
    const IdSet before = LiveFaces(m);

    // Both start at -1 so the checks prove HoleFiller wrote them.
    int filled = -1, outer = -1;
    IdList added;
    testing::internal::CaptureStdout();
    const int st = HoleFiller(m, true, c.remsh, &filled, &outer, false, &added);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(st, 0);
    EXPECT_EQ(filled, c.holes);
    // With solid set, no loop is kept as an outer border.
    EXPECT_EQ(outer, 0);
    ExpectClosedUnitCube(m);

    // The list is the faces the mesh did not have before, each once.
    IdSet after = LiveFaces(m);
    IdSet fresh;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(fresh, fresh.begin()));
    // Compared as sets here and by size on the next line, so a face listed twice in added fails.
    EXPECT_EQ(IdSet(added.begin(), added.end()), fresh);
    EXPECT_EQ(added.size(), fresh.size());
    EXPECT_FALSE(AnyLiveLayer(m));
}

// Three hole counts with remsh 0, then mixed hole counts with non-zero remsh values.
INSTANTIATE_TEST_SUITE_P(HolesAndWords, HoledCubeFill,
                         ::testing::Values(CubeCase{1, 0}, CubeCase{3, 0}, CubeCase{6, 0}, CubeCase{2, 9},
                                           CubeCase{4, 73}, CubeCase{6, 201}));

TEST(HoleFiller, MeshWithoutBordersIsLeftAlone) {
    // Covers an empty mesh and a closed cube, each in both solid modes; neither has a border, yet
    // the exit line still reports 0 holes.
    for (bool solid : {true, false}) {
        for (bool empty : {true, false}) {
            PolySoup m;
            if (!empty) testsupport::MakeCube(m);
            const IdSet before = LiveFaces(m);
            int filled = -1, outer = -1;
            testing::internal::CaptureStdout();
            EXPECT_EQ(HoleFiller(m, solid, 73, &filled, &outer, true, nullptr), 0);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(filled, 0);
            EXPECT_EQ(outer, 0);
            EXPECT_EQ(LiveFaces(m), before);
            EXPECT_NE(out.find("exit HoleFiller. take "), std::string::npos);
            EXPECT_NE(out.find(" seconds to fill 0 hole(s).\n"), std::string::npos);
        }
    }
}

TEST(HoleFiller, DiscKeepsItsBorderUnlessSolid) {
    PolySoup open;
    testsupport::MakeGrid(open, 3, 3);
    const IdSet before = LiveFaces(open);
    int filled = -1, outer = -1;
    testing::internal::CaptureStdout();
    // Not solid: the grid's single border is taken as the shell's outer loop, so outer is 1 and no
    // face is added.
    ASSERT_EQ(HoleFiller(open, false, 0, &filled, &outer, true, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(LiveFaces(open), before);
    EXPECT_NE(out.find("HoleFiller: input model has 1 shell(s).\n"), std::string::npos);
    EXPECT_NE(out.find("HoleFiller domain iteration 0\n"), std::string::npos);
    EXPECT_NE(out.find(" is outmost loop. Ignore it.\n"), std::string::npos);
    EXPECT_FALSE(AnyLiveLayer(open));

    PolySoup solid;
    testsupport::MakeGrid(solid, 3, 3);
    // Solid: the same border is a hole to close, so filled is 1, outer is 0 and no loop remains.
    ASSERT_EQ(HoleFiller(solid, true, 0, &filled, &outer, false, nullptr), 0);
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(LoopCount(solid), 0u);
}

TEST(HoleFiller, EachShellKeepsItsOuterBorderAndFillsTheRest) {
    PolySoup m;
    IdSet firstPlate;
    TwoHoledPlates(m, &firstPlate);
    ASSERT_EQ(LoopCount(m), 4u);
    int filled = -1, outer = -1;
    IdList added;
    testing::internal::CaptureStdout();
    // Four loops across two shells: each plate keeps its outer border and has its inner hole
    // filled.
    ASSERT_EQ(HoleFiller(m, false, 0, &filled, &outer, true, &added), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filled, 2);
    EXPECT_EQ(outer, 2);
    EXPECT_EQ(LoopCount(m), 2u);  // the two outer borders
    EXPECT_NE(out.find("HoleFiller: input model has 2 shell(s).\n"), std::string::npos);
    // Shells are numbered from 0, so iteration 1 shows the second shell got its own pass.
    EXPECT_NE(out.find("HoleFiller domain iteration 1\n"), std::string::npos);

    // Two triangles per square hole, one square in each plate.
    ASSERT_EQ(added.size(), 4u);
    int inFirst = 0;
    for (int f : added) {
        ASSERT_TRUE(m.chk_F(f));
        // Every new face in the first plate has its first corner among that plate's vertices, so
        // two of the four means each hole got its own pair of triangles.
        if (firstPlate.count(m.F(f).corners[0])) ++inFirst;
    }
    EXPECT_EQ(inFirst, 2);
    EXPECT_FALSE(AnyLiveLayer(m));
}

TEST(HoleFiller, SlitIsClosedByTheStitchAfterTheOtherLoops) {
    PolySoup m;
    SlitPlate(m);
    ASSERT_EQ(LoopCount(m), 2u);
    int filled = -1, outer = -1;
    IdList added;
    testing::internal::CaptureStdout();
    ASSERT_EQ(HoleFiller(m, false, 73, &filled, &outer, true, &added), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filled, 1);
    // The slit is the one filled loop; the plate's border is the outer loop.
    EXPECT_EQ(outer, 1);
    EXPECT_TRUE(added.empty());  // the stitch splits faces, FillHole made none
    // Only the outer border remains once the stitch has closed the slit.
    EXPECT_EQ(LoopCount(m), 1u);
    EXPECT_NE(out.find(", size=5 's area is nearly equal to ZERO. Filled by stitch logic.\n"), std::string::npos);
    // The stitch line comes after the walk.
    EXPECT_GT(out.find("'s area is nearly equal"), out.find("HoleFiller loop iteration 1/2"));
}

TEST(HoleFiller, OpenShellWithOnlyFlatLoopsHasNoOuterBorder) {
    PolySoup m;
    SlitPlate(m);
    // Drop the plate's outer faces' border by taking only the slit as input.
    HalfEdgeLoops loops;
    // Collects both loops of the plate, then keeps only the zero-area slit, so the border never
    // reaches FillLoops.
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    HalfEdgeLoops slitOnly;
    for (const HalfEdgeLoop& l : loops)
        if (IsZeroAreaLoop(m, l)) slitOnly.push_back(l);
    ASSERT_EQ(slitOnly.size(), 1u);
    int filled = -1, outer = -1;
    testing::internal::CaptureStdout();
    // FillLoops takes the loops directly, with the mesh, solid flag, remsh, outer count, a flag
    // and the added-face list.
    ASSERT_EQ(FillLoops(slitOnly, filled, m, false, 0, outer, false, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(outer, 0);
    // With no other loop in the input, the slit is filled rather than kept as the shell's border.
    EXPECT_EQ(filled, 1);
}

// Vertex 34 at (1.5, 0, -2) is a corner of face 12.
struct NoticeMesh {
    PolySoup m;
    NoticeMesh() {
        // Ids come out 1 to 40 in order; most points lie on the line y = 5, and points 34 to 37
        // are moved near (1.5, 0, -2).
        for (int k = 1; k <= 40; ++k) {
            Point3 p{0.1 * k, 5.0, 0.0};
            if (k == 34) p = {1.5, 0, -2};
            if (k == 35) p = {1.6, 0, -2};
            if (k == 36) p = {11.5, 0, -2};
            if (k == 37) p = {1.5, 0.1, -2};
            if (k == 38) p = {0.1 * k, 5.1, 0.0};
            AddPoints(m, {p});
        }
        // Eleven filler faces fanning to vertex 38 make the next two faces get ids 12 and 13.
        for (int f = 1; f <= 11; ++f) AddFace(m, {f, f + 1, 38});
        EXPECT_EQ(AddFace(m, {34, 35, 36}), 12);
        // Face 13 runs the edge 34-35 opposite to face 12, so the loop of half-edges (12, 34) and
        // (13, 35) closes on just those two vertices.
        EXPECT_EQ(AddFace(m, {35, 34, 37}), 13);
    }
};

TEST(FillLoops, SkipNoticesNameTheFirstHalfEdgeAndItsPoint) {
    NoticeMesh nm;
    const int facesBefore = nm.m.liveFaceCount();
    // The third loop ends at 36 (11.5, 0, -2), 10 from its start at 34. Its two edges are 0.1 and
    // 9.9, a mean of 5, so the gap is not below twice the mean edge.
    const HalfEdgeLoops loops = {
        {{12, 34}},            // one half-edge
        {{12, 34}, {13, 35}},  // closed on two vertices
        {{12, 34}, {12, 35}},  // open, its end 10 away
    };
    int filled = -1, outer = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(FillLoops(loops, filled, nm.m, true, 0, outer, false, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    // All three notices name the first half-edge as V<f face vertex> with that vertex's
    // coordinates, whatever the fault.
    EXPECT_EQ(err,
              "HoleFiller: Loop starting V<f12 34> (1.5, 0, -2) has only ONE edge. Ignore it.\n"
              "HoleFiller: Loop starting V<f12 34> (1.5, 0, -2) has only TWO vertices. Ignore it.\n"
              "HoleFiller: Loop starting V<f12 34> (1.5, 0, -2) is NOT CLOSED. Ignore it.\n");
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(outer, 0);
    EXPECT_EQ(nm.m.liveFaceCount(), facesBefore);
}

TEST(FillLoops, OpenLoopWithASmallGapIsClosedAcrossIt) {
    PolySoup m;
    HoledCube(m, 1);
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 1u);
    ASSERT_EQ(loops[0].size(), 4u);
    // The hole is one cell, so each side is 0.25; the three remaining edges average 0.25, and the
    // 0.25 gap is below 0.5.
    loops[0].pop_back();  // the gap is one cell side, below twice the mean edge
    int filled = -1, outer = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(FillLoops(loops, filled, m, true, 0, outer, false, nullptr), 0);
    // Closing across the gap writes no notice.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(filled, 1);
    ExpectClosedUnitCube(m);
}

TEST(FillLoops, LoopWhoseFacesChangedIsNotReadAndTheOthersAreFilled) {
    PolySoup m;
    const Box box = MakeBox(m, 4);
    Punch(m, box, 0, 1, 1);
    Punch(m, box, 1, 2, 2);
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 2u);
    // A later edit takes a face of the first loop away.
    m.del_F(loops[0][1].face);
    loops[0].push_back(HalfEdge{1 << 30, 1});  // a face index far out of range
    int filled = -1, outer = -1;
    testing::internal::CaptureStderr();
    ASSERT_EQ(FillLoops(loops, filled, m, true, 0, outer, false, nullptr), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(filled, 1);
    EXPECT_EQ(Occurrences(err, " has CHANGED. Ignore it.\n"), 1u);
    // Starting at position 0, rfind checks that the error text begins with a loop notice.
    EXPECT_EQ(err.rfind("HoleFiller: Loop starting V<f", 0), 0u);
    EXPECT_EQ(LoopCount(m), 1u);  // the second hole is closed, the grown first one is not
}

// ---------------------------------------------------------------------------

struct ProgressCase {
    // Preset value of the shared counter HoleFillProgress::count.
    int startCount;
    int target;
    // The 0-based iteration whose line the progress text must follow directly.
    int lineAfterIteration;  // -1: no line
};

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

// Three holes: the counter rises by one per loop, and the progress line is printed only after the
// iteration where the counter becomes equal to the target.
TEST_P(ProgressLine, AppearsExactlyWhenTheCountReachesTheTarget) {
    const ProgressCase c = GetParam();
    PolySoup m;
    HoledCube(m, 3);
    HoleFillProgress::count = c.startCount;
    HoleFillProgress::target = c.target;
    testing::internal::CaptureStdout();
    ASSERT_EQ(HoleFiller(m, true, 0, nullptr, nullptr, true, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Reset before the checks below, which may return early, so later code does not inherit a
    // non-zero target.
    HoleFillProgress::target = 0;
    const std::string line = jp::kJpFixHoles;
    EXPECT_EQ(HoleFillProgress::count, c.startCount + 3);  // never reset by HoleFiller
    HoleFillProgress::count = 0;
    if (c.lineAfterIteration < 0) {
        EXPECT_EQ(Occurrences(out, line), 0u);
        return;
    }
    ASSERT_EQ(Occurrences(out, line), 1u);
    const std::size_t at = out.find(line);
    const std::string it = "HoleFiller loop iteration " + std::to_string(c.lineAfterIteration) + "/3\n";
    const std::size_t iteration = out.find(it);
    ASSERT_NE(iteration, std::string::npos);
    // The progress text must start right after the newline of that iteration's line.
    EXPECT_EQ(at, iteration + it.size());
}

// Worked cases: start 0, target 2 reaches 2 after iteration 1; start 1, target 2 reaches 2 after
// iteration 0; start 5 only rises away from 2, and target 4 is never reached by three holes;
// target 0 gives no line.
INSTANTIATE_TEST_SUITE_P(Targets, ProgressLine,
                         ::testing::Values(ProgressCase{0, 0, -1}, ProgressCase{0, 1, 0}, ProgressCase{0, 2, 1},
                                           ProgressCase{0, 3, 2}, ProgressCase{0, 4, -1}, ProgressCase{1, 2, 0},
                                           ProgressCase{5, 2, -1}));

// ---------------------------------------------------------------------------

TEST(LoopGeometry, PlaneAndProjectedAreaOfSquareHoles) {
    struct Case {
        int side;
        Point3 axis;  // the normal up to its sign
    };
    // Side 0 lies in z = 0, side 2 in y = 0 and side 5 in x = 1.
    const Case cases[] = {{0, {0, 0, 1}}, {2, {0, 1, 0}}, {5, {1, 0, 0}}};
    for (const Case& c : cases) {
        PolySoup m;
        const Box box = MakeBox(m, 4);
        Punch(m, box, c.side, 1, 1, 2);  // a hole of 2 by 2 cells: area 1/4
        HalfEdgeLoops loops;
        ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
        ASSERT_EQ(loops.size(), 1u);
        Point3 n, centre;
        ASSERT_TRUE(FitLoopPlane(n, m, loops[0], centre));
        // The fitted normal must lie along the side's axis, in either direction.
        EXPECT_NEAR(std::fabs(PointDot(n, c.axis)), 1.0, 1e-12);
        EXPECT_NEAR(PointLength(n), 1.0, 1e-12);
        EXPECT_NEAR(ProjectedLoopArea(n, m, loops[0], centre), 0.25, 1e-12);
        // The reversed normal gives the same area, so the area does not depend on the normal's
        // sign.
        EXPECT_NEAR(ProjectedLoopArea(PointNegate(n), m, loops[0], centre), 0.25, 1e-12);
        EXPECT_FALSE(IsZeroAreaLoop(m, loops[0]));
    }
}

TEST(LoopGeometry, ZeroAreaTestsIgnoreHalfEdgesThatNoLongerExist) {
    PolySoup m;
    SlitPlate(m);
    HalfEdgeLoops loops;
    ASSERT_EQ(m.SearchOuterLoops(loops, 0), 0);
    ASSERT_EQ(loops.size(), 2u);
    // Which loop comes first is not assumed; the zero-area test tells the slit from the border.
    const HalfEdgeLoop& slit = IsZeroAreaLoop(m, loops[0]) ? loops[0] : loops[1];
    const HalfEdgeLoop& border = IsZeroAreaLoop(m, loops[0]) ? loops[1] : loops[0];
    EXPECT_FALSE(IsZeroAreaLoop(m, border));
    Point3 n, centre;
    // The plane fit fails on the flat slit but still sets the centre, which lies on y = 0 like
    // every slit point.
    EXPECT_FALSE(FitLoopPlane(n, m, slit, centre));
    EXPECT_NEAR(centre.y, 0.0, 1e-15);

    // Half-edges of dead or unknown faces, or of faces without that corner.
    HalfEdgeLoop stale = border;
    // Adds one face id out of range, one negative face and one real face paired with a vertex it
    // does not have.
    stale.insert(stale.begin() + 1, HalfEdge{1 << 30, 7});
    stale.push_back(HalfEdge{-3, 1});
    stale.push_back(HalfEdge{border[0].face, 1 << 29});
    EXPECT_FALSE(IsZeroAreaLoop(m, stale));
    ASSERT_TRUE(FitLoopPlane(n, m, stale, centre));
    // The bad half-edges are passed over: the border still gives the plate's area, 4 by 2 = 8.
    EXPECT_NEAR(ProjectedLoopArea(n, m, stale, centre), 8.0, 1e-9);

    VertexLoop vertices;
    for (const HalfEdge& h : slit) vertices.push_back(h.vertex);
    EXPECT_TRUE(IsZeroAreaLoop(m, vertices));
    vertices.push_back(1 << 30);
    vertices.push_back(-1);
    // Vertex ids 1 << 30 and -1 are passed over as well, and so is an empty loop below: both count
    // as zero area.
    EXPECT_TRUE(IsZeroAreaLoop(m, vertices));
    EXPECT_TRUE(IsZeroAreaLoop(m, VertexLoop{}));
}

TEST(LoopGeometry, AreaThresholdIsStrictPerComponent) {
    // A right triangle of legs a in the z = 0 plane: |Az| = a^2 / 2.
    struct Case {
        double az;
        bool zero;
    };
    // The first case is just below 1e-8, the second exactly 1e-8; the second counts as non-zero,
    // so the cut-off is a strict less-than.
    for (const Case c : {Case{0.99e-8, true}, Case{1e-8, false}, Case{2e-8, false}}) {
        PolySoup m;
        // Legs of sqrt(2 az) give area a^2 / 2 = az; for az = 1e-8, a = sqrt(2e-8).
        const double a = std::sqrt(2.0 * c.az);
        int v0 = 0, v1 = 0, v2 = 0;
        m.cre_V({0, 0, 0}, v0);
        m.cre_V({a, 0, 0}, v1);
        m.cre_V({0, a, 0}, v2);
        EXPECT_EQ(IsZeroAreaLoop(m, VertexLoop{v0, v1, v2}), c.zero) << c.az;
    }
}

// ---------------------------------------------------------------------------

TEST(HoleFiller, SameResultForOneThreadAndEight) {
    // Builds, fills and records one run under a given thread count, so the results of two runs can
    // be compared value by value.
    auto run = [](int threads, std::vector<double>& coords, std::vector<int>& corners) {
        omp_set_num_threads(threads);
        PolySoup m;
        const Box box = MakeBox(m, 40);
        // A 26-cell-wide square hole has 26 edges per side, 104 in its loop.
        Punch(m, box, 1, 5, 5, 26);  // a loop of 104 vertices
        Punch(m, box, 3, 10, 10, 3);
        testing::internal::CaptureStdout();
        ASSERT_EQ(HoleFiller(m, true, 201, nullptr, nullptr, false, nullptr), 0);
        testing::internal::GetCapturedStdout();
        ExpectClosedUnitCube(m);
        for (int v = 0; m.next_V(v) == 0;) {
            coords.push_back(m.V(v).x);
            coords.push_back(m.V(v).y);
            coords.push_back(m.V(v).z);
        }
        // Copies four corner slots per face, whatever cornerCount says.
        for (int f = 0; m.next_F(f) == 0;) corners.insert(corners.end(), m.F(f).corners, m.F(f).corners + 4);
    };
    std::vector<double> c1, c8;
    std::vector<int> f1, f8;
    run(1, c1, f1);
    run(8, c8, f8);
    // Restores the processor count for the rest of the run.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(c1, c8);
    EXPECT_EQ(f1, f8);
}

// Out of memory at any allocation: the status is -10 with a line, or 0 with
// every hole closed; the shell layers never outlive the call.
TEST(HoleFiller, OutOfMemoryIsNeverSuccess) {
    struct Case {
        const char* name;
        void (*build)(PolySoup&);
        bool solid;
        int filled;
        // Border loops left after a successful run: a solid closes everything, while open shells
        // keep their outer borders.
        std::size_t loopsLeft;
    };
    const Case cases[] = {
        {"solid cube", [](PolySoup& m) { HoledCube(m, 2); }, true, 2, 0},
        {"two open plates", [](PolySoup& m) { TwoHoledPlates(m, nullptr); }, false, 2, 2},
        {"slit to stitch", [](PolySoup& m) { SlitPlate(m); }, false, 1, 1},
    };
    for (const Case& c : cases) {
        bool sawFailure = false, sawSuccess = false;
        // Steps by 1 up to 400, then by n/16 (400 -> 425 -> 451 ...), stopping at the first
        // success or at 200000.
        for (long n = 0; n < 200000 && !sawSuccess; n += (n < 400 ? 1 : n / 16)) {
            PolySoup m;
            c.build(m);
            const std::size_t layersBefore = static_cast<std::size_t>(m.layerCount());
            int filled = -1;
            IdList added;
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            int st = 0;
            {
                // Allocation number n fails while fail is alive; the scope closes before the
                // captures are read back.
                testsupport::ScopedAllocFailure fail(n);
                st = HoleFiller(m, c.solid, 201, &filled, nullptr, false, &added);
            }
            testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(st == 0 || st == -10) << c.name << " n=" << n << " status " << st;
            EXPECT_FALSE(AnyLiveLayer(m)) << c.name << " n=" << n;
            // The layer table may grow during a call but never shrinks below its earlier size.
            EXPECT_GE(static_cast<std::size_t>(m.layerCount()), layersBefore);
            if (st == -10) {
                sawFailure = true;
                EXPECT_NE(err.find("bad_alloc\n"), std::string::npos) << c.name << " n=" << n;
                // A failure a called operation reported comes back as its
                // status; a line of HoleFiller's own after it would mean the
                // walk went on as if only that loop had failed.
                if (err.find("HoleFiller ERROR ") != std::string::npos) {
                    // The error text must also hold "bad_alloc\n", so a single newline means the
                    // ERROR line and the bad_alloc report are one and the same line.
                    EXPECT_EQ(Occurrences(err, "\n"), 1u) << c.name << " n=" << n << "\n" << err;
                }
                // A failed call leaves the filled count unwritten.
                EXPECT_EQ(filled, -1);
            } else {
                sawSuccess = true;
                EXPECT_EQ(filled, c.filled) << c.name << " n=" << n;
                EXPECT_EQ(LoopCount(m), c.loopsLeft) << c.name << " n=" << n;
            }
        }
        // Both outcomes are required, proving the sweep both hit a failing allocation and got far
        // enough to succeed.
        EXPECT_TRUE(sawFailure) << c.name;
        EXPECT_TRUE(sawSuccess) << c.name;
    }
}

// ---------------------------------------------------------------------------

TEST(CleanHoleFiller, ClosesTheCubeAndReportsTheFirstPass) {
    PolySoup m;
    HoledCube(m, 3);
    const double tol = 0.001;
    int filled = -1;
    // Preset to 7 to show that CleanHoleFiller, unlike HoleFiller, sets the counter back to 0.
    HoleFillProgress::count = 7;
    testing::internal::CaptureStdout();
    ASSERT_EQ(CleanHoleFiller(&tol, m, true, 73, filled, true), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filled, 3);
    EXPECT_EQ(HoleFillProgress::count, 0);
    ExpectClosedUnitCube(m);
    EXPECT_EQ(out.rfind("enter CleanHoleFiller. solid= true, remsh= 73, tolD= 0.001\n", 0), 0u);
    EXPECT_NE(out.find("exit CleanHoleFiller. take "), std::string::npos);
    EXPECT_NE(out.find(" seconds to fill 3 hole(s).\n", out.find("exit CleanHoleFiller.")), std::string::npos);
    // Exactly one HoleFiller exit line: the cube is closed after the first pass, so no further
    // pass runs.
    EXPECT_EQ(Occurrences(out, "exit HoleFiller. take "), 1u);
}

TEST(CleanHoleFiller, OpenDiscRunsNoFurtherPass) {
    PolySoup m;
    testsupport::MakeGrid(m, 3, 3);
    int filled = -1;
    testing::internal::CaptureStdout();
    // A null tolerance leaves tolD out of the entry line checked below.
    ASSERT_EQ(CleanHoleFiller(nullptr, m, false, 9, filled, true), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(out.rfind("enter CleanHoleFiller. solid= false, remsh= 9\n", 0), 0u);
    EXPECT_EQ(Occurrences(out, "exit HoleFiller. take "), 1u);
    EXPECT_EQ(LoopCount(m), 1u);
    EXPECT_FALSE(AnyLiveLayer(m));
}

TEST(CleanHoleFiller, OutOfMemoryIsNeverSuccess) {
    bool sawFailure = false, sawSuccess = false;
    // The same sweep with steps of n/12 after 300 and a higher cap of 400000.
    for (long n = 0; n < 400000 && !sawSuccess; n += (n < 300 ? 1 : n / 12)) {
        PolySoup m;
        HoledCube(m, 2);
        int filled = -1;
        const double tol = 0.001;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        int st = 0;
        {
            testsupport::ScopedAllocFailure fail(n);
            st = CleanHoleFiller(&tol, m, true, 73, filled, false);
        }
        testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(st == 0 || st == -10) << "n=" << n << " status " << st;
        EXPECT_FALSE(AnyLiveLayer(m)) << "n=" << n;
        if (st == -10) {
            sawFailure = true;
            EXPECT_NE(err.find("bad_alloc\n"), std::string::npos) << "n=" << n;
        } else {
            sawSuccess = true;
            EXPECT_EQ(filled, 2);
            EXPECT_EQ(LoopCount(m), 0u);
        }
    }
    // CleanHoleFiller's counter is left at whatever the last run reached, so it is cleared here.
    HoleFillProgress::count = 0;
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
}

}  // namespace
