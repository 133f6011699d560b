// Folded parts: faces turned back onto their neighbours, found by fold edges
// and zipped shut after the folded faces are cut out.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "repair/FoldBreaker.h"

using testsupport::TotalArea;

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

const double kPi = 3.14159265358979323846;

// Vertex id of grid point (i, j) of MakeGrid on a fresh mesh.
int GridId(int nx, int i, int j) { return j * (nx + 1) + i + 1; }

// Moves grid points (i0..i1, j) to height y: pushing a row back over the row
// before it turns the faces between them over.
void PushRow(PolySoup& m, int nx, int j, int i0, int i1, double y) {
    for (int i = i0; i <= i1; ++i) m.V(GridId(nx, i, j)).y = y;
    m.ClearFaceCaches();
}

// Fold edges counted straight from the geometry: two faces whose normals
// meet at 30 degrees or more.
int CountFoldEdges(const PolySoup& m) {
    std::vector<Edge> edges;
    m.CollectEdges(edges, 0);
    int n = 0;
    for (const Edge& e : edges) {
        const IdList f = m.FacesOfEdge(e.first, e.second);
        if (f.size() != 2) continue;
        Point3 a, b;
        m.CalcFaceNormal(a, f[0], true);
        m.CalcFaceNormal(b, f[1], true);
        if (PointDot(a, b) <= std::cos(30.0 * kPi / 180.0)) ++n;
    }
    return n;
}

// A flat surface in the z = 0 plane, every face facing +z, every edge on at
// most two faces and one boundary loop: nothing overlaps, nothing is torn.
void ExpectFlatSheet(const PolySoup& m, double area) {
    EXPECT_NEAR(TotalArea(m), area, 1e-9);
    for (int f = 0; m.next_F(f) == 0;) {
        Point3 n;
        m.CalcFaceNormal(n, f, true);
        EXPECT_GT(n.z, 0.999) << "face " << f;
    }
    std::vector<Edge> edges;
    m.CollectEdges(edges, 0);
    for (const Edge& e : edges) EXPECT_LE(m.FacesOfEdge(e.first, e.second).size(), 2u);
    HalfEdgeLoops loops;
    m.SearchOuterLoops(loops, 0);
    EXPECT_EQ(loops.size(), 1u);
    EXPECT_EQ(CountFoldEdges(m), 0);
}

IdList SideVertices(const FoldSide& side) {
    IdList out;
    for (const BoundaryPoint& p : side) out.push_back(p.vertex);
    return out;
}

int Detect(FoldBreaker& fb) {
    fb.mesh.UpdateFaceNormals();
    fb.mesh.UpdateFaceAreas();
    return fb.DetectFoldedPart();
}

// A disc of rings around the origin (radius k for ring k, n points each); the
// points of `rotatedRing` are created starting half way round, so its ids do
// not follow the angle of the other rings. Returns ring r's vertex at angle
// step i through ring(r, i).
struct Disc {
    int center = 0;
    std::vector<IdList> rings;  // rings[r][i]: angle 2 pi i / n
    int ring(int r, int i) const {
        const IdList& ids = rings[static_cast<std::size_t>(r)];
        const int n = static_cast<int>(ids.size());
        return ids[static_cast<std::size_t>(((i % n) + n) % n)];
    }
};
Disc MakeDisc(PolySoup& m, int rings, int n, int rotatedRing) {
    Disc d;
    d.center = AddPoints(m, {{0, 0, 0}});
    d.rings.assign(static_cast<std::size_t>(rings + 1), IdList(static_cast<std::size_t>(n), 0));
    for (int r = 1; r <= rings; ++r)
        for (int s = 0; s < n; ++s) {
            const int i = r == rotatedRing ? (s + n / 2) % n : s;
            const double a = 2.0 * kPi * i / n;
            d.rings[static_cast<std::size_t>(r)][static_cast<std::size_t>(i)] =
                AddPoints(m, {{r * std::cos(a), r * std::sin(a), 0}});
        }
    for (int i = 0; i < n; ++i) AddFace(m, {d.center, d.ring(1, i), d.ring(1, i + 1)});
    for (int r = 1; r < rings; ++r)
        for (int i = 0; i < n; ++i) {
            AddFace(m, {d.ring(r, i), d.ring(r + 1, i), d.ring(r + 1, i + 1)});
            AddFace(m, {d.ring(r, i), d.ring(r + 1, i + 1), d.ring(r, i + 1)});
        }
    return d;
}

// A Moebius band of n segments, two cells wide. Its faces cannot all be
// turned one way, so the seam between the last and the first segment is a
// chain of fold edges from border to border that does not cut the band.
void MakeMoebius(PolySoup& m, int n) {
    std::vector<int> id(static_cast<std::size_t>(3 * n));
    for (int k = 0; k < n; ++k)
        for (int w = 0; w < 3; ++w) {
            const double t = 2.0 * kPi * k / n;
            const double s = w - 1.0;
            const double r = 4.0 + s * std::cos(t / 2);
            id[static_cast<std::size_t>(3 * k + w)] = AddPoints(m, {{r * std::cos(t), r * std::sin(t), s * std::sin(t / 2)}});
        }
    auto at = [&](int k, int w) { return k < n ? id[static_cast<std::size_t>(3 * k + w)] : id[static_cast<std::size_t>(2 - w)]; };
    for (int k = 0; k < n; ++k)
        for (int w = 0; w < 2; ++w) {
            AddFace(m, {at(k, w), at(k + 1, w), at(k + 1, w + 1)});
            AddFace(m, {at(k, w), at(k + 1, w + 1), at(k, w + 1)});
        }
}

// A sheet folded like a Z: two rows (y = 0, 1) and the fold line S (y = 2,
// x = 0..3, its inner points lowered by sag), then the folded strip back to
// the line L (y = 1.5, from x = 0 to 3.2), then one row on to y = 3.5. L is
// longer than S but has no inner points, so the zip leaves S's inner points
// open between the moved L edge and S.
struct ZSheet {
    int s[4];
    int l[2];
    IdList folded;
};
ZSheet MakeZSheet(PolySoup& m, double sag) {
    ZSheet z;
    int row0 = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    int row1 = AddPoints(m, {{0, 1, 0}, {1, 1, 0}, {2, 1, 0}, {3, 1, 0}});
    const int s0 = AddPoints(m, {{0, 2, 0}, {1, 2 + sag, 0}, {2, 2 + sag, 0}, {3, 2, 0}});
    for (int i = 0; i < 4; ++i) z.s[i] = s0 + i;
    z.l[0] = AddPoints(m, {{0, 1.5, 0}});
    z.l[1] = AddPoints(m, {{3.2, 1.5, 0}});
    const int r0 = AddPoints(m, {{0, 3.5, 0}});
    const int r1 = AddPoints(m, {{3.2, 3.5, 0}});
    for (int i = 0; i < 3; ++i) {
        AddFace(m, {row0 + i, row0 + i + 1, row1 + i + 1});
        AddFace(m, {row0 + i, row1 + i + 1, row1 + i});
        AddFace(m, {row1 + i, row1 + i + 1, z.s[i + 1]});
        AddFace(m, {row1 + i, z.s[i + 1], z.s[i]});
    }
    z.folded.push_back(AddFace(m, {z.s[0], z.s[1], z.l[0]}));
    z.folded.push_back(AddFace(m, {z.s[1], z.s[2], z.l[0]}));
    z.folded.push_back(AddFace(m, {z.s[2], z.s[3], z.l[1]}));
    z.folded.push_back(AddFace(m, {z.s[2], z.l[1], z.l[0]}));
    AddFace(m, {z.l[0], z.l[1], r1});
    AddFace(m, {z.l[0], r1, r0});
    return z;
}
// Rectangle [0,3] x [0,2] plus the trapezoid from y = 2 (width 3) to y = 3.5 (width 3.2).
const double kZSheetArea = 6.0 + 1.5 * (3.0 + 3.2) / 2.0;

}  // namespace

// ---------------------------------------------------------------- detection

TEST(FoldBreaker, MeshesWithoutFoldedPartsGiveNone) {
    struct Case {
        const char* name;
        void (*make)(PolySoup&);
        double angle;
    };
    const Case cases[] = {
        {"flat grid", [](PolySoup& m) { testsupport::MakeGrid(m, 4, 3); }, 30.0},
        // Every cube edge is a fold edge at 30 degrees, but three meet at each
        // corner, so every chain ends at a junction.
        {"cube", [](PolySoup& m) { testsupport::MakeCube(m); }, 30.0},
        {"cube, blunt angle", [](PolySoup& m) { testsupport::MakeCube(m); }, 100.0},
        {"tetrahedron", [](PolySoup& m) { testsupport::MakeTetrahedron(m); }, 30.0},
        {"empty mesh", [](PolySoup&) {}, 30.0},
    };
    for (const Case& c : cases) {
        PolySoup m;
        c.make(m);
        const int faces = m.liveFaceCount();
        int count = -1;
        testing::internal::CaptureStdout();
        EXPECT_EQ(DetectFoldedPart(m, c.angle, count), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(count, 0) << c.name;
        count = -1;
        EXPECT_EQ(CorrectFoldedPart(m, c.angle, count), 0) << c.name;
        EXPECT_EQ(count, 0) << c.name;
        EXPECT_EQ(m.liveFaceCount(), faces) << c.name;
    }
}

TEST(FoldBreaker, TongueAcrossNeighbourRowIsOnePartAndIsZippedShut) {
    // Row 3, columns 2..4, pushed back to y = 1.5, behind row 2: the six
    // faces between them turn over and lie on the faces below.
    const int nx = 6;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 6);
    PushRow(m, nx, 3, 2, 4, 1.5);
    const int before = m.liveFaceCount();

    FoldBreaker fb(m, 30.0);
    ASSERT_EQ(Detect(fb), 0);
    ASSERT_EQ(fb.parts.size(), 1u);
    const FoldedPart& part = fb.parts[0];
    EXPECT_EQ(part.faces.size(), 6u);
    for (int f : part.faces) {
        Point3 n;
        m.CalcFaceNormal(n, f, true);
        EXPECT_LT(n.z, -0.999) << "face " << f << " is not turned over";
    }
    ASSERT_EQ(part.boundaries.size(), 1u);
    EXPECT_TRUE(part.boundaries[0].closed());
    EXPECT_EQ(part.boundaries[0].fVertices.size(), 8u);
    // The two tips of the tongue are where the fold turns.
    const int tipLeft = GridId(nx, 1, 2), tipRight = GridId(nx, 5, 3);
    ASSERT_EQ(part.pinned.size(), 2u);
    const IdList& fv = part.boundaries[0].fVertices;
    EXPECT_EQ(fv[static_cast<std::size_t>(part.pinned[0].second)], tipLeft);
    EXPECT_EQ(fv[static_cast<std::size_t>(part.pinned[1].second)], tipRight);
    const IdList below = {tipLeft, GridId(nx, 2, 2), GridId(nx, 3, 2), GridId(nx, 4, 2), tipRight};
    const IdList pushed = {tipLeft, GridId(nx, 2, 3), GridId(nx, 3, 3), GridId(nx, 4, 3), tipRight};
    EXPECT_EQ(SideVertices(part.sides[0]), below);
    EXPECT_EQ(SideVertices(part.sides[1]), pushed);
    EXPECT_NEAR(part.sides[0].back().t, 3.0 + std::sqrt(2.0), 1e-12);

    ASSERT_EQ(fb.CorrectFoldedPart(), 0);
    // The pushed side is the longer one: its inner points went onto row 2,
    // whose points kept their places.
    for (int i = 2; i <= 4; ++i) {
        EXPECT_FALSE(m.chk_V(GridId(nx, i, 3)));
        ASSERT_TRUE(m.chk_V(GridId(nx, i, 2)));
        EXPECT_EQ(m.V(GridId(nx, i, 2)).y, 2.0);
    }
    EXPECT_EQ(m.liveFaceCount(), before - 6);
    ExpectFlatSheet(m, 36.0);
    int count = -1;
    EXPECT_EQ(DetectFoldedPart(m, 30.0, count), 0);
    EXPECT_EQ(count, 0);
}

TEST(FoldBreaker, FreeCorrectionReportsTheFirstDetectionCount) {
    const int nx = 8;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 6);
    PushRow(m, nx, 3, 2, 6, 1.5);
    int count = -1;
    ASSERT_EQ(DetectFoldedPart(m, 30.0, count), 0);
    EXPECT_EQ(count, 10);
    count = -1;
    ASSERT_EQ(CorrectFoldedPart(m, 30.0, count), 0);
    EXPECT_EQ(count, 10);
    ExpectFlatSheet(m, 48.0);
}

TEST(FoldBreaker, PleatAcrossTheSheetHasTwoOpenBoundaries) {
    const int nx = 6;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 6);
    PushRow(m, nx, 3, 0, nx, 1.5);
    FoldBreaker fb(m, 30.0);
    ASSERT_EQ(Detect(fb), 0);
    ASSERT_EQ(fb.parts.size(), 1u);
    const FoldedPart& part = fb.parts[0];
    EXPECT_EQ(part.faces.size(), 12u);
    ASSERT_EQ(part.boundaries.size(), 2u);
    for (const FoldBoundary& b : part.boundaries) {
        EXPECT_EQ(b.etype[0], 2);
        EXPECT_EQ(b.etype[1], 2);
    }
    EXPECT_TRUE(part.pinned.empty());
    IdList row2, row3;
    for (int i = 0; i <= nx; ++i) {
        row2.push_back(GridId(nx, i, 2));
        row3.push_back(GridId(nx, i, 3));
    }
    EXPECT_EQ(SideVertices(part.sides[0]), row2);
    EXPECT_EQ(SideVertices(part.sides[1]), row3);
    ASSERT_EQ(fb.CorrectFoldedPart(), 0);
    EXPECT_EQ(m.liveFaceCount(), 72 - 12);
    ExpectFlatSheet(m, 36.0);
}

TEST(FoldBreaker, TongueFromTheBorderSplitsAtItsTip) {
    // Row 3, columns 0..2, pushed back: one open chain from border to border
    // with one pinned vertex, the tip.
    const int nx = 6;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 6);
    PushRow(m, nx, 3, 0, 2, 1.5);
    FoldBreaker fb(m, 30.0);
    ASSERT_EQ(Detect(fb), 0);
    ASSERT_EQ(fb.parts.size(), 1u);
    const FoldedPart& part = fb.parts[0];
    ASSERT_EQ(part.boundaries.size(), 1u);
    ASSERT_EQ(part.pinned.size(), 1u);
    const int tip = GridId(nx, 3, 3);
    EXPECT_EQ(part.sides[0].front().vertex, tip);
    EXPECT_EQ(part.sides[1].front().vertex, tip);
    EXPECT_EQ(SideVertices(part.sides[0]), (IdList{tip, GridId(nx, 2, 2), GridId(nx, 1, 2), GridId(nx, 0, 2)}));
    EXPECT_EQ(SideVertices(part.sides[1]), (IdList{tip, GridId(nx, 2, 3), GridId(nx, 1, 3), GridId(nx, 0, 3)}));
    // The mesh-boundary edges kept are those of the folded region (its one
    // edge on the left border), not the long way round the rest of the sheet.
    EXPECT_EQ(part.borderEdges, (std::vector<Edge>{MakeEdge(GridId(nx, 0, 2), GridId(nx, 0, 3))}));
    ASSERT_EQ(fb.CorrectFoldedPart(), 0);
    ExpectFlatSheet(m, 36.0);
}

TEST(FoldBreaker, RingFoldLinesUpTheSecondLoopBeforeZipping) {
    // Ring 2 of a disc pulled inside ring 1: the annulus between them turns
    // over. Ring 2's ids start half way round, so its chain starts opposite
    // ring 1's start.
    const int n = 16;
    PolySoup m;
    const Disc d = MakeDisc(m, 4, n, 2);
    for (int i = 0; i < n; ++i) {
        PolyVertex& v = m.V(d.ring(2, i));
        v.x *= 0.25;
        v.y *= 0.25;
    }
    FoldBreaker fb(m, 30.0);
    ASSERT_EQ(Detect(fb), 0);
    ASSERT_EQ(fb.parts.size(), 1u);
    const FoldedPart& part = fb.parts[0];
    ASSERT_EQ(part.boundaries.size(), 2u);
    EXPECT_TRUE(part.boundaries[0].closed());
    EXPECT_TRUE(part.boundaries[1].closed());
    EXPECT_TRUE(part.pinned.empty());
    ASSERT_EQ(part.sides[0].size(), static_cast<std::size_t>(n));
    ASSERT_EQ(part.sides[1].size(), static_cast<std::size_t>(n));
    // Point k of one side faces point k of the other.
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(part.sides[0][static_cast<std::size_t>(k)].vertex, d.ring(1, k));
        EXPECT_EQ(part.sides[1][static_cast<std::size_t>(k)].vertex, d.ring(2, k));
    }
    ASSERT_EQ(fb.CorrectFoldedPart(), 0);
    ExpectFlatSheet(m, 0.5 * n * 16.0 * std::sin(2.0 * kPi / n));
}

TEST(FoldBreaker, FoldThatDoesNotCutTheSurfaceFormsNoPart) {
    // Both sides of the Moebius seam are one region: taking it as folded
    // would delete the whole band.
    PolySoup m;
    MakeMoebius(m, 24);
    const int faces = m.liveFaceCount();
    FoldBreaker fb(m, 90.0);
    ASSERT_EQ(Detect(fb), 0);
    EXPECT_EQ(fb.foldEdges.size(), 2u);  // the seam did enter the queue
    EXPECT_TRUE(fb.parts.empty());
    int count = -1;
    EXPECT_EQ(CorrectFoldedPart(m, 90.0, count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.liveFaceCount(), faces);
}

TEST(FoldBreaker, EqualRegionsTakeTheSideOfTheLowerFace) {
    // Top row of a 4 x 2 grid folded flat onto the bottom row along y = 1:
    // both regions have area 4. The seed faces of the smallest fold edge are
    // one of the bottom row (lower ids) and one of the top row.
    const int nx = 4;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 2);
    PushRow(m, nx, 2, 0, nx, 0.0);
    FoldBreaker fb(m, 30.0);
    ASSERT_EQ(Detect(fb), 0);
    ASSERT_EQ(fb.parts.size(), 1u);
    IdList bottom;
    for (int f = 1; f <= 2 * nx; ++f) bottom.push_back(f);
    EXPECT_EQ(fb.parts[0].faces, bottom);
    // A flap along one open chain with no pinned vertex is cut away, nothing joined.
    EXPECT_TRUE(fb.parts[0].pinned.empty());
    EXPECT_TRUE(fb.parts[0].sides[0].empty());
    const IdSet vertsBefore = m.deletedVertices();
    ASSERT_EQ(fb.CorrectFoldedPart(), 0);
    EXPECT_EQ(m.liveFaceCount(), 2 * nx);
    EXPECT_EQ(m.deletedVertices(), vertsBefore);
    for (int f : bottom) EXPECT_FALSE(m.chk_F(f));
}

TEST(FoldBreaker, RejectedPartsAreCountedInOneNotice) {
    // A tongue on the bottom border: its chain has three pinned vertices.
    const int nx = 6;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 6);
    PushRow(m, nx, 1, 2, 4, -0.5);
    int count = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DetectFoldedPart(m, 30.0, count), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FoldBreaker::DetectFoldedPart 1 part rejected.\n");
    EXPECT_EQ(count, 0);

    // A corner flap two edges across fails the adjacency check.
    PolySoup c;
    testsupport::MakeGrid(c, nx, 6);
    PushRow(c, nx, 1, 0, 2, -0.5);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DetectFoldedPart(c, 30.0, count), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FoldBreaker::DetectFoldedPart 1 part rejected.\n");
    EXPECT_EQ(count, 0);
}

TEST(FoldBreaker, EveryBoundaryOfTheFoldedRegionJoinsItsPart) {
    // A pleat (row 3 of a 6 x 5 grid pushed behind row 2) whose upper fold
    // line is broken at (2,3): the faces above use a point of their own
    // there, a pinhole. The folded strip is bounded by row 2 and by both
    // pieces of row 3. The longer piece is queued before the shorter one,
    // whose edge is the smaller; both must join the strip's part, or the
    // longer piece later forms a second part over the same faces and the
    // strip is cut away as a flap.
    const int nx = 6, ny = 5, k = 2;
    PolySoup m;
    std::vector<int> id(static_cast<std::size_t>((nx + 1) * (ny + 1)));
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j * (nx + 1) + i)]; };
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            id[static_cast<std::size_t>(j * (nx + 1) + i)] = AddPoints(m, {{double(i), j == 3 ? 1.5 : double(j), 0}});
    int pinhole = 0;
    m.cre_V({double(k), 1.5, 0}, pinhole);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            auto c = [&](int ci, int cj) { return ci == k && cj == 3 && j == 3 ? pinhole : at(ci, cj); };
            AddFace(m, {c(i, j), c(i + 1, j), c(i + 1, j + 1)});
            AddFace(m, {c(i, j), c(i + 1, j + 1), c(i, j + 1)});
        }
    const int faces = m.liveFaceCount();
    FoldBreaker probe(m, 30.0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(Detect(probe), 0);
    // One part of three boundaries and no pinned vertex: rejected, nothing cut.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "FoldBreaker::DetectFoldedPart 1 part rejected.\n");
    EXPECT_TRUE(probe.parts.empty());
    int count = -1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(CorrectFoldedPart(m, 30.0, count), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 0);
    EXPECT_EQ(m.liveFaceCount(), faces);
}

TEST(FoldBreaker, AngleAboveTheLimitActsAsTheLimit) {
    // A pleat whose folded strip rises to z = 0.05: the faces meet at about
    // 169 degrees, a fold for 160 but not for 179.985 or anything above.
    const int nx = 4;
    struct Case {
        double angle;
        std::size_t parts;
    };
    const Case cases[] = {{160.0, 1}, {179.985, 0}, {180.0, 0}, {400.0, 0}, {1e9, 0}};
    for (const Case& c : cases) {
        PolySoup m;
        testsupport::MakeGrid(m, nx, 4);
        PushRow(m, nx, 2, 0, nx, 0.5);
        for (int i = 0; i <= nx; ++i) m.V(GridId(nx, i, 2)).z = 0.05;
        FoldBreaker fb(m, c.angle);
        ASSERT_EQ(Detect(fb), 0) << c.angle;
        EXPECT_EQ(fb.parts.size(), c.parts) << c.angle;
    }
    // Exactly opposite faces are folds at any angle up to the limit and past it.
    for (double angle : {179.985, 250.0}) {
        PolySoup m;
        testsupport::MakeGrid(m, nx, 4);
        PushRow(m, nx, 2, 0, nx, 0.5);
        FoldBreaker fb(m, angle);
        ASSERT_EQ(Detect(fb), 0);
        EXPECT_EQ(fb.parts.size(), 1u) << angle;
    }
}

TEST(FoldBreaker, EdgeOfThreeFacesIsNeverAFold) {
    // Two triangles folded flat onto each other along one edge: a fold edge,
    // until a third face on that edge makes it no fold at all.
    for (bool third : {false, true}) {
        PolySoup m;
        const int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, 0.9, 0}, {0.5, 0, 1}});
        AddFace(m, {a, a + 1, a + 2});
        AddFace(m, {a + 1, a, a + 3});
        if (third) AddFace(m, {a, a + 1, a + 4});
        FoldBreaker fb(m, 30.0);
        ASSERT_EQ(Detect(fb), 0);
        EXPECT_EQ(fb.foldEdges, third ? std::set<Edge>{} : std::set<Edge>{MakeEdge(a, a + 1)});
    }
}

TEST(FoldBreaker, ResultDoesNotDependOnThreadCount) {
    auto run = [](int threads, std::vector<Point3>& points, std::vector<IdList>& faces, int& count) {
        omp_set_num_threads(threads);
        const int nx = 40;
        PolySoup m;
        testsupport::MakeGrid(m, nx, 40);
        for (int j = 3; j < 40; j += 6) PushRow(m, nx, j, 2 + j % 5, 20 + j % 7, j - 1.5);
        ASSERT_EQ(CorrectFoldedPart(m, 30.0, count), 0);
        points.clear();
        faces.clear();
        for (int v = 0; m.next_V(v) == 0;) points.push_back(m.V(v).point());
        for (int f = 0; m.next_F(f) == 0;) {
            IdList c;
            m.bnd_F_V(c, f);
            faces.push_back(c);
        }
    };
    std::vector<Point3> p1, p8;
    std::vector<IdList> f1, f8;
    int c1 = 0, c8 = 0;
    run(1, p1, f1, c1);
    run(8, p8, f8, c8);
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_GT(c1, 0);
    EXPECT_EQ(c1, c8);
    EXPECT_EQ(f1, f8);
    ASSERT_EQ(p1.size(), p8.size());
    for (std::size_t i = 0; i < p1.size(); ++i) {
        EXPECT_EQ(p1[i].x, p8[i].x);
        EXPECT_EQ(p1[i].y, p8[i].y);
    }
}

// ---------------------------------------------------------------- chains and fills

TEST(FoldBreaker, ConnectEdgesEndTypes) {
    PolySoup m;
    testsupport::MakeGrid(m, 3, 1);  // ids 1..4 bottom, 5..8 top, all on the border
    FoldBreaker fb(m, 30.0);
    fb.meshBoundaryVertices = {1, 2, 3, 4};
    struct Case {
        const char* name;
        std::vector<Edge> edges;
        std::vector<IdList> vertices;
        std::vector<std::pair<int, int>> types;
    };
    const Case cases[] = {
        {"closed triangle", {{20, 21}, {21, 22}, {20, 22}}, {{20, 21, 22}}, {{1, 1}}},
        {"both ends on the border", {{2, 3}, {1, 2}}, {{1, 2, 3}}, {{2, 2}}},
        {"free ends", {{10, 11}, {11, 12}}, {{10, 11, 12}}, {{0, 0}}},
        {"border end and free end", {{11, 12}, {10, 11}, {1, 10}}, {{1, 10, 11, 12}}, {{2, 0}}},
        // The smallest edge lies in the middle: the chain grows at both ends.
        {"grows both ways", {{1, 2}, {1, 30}, {2, 31}}, {{30, 1, 2, 31}}, {{0, 0}}},
        // Three chains meet at 5: each ends there as a junction.
        {"junction", {{5, 6}, {5, 7}, {5, 9}, {6, 30}}, {{5, 6, 30}, {5, 7}, {5, 9}}, {{3, 0}, {3, 0}, {3, 0}}},
        // The back stops at a junction and the front comes round to it: closed as well.
        {"lasso", {{40, 41}, {41, 50}, {41, 42}, {40, 42}}, {{41, 42, 40}, {41, 50}}, {{1, 1}, {3, 0}}},
    };
    for (const Case& c : cases) {
        std::vector<FoldBoundary> out;
        ASSERT_EQ(fb.ConnectEdges(c.edges, out), 0) << c.name;
        ASSERT_EQ(out.size(), c.vertices.size()) << c.name;
        for (std::size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].fVertices, c.vertices[i]) << c.name << " chain " << i;
            EXPECT_EQ(out[i].etype[0], c.types[i].first) << c.name << " chain " << i;
            EXPECT_EQ(out[i].etype[1], c.types[i].second) << c.name << " chain " << i;
            EXPECT_EQ(out[i].fEdges.size(), out[i].closed() ? out[i].fVertices.size() : out[i].fVertices.size() - 1)
                << c.name;
        }
    }
}

TEST(FoldBreaker, ConnectedFacesStopsAtFoldAndBorderEdges) {
    const int nx = 3;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 2);
    FoldBreaker fb(m, 30.0);
    IdSet bv;
    m.CollectSetOfBoundaries(fb.meshBoundaryEdges, bv, 0);
    // The middle row of edges as a wall: the fill from the bottom row stays there.
    for (int i = 0; i < nx; ++i) fb.foldEdges.insert(MakeEdge(GridId(nx, i, 1), GridId(nx, i + 1, 1)));
    IdList faces;
    std::set<Edge> met;
    std::vector<Edge> border;
    ASSERT_EQ(fb.ConnectedFaces(faces, met, 1, border), 0);
    EXPECT_EQ(faces, (IdList{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(met, fb.foldEdges);
    // Bottom row edges plus the two side edges of the bottom row.
    EXPECT_EQ(border.size(), 5u);
    EXPECT_TRUE(std::is_sorted(border.begin(), border.end()));
    EXPECT_EQ(fb.ConnectedFaces(faces, met, 999, border), -1);
    EXPECT_TRUE(faces.empty());
}

// ---------------------------------------------------------------- pinned vertices

TEST(FoldBreaker, PinnedVertexCases) {
    // Vertex 1 at the origin with a fan of four faces.
    struct Case {
        const char* name;
        std::vector<Point3> ring;  // fan points around the origin, each face (0, i, i+1)
        bool closedFan;
        bool borderEnd;
        bool pinned;
    };
    const std::vector<Point3> square = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    const Case cases[] = {
        {"flat inner vertex", square, true, false, true},              // sum 2 pi
        {"flat border vertex, half disc", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, false, true, true},  // pi
        {"quarter disc at a border end", {{1, 0, 0}, {0, 1, 0}}, false, true, false},            // pi/2
        {"quarter disc, inner rule", {{1, 0, 0}, {0, 1, 0}}, false, false, true},
        {"faces of no area", {{1e-9, 0, 0}, {0, 1e-9, 0}, {-1e-9, 0, 0}}, false, false, false},
    };
    for (const Case& c : cases) {
        PolySoup m;
        const int v = AddPoints(m, {{0, 0, 0}});
        IdList ids;
        for (const Point3& p : c.ring) ids.push_back(AddPoints(m, {p}));
        const std::size_t n = ids.size();
        for (std::size_t i = 0; i + (c.closedFan ? 0 : 1) < n; ++i) AddFace(m, {v, ids[i], ids[(i + 1) % n]});
        FoldBreaker fb(m, 30.0);
        EXPECT_EQ(fb.IsPinnedVertex(v, c.borderEnd), c.pinned) << c.name;
    }

    // A face folded back over its neighbour: the angles cancel.
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}});
    AddFace(m, {v, v + 1, v + 2});
    AddFace(m, {v, v + 2, v + 3});  // turned over: normal -z, covers the first
    FoldBreaker fb(m, 30.0);
    EXPECT_FALSE(fb.IsPinnedVertex(v, false));
    EXPECT_FALSE(fb.IsPinnedVertex(9999, false));
}

TEST(FoldBreaker, SpokeOfNoLengthDoesNotUnpinAVertex) {
    // A flat inner vertex (pinned), plus a sliver whose corner sits on the
    // vertex itself and one whose two other corners coincide: their angles
    // have no direction and must not turn the sum into NaN.
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}});
    const int a = AddPoints(m, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}});
    for (int i = 0; i < 4; ++i) AddFace(m, {v, a + i, a + (i + 1) % 4});
    int on = 0, twin0 = 0, twin1 = 0;
    m.cre_V({0, 0, 0}, on);
    AddFace(m, {v, on, a});
    // A direction whose unit vector's dot with itself rounds to just above 1.
    const Point3 far{0.762280082457942, 0.0021060533511106927, 0.4453871940548014};
    m.cre_V(far, twin0);
    m.cre_V(far, twin1);
    AddFace(m, {v, twin0, twin1});
    FoldBreaker fb(m, 30.0);
    m.UpdateFaceNormals();
    m.UpdateFaceAreas();
    EXPECT_TRUE(fb.IsPinnedVertex(v, false));
}

// ---------------------------------------------------------------- rejection and sides

TEST(FoldBreaker, RejectPartsKeepsOnlyWhatTheSidesCanHandle) {
    PolySoup m;
    FoldBreaker fb(m, 30.0);
    FoldBoundary closed, open;
    closed.etype[0] = closed.etype[1] = 1;
    open.etype[0] = open.etype[1] = 2;
    struct Case {
        int boundaries;
        bool firstClosed;
        int pinned;
        bool kept;
    };
    const Case cases[] = {
        {1, true, 2, true},   {1, true, 3, false},  {1, true, 0, false}, {1, false, 0, true},
        {1, false, 1, true},  {1, false, 2, true},  {1, false, 3, false}, {2, true, 2, true},
        {2, false, 0, true},  {2, false, 1, false}, {3, false, 2, true},  {3, true, 0, false},
        {4, false, 3, false},
    };
    for (const Case& c : cases) {
        FoldedPart p;
        for (int i = 0; i < c.boundaries; ++i) p.boundaries.push_back(i == 0 && c.firstClosed ? closed : open);
        for (int i = 0; i < c.pinned; ++i) p.pinned.emplace_back(0, i);
        p.faces = {c.boundaries * 100 + c.pinned};
        fb.parts.push_back(p);
    }
    int expectedRemoved = 0;
    IdList keptTags;
    for (const Case& c : cases) {
        if (c.kept)
            keptTags.push_back(c.boundaries * 100 + c.pinned);
        else
            ++expectedRemoved;
    }
    EXPECT_EQ(fb.RejectParts(), expectedRemoved);
    IdList tags;
    for (const FoldedPart& p : fb.parts) tags.push_back(p.faces[0]);
    EXPECT_EQ(tags, keptTags);  // the survivors keep their order
}

TEST(FoldBreaker, SplitsOfOneBoundary) {
    PolySoup m;
    for (int i = 0; i < 8; ++i) AddPoints(m, {{static_cast<double>(i), 0, 0}});
    FoldBreaker fb(m, 30.0);
    FoldedPart part;
    FoldBoundary b;
    b.fVertices = {1, 2, 3, 4, 5, 6};
    b.etype[0] = b.etype[1] = 1;
    part.boundaries = {b};
    part.pinned = {{0, 1}, {0, 4}};
    FoldSides sides;
    ASSERT_EQ(fb.SplitBoundary1(part, sides), 0);
    EXPECT_EQ(SideVertices(sides[0]), (IdList{2, 3, 4, 5}));
    EXPECT_EQ(SideVertices(sides[1]), (IdList{2, 1, 6, 5}));  // the other way round, also from P to Q

    part.pinned = {{0, 4}, {0, 1}};
    ASSERT_EQ(fb.SplitBoundary1(part, sides), 0);
    EXPECT_EQ(SideVertices(sides[0]), (IdList{5, 6, 1, 2}));
    EXPECT_EQ(SideVertices(sides[1]), (IdList{5, 4, 3, 2}));

    part.boundaries[0].etype[0] = part.boundaries[0].etype[1] = 2;
    struct Case {
        int pinned;
        IdList side0, side1;
    };
    const Case cases[] = {
        {0, {1}, {1, 2, 3, 4, 5, 6}},
        {2, {3, 2, 1}, {3, 4, 5, 6}},
        {5, {6, 5, 4, 3, 2, 1}, {6}},
    };
    for (const Case& c : cases) {
        part.pinned = {{0, c.pinned}};
        ASSERT_EQ(fb.SplitBoundary3(part, sides), 0);
        EXPECT_EQ(SideVertices(sides[0]), c.side0) << c.pinned;
        EXPECT_EQ(SideVertices(sides[1]), c.side1) << c.pinned;
    }
}

TEST(FoldBreaker, SplitOfTwoOpenBoundariesTurnsTheSecondToFaceTheFirst) {
    PolySoup m;
    // First chain along y = 0 from x = 0; the second along y = 1, from x = 0
    // or from x = 4, or symmetric (its ends equally far from the first start).
    const int a = AddPoints(m, {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}});
    const int b = AddPoints(m, {{0, 1, 0}, {2, 1, 0}, {4, 1, 0}});
    const int c = AddPoints(m, {{-1, 1, 0}, {1, 1, 0}});
    FoldBreaker fb(m, 30.0);
    struct Case {
        IdList second, side1;
    };
    const Case cases[] = {
        {{b, b + 1, b + 2}, {b, b + 1, b + 2}},
        {{b + 2, b + 1, b}, {b, b + 1, b + 2}},
        {{c, c + 1}, {c, c + 1}},  // equal distances: kept
    };
    for (const Case& k : cases) {
        FoldedPart part;
        FoldBoundary first, second;
        first.fVertices = {a, a + 1, a + 2};
        second.fVertices = k.second;
        first.etype[0] = first.etype[1] = second.etype[0] = second.etype[1] = 2;
        part.boundaries = {first, second};
        FoldSides sides;
        ASSERT_EQ(fb.SplitBoundary5(part, sides), 0);
        EXPECT_EQ(SideVertices(sides[0]), (IdList{a, a + 1, a + 2}));
        EXPECT_EQ(SideVertices(sides[1]), k.side1);
    }
    // A loop and an open chain cannot be lined up: the pair is refused.
    FoldedPart mixed;
    FoldBoundary loop, chain;
    loop.fVertices = {a, a + 1, a + 2};
    loop.etype[0] = loop.etype[1] = 1;
    chain.fVertices = {b, b + 1, b + 2};
    chain.etype[0] = chain.etype[1] = 2;
    mixed.boundaries = {loop, chain};
    FoldSides sides;
    EXPECT_EQ(fb.SplitBoundary5(mixed, sides), 1);
}

TEST(FoldBreaker, SplitAlongBorderChainsWalksTheFoldedSide) {
    // The corner flap of a 6 x 6 grid: row 1, columns 0..2, pushed below the
    // bottom border. Its fold chain runs from (2,0) to (0,1); the border
    // chain of the folded side closes it round the corner (2,0)-(1,0)-(0,0)-(0,1).
    const int nx = 6;
    PolySoup m;
    testsupport::MakeGrid(m, nx, 6);
    FoldBreaker fb(m, 30.0);
    m.CollectSetOfBoundaries(fb.meshBoundaryEdges, fb.meshBoundaryVertices, 0);
    const int c0 = GridId(nx, 0, 0), c1 = GridId(nx, 1, 0), c2 = GridId(nx, 2, 0);
    const int tip = GridId(nx, 3, 1);
    FoldBoundary chain;
    chain.fVertices = {c2, tip, GridId(nx, 2, 1), GridId(nx, 1, 1), GridId(nx, 0, 1)};
    chain.etype[0] = chain.etype[1] = 2;
    FoldedPart part;
    part.boundaries = {chain};
    part.pinned = {{0, 0}, {0, 1}};
    part.borderEdges = {MakeEdge(c0, c1), MakeEdge(c1, c2), MakeEdge(c0, GridId(nx, 0, 1))};
    FoldSides sides;
    ASSERT_EQ(fb.SplitBoundary2(part, sides), 0);
    EXPECT_EQ(SideVertices(sides[0]), (IdList{c2, tip}));
    EXPECT_EQ(SideVertices(sides[1]), (IdList{c2, c1, c0, GridId(nx, 0, 1), GridId(nx, 1, 1), GridId(nx, 2, 1), tip}));
    std::vector<bool> onBorder;
    for (const BoundaryPoint& p : sides[1]) onBorder.push_back(p.onBorder);
    EXPECT_EQ(onBorder, (std::vector<bool>{false, true, true, false, false, false, false}));

    // Without a chain from the boundary's end the walk cannot go on.
    part.borderEdges.clear();
    EXPECT_EQ(fb.SplitBoundary2(part, sides), -9);
}

TEST(FoldBreaker, SplitAlongBorderChainsJoinsSeveralBoundaries) {
    // Two fold chains P..x and y..Q, joined by border chains x-b1-y; the
    // second chain is stored from Q to y, so the walk turns it round.
    PolySoup m;
    for (int i = 0; i < 12; ++i) AddPoints(m, {{static_cast<double>(i), 0, 0}});
    FoldBreaker fb(m, 30.0);
    FoldBoundary first, second;
    first.fVertices = {1, 2, 3};   // P = 2 at position 1
    second.fVertices = {7, 6, 5};  // Q = 6
    first.etype[0] = first.etype[1] = second.etype[0] = second.etype[1] = 2;
    FoldedPart part;
    part.boundaries = {first, second};
    part.pinned = {{0, 1}, {1, 1}};
    part.borderEdges = {MakeEdge(3, 4), MakeEdge(4, 5), MakeEdge(7, 8), MakeEdge(8, 1)};
    FoldSides sides;
    ASSERT_EQ(fb.SplitBoundary2(part, sides), 0);
    EXPECT_EQ(SideVertices(sides[0]), (IdList{2, 3, 4, 5, 6}));
    EXPECT_EQ(SideVertices(sides[1]), (IdList{2, 1, 8, 7, 6}));
    EXPECT_EQ(part.boundaries[1].fVertices, (IdList{5, 6, 7}));  // turned round in place
}

TEST(FoldBreaker, ArcLengthAndNormalize) {
    PolySoup m;
    const int a = AddPoints(m, {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}});
    int dup = 0;
    m.cre_V({3, 4, 0}, dup);
    ASSERT_EQ(dup, a + 3);
    FoldBreaker fb(m, 30.0);
    FoldSide side;
    for (int v : {a, a + 1, a + 2}) side.push_back(BoundaryPoint{v, false, 0.0});
    fb.ArcLength(side);
    EXPECT_EQ(side[0].t, 0.0);
    EXPECT_EQ(side[1].t, 3.0);
    EXPECT_EQ(side[2].t, 7.0);
    std::map<double, int> map;
    ASSERT_EQ(fb.Normalize(side, map), 0);
    EXPECT_EQ(map, (std::map<double, int>{{0.0, a}, {3.0 / 7.0, a + 1}, {1.0, a + 2}}));

    // Two points on one spot: the first keeps the key.
    side.push_back(BoundaryPoint{a + 3, false, 0.0});
    fb.ArcLength(side);
    ASSERT_EQ(fb.Normalize(side, map), 0);
    EXPECT_EQ(map, (std::map<double, int>{{0.0, a}, {3.0 / 7.0, a + 1}, {1.0, a + 2}}));

    // A side of no length is spread evenly instead of dividing 0 by 0.
    FoldSide still;
    for (int v : {a + 2, a + 3, a + 2, a + 3}) still.push_back(BoundaryPoint{v, false, 0.0});
    fb.ArcLength(still);
    ASSERT_EQ(fb.Normalize(still, map), 0);
    EXPECT_EQ(map, (std::map<double, int>{{0.0, a + 2}, {1.0 / 3.0, a + 3}, {2.0 / 3.0, a + 2}, {1.0, a + 3}}));

    FoldSide one{BoundaryPoint{a, false, 0.0}};
    ASSERT_EQ(fb.Normalize(one, map), 0);
    EXPECT_EQ(map, (std::map<double, int>{{0.0, a}, {1.0, a}}));
}

// ---------------------------------------------------------------- correction

TEST(FoldBreaker, CorrectionNeedsACompletedDetection) {
    PolySoup m;
    testsupport::MakeGrid(m, 4, 4);
    PushRow(m, 4, 2, 0, 4, 0.5);
    FoldBreaker fb(m, 30.0);
    EXPECT_EQ(fb.CorrectFoldedPart(), -1);
    EXPECT_EQ(m.liveFaceCount(), 32);
}

TEST(FoldBreaker, GapsLeftByTheZipAreClosed) {
    // The longer side has no inner points, so S's inner points stay open:
    // collinear, the gap is a slit closed by splitting the edge across it;
    // with a dent, it is triangulated.
    for (double sag : {0.0, -0.1}) {
        PolySoup m;
        const ZSheet z = MakeZSheet(m, sag);
        FoldBreaker fb(m, 30.0);
        ASSERT_EQ(Detect(fb), 0) << sag;
        ASSERT_EQ(fb.parts.size(), 1u) << sag;
        EXPECT_EQ(fb.parts[0].faces, (IdList(z.folded.begin(), z.folded.end())));
        ASSERT_EQ(fb.CorrectFoldedPart(), 0);
        EXPECT_FALSE(m.chk_V(z.l[0]));
        EXPECT_FALSE(m.chk_V(z.l[1]));
        for (int s : z.s) EXPECT_TRUE(m.chk_V(s)) << "sag " << sag << " vertex " << s;
        ExpectFlatSheet(m, kZSheetArea);
    }
}

TEST(FoldBreaker, FaceIdHandedOutAgainIsNotCutByALaterPart) {
    // The same part listed twice: the first stitch closes its gap with faces
    // that take the freed ids of the folded faces. The second copy must not
    // cut those new faces.
    for (double sag : {0.0, -0.1}) {
        PolySoup m;
        MakeZSheet(m, sag);
        FoldBreaker fb(m, 30.0);
        ASSERT_EQ(Detect(fb), 0);
        ASSERT_EQ(fb.parts.size(), 1u);
        fb.parts.push_back(fb.parts[0]);
        ASSERT_EQ(fb.CorrectFoldedPart(), 0);
        ExpectFlatSheet(m, kZSheetArea);
    }
}

TEST(FoldBreaker, OutOfMemoryGivesOneLineAndMinusTen) {
    // Every allocation in turn fails: each run either completes or reports
    // -10 with its failure on standard error; nothing crashes.
    auto make = [](PolySoup& m) {
        testsupport::MakeGrid(m, 6, 6);
        PushRow(m, 6, 3, 2, 4, 1.5);
    };
    for (int which = 0; which < 2; ++which) {
        bool completed = false;
        bool ownLine = false;
        for (long n = 0; n < 100000 && !completed; n += 1 + n / 6) {
            PolySoup m;
            make(m);
            int count = -1;
            testing::internal::CaptureStderr();
            int status = 0;
            {
                testsupport::ScopedAllocFailure fail(n);
                status = which == 0 ? DetectFoldedPart(m, 30.0, count) : CorrectFoldedPart(m, 30.0, count);
            }
            const std::string err = testing::internal::GetCapturedStderr();
            if (status == 0) {
                completed = true;
                EXPECT_EQ(count, 6);
                continue;
            }
            ASSERT_EQ(status, -10) << "after " << n << " allocations";
            ASSERT_FALSE(err.empty()) << n;
            EXPECT_EQ(err.back(), '\n') << n;
            if (err.rfind("FoldBreaker::", 0) == 0 || err.rfind("DetectFoldedPart ", 0) == 0 ||
                err.rfind("CorrectFoldedPart ", 0) == 0)
                ownLine = true;
        }
        EXPECT_TRUE(completed) << which;
        EXPECT_TRUE(ownLine) << which;
    }
    // The free function's own handler.
    PolySoup m;
    make(m);
    m.UpdateFaceNormals();
    m.UpdateFaceAreas();
    FoldBreaker fb(m, 30.0);
    testing::internal::CaptureStderr();
    int status = 0;
    {
        testsupport::ScopedAllocFailure fail(0);
        status = fb.DetectFoldedPart();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    EXPECT_NE(err.find("std::bad_alloc"), std::string::npos) << err;
}

// ---------------------------------------------------------------- sound surfaces and the guard

namespace {

// Every live face with its corners and every live vertex, by id.
struct MeshImage {
    std::vector<std::pair<int, IdList>> faces;
    IdList vertices;
    bool operator==(const MeshImage& o) const { return faces == o.faces && vertices == o.vertices; }
};
MeshImage Image(const PolySoup& m) {
    MeshImage img;
    for (int f = 0; m.next_F(f) == 0;) {
        IdList c;
        m.bnd_F_V(c, f);
        img.faces.emplace_back(f, c);
    }
    for (int v = 0; m.next_V(v) == 0;) img.vertices.push_back(v);
    return img;
}

// A sheet of nx columns whose rows run through the lines (y, z) of `lines`;
// the faces of the strip between lines 1 and 2, and its two sides.
struct ProfileSheet {
    IdList strip;
    FoldSides sides;
};
ProfileSheet MakeProfileSheet(PolySoup& m, const std::vector<std::pair<double, double>>& lines, int nx) {
    std::vector<IdList> id(lines.size());
    for (std::size_t k = 0; k < lines.size(); ++k)
        for (int i = 0; i <= nx; ++i) id[k].push_back(AddPoints(m, {{double(i), lines[k].first, lines[k].second}}));
    ProfileSheet s;
    for (std::size_t k = 0; k + 1 < lines.size(); ++k)
        for (int i = 0; i < nx; ++i) {
            const int f0 = AddFace(m, {id[k][i], id[k][i + 1], id[k + 1][i + 1]});
            const int f1 = AddFace(m, {id[k][i], id[k + 1][i + 1], id[k + 1][i]});
            if (k == 1) s.strip.insert(s.strip.end(), {f0, f1});
        }
    for (int i = 0; i <= nx; ++i) {
        s.sides[0].push_back(BoundaryPoint{id[1][i], false, 0.0});
        s.sides[1].push_back(BoundaryPoint{id[2][i], false, 0.0});
    }
    return s;
}

}  // namespace

TEST(FoldBreaker, SoundTorusWithSharpTubeEdgesIsNoFold) {
    // Three sides round the tube: neighbouring faces meet at 120 degrees, so
    // the three rings along the tube are fold edges at 30 degrees and cut the
    // surface into three strips one edge across. Each strip bends the same
    // way along both its rings: the tube goes round, nothing is turned back.
    struct Case {
        int segments, sides;
        double R, r;
    };
    const Case cases[] = {{13, 3, 1.0, 0.35},      {14, 3, 1.0, 0.35},     {20, 3, 1.0, 0.35},
                          {40, 3, 1.0, 0.35},      {13, 3, 0.01, 0.0035}, {13, 3, 1000.0, 350.0},
                          {200, 3, 50.0, 2.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.segments) + " x " + std::to_string(c.sides) + ", R " + std::to_string(c.R));
        PolySoup m;
        testsupport::MakeTorus(m, c.segments, c.sides, c.R, c.r);
        const testsupport::ShapeStats shape = testsupport::MeasureShape(m);
        ASSERT_EQ(shape.borderEdges, 0);
        ASSERT_EQ(shape.crowdedEdges, 0);
        ASSERT_EQ(shape.repeatedHalfEdges, 0);
        ASSERT_GT(shape.volume, 0.0);
        const MeshImage before = Image(m);

        testing::internal::CaptureStdout();
        FoldBreaker fb(m, 30.0);
        ASSERT_EQ(Detect(fb), 0);
        EXPECT_EQ(fb.foldEdges.size(), static_cast<std::size_t>(3 * c.segments));  // the rings were queued
        EXPECT_TRUE(fb.parts.empty());
        int count = -1;
        EXPECT_EQ(DetectFoldedPart(m, 30.0, count), 0);
        EXPECT_EQ(count, 0);
        count = -1;
        EXPECT_EQ(CorrectFoldedPart(m, 30.0, count), 0);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(Image(m) == before);
    }
}

TEST(FoldBreaker, OnlyAStripLaidBackOverItsNeighboursTurnsBack) {
    // Rows through the lines (0,0), (1,0), P, Q of the (y, z) plane; the strip
    // between (1,0) and P is taken as the part.
    struct Case {
        const char* name;
        std::pair<double, double> p, q;
        bool turnsBack;
    };
    const Case cases[] = {
        {"folded flat onto the row below", {0.5, 0.0}, {2.0, 0.0}, true},
        {"folded back, rising a little", {0.5, 0.05}, {2.0, 0.0}, true},
        // Back over the floor and forward again, 63 degrees open on both
        // sides: the shape of a fold, and taken as one.
        {"overhang turned back and forward", {0.5, 1.0}, {1.5, 1.0}, true},
        {"side of a triangular tube", {0.5, 0.8660254037844386}, {0.1, 0.1}, false},
        {"slope of a roof", {1.5, 0.8660254037844386}, {2.0, 0.0}, false},
        {"step of a staircase", {1.0 + std::sqrt(0.5), std::sqrt(0.5)}, {2.0 + std::sqrt(0.5), std::sqrt(0.5)}, false},
    };
    for (const Case& c : cases) {
        PolySoup m;
        const ProfileSheet s = MakeProfileSheet(m, {{0.0, 0.0}, {1.0, 0.0}, c.p, c.q}, 3);
        m.UpdateFaceNormals();
        FoldBreaker fb(m, 30.0);
        FoldedPart part;
        part.sides = s.sides;
        part.faces = s.strip;
        EXPECT_EQ(fb.TurnsBack(part), c.turnsBack) << c.name;
    }
}

TEST(FoldBreaker, CorrectionThatWouldTearTheMeshIsTakenBack) {
    // Parts handed to the correction directly: zipping a strip of the
    // three-sided torus shut puts four faces on 13 edges; cutting a face out
    // of a closed cube opens three border edges. Both are taken back whole.
    struct Case {
        const char* name;
        void (*make)(PolySoup&, FoldBreaker&, FoldedPart&);
    };
    const Case cases[] = {
        {"torus strip zipped shut",
         [](PolySoup& m, FoldBreaker& fb, FoldedPart& part) {
             const int n = 13;
             testsupport::MakeTorus(m, n, 3, 1.0, 0.35);
             auto at = [n](int i, int j) { return 1 + (i % n) * 3 + j; };
             for (int j = 0; j < 2; ++j) {
                 std::vector<Edge> ring;
                 for (int i = 0; i < n; ++i) ring.push_back(MakeEdge(at(i, j), at(i + 1, j)));
                 std::vector<FoldBoundary> chains;
                 ASSERT_EQ(fb.ConnectEdges(ring, chains), 0);
                 ASSERT_EQ(chains.size(), 1u);
                 part.boundaries.push_back(chains[0]);
             }
             for (int i = 0; i < n; ++i) part.faces.insert(part.faces.end(), {6 * i + 1, 6 * i + 2});
             ASSERT_EQ(fb.SplitBoundary5(part, part.sides), 0);
             fb.ArcLength(part.sides[0]);
             fb.ArcLength(part.sides[1]);
         }},
        {"face cut out of a closed cube",
         [](PolySoup& m, FoldBreaker&, FoldedPart& part) {
             testsupport::MakeCube(m);
             FoldBoundary flapLine;
             const PolyFace& f = m.F(1);
             flapLine.fVertices = {f.corners[0], f.corners[1]};
             flapLine.fEdges = {MakeEdge(f.corners[0], f.corners[1])};
             flapLine.etype[0] = flapLine.etype[1] = 2;
             part.boundaries = {flapLine};
             part.faces = {1};
         }},
    };
    for (const Case& c : cases) {
        PolySoup m;
        FoldBreaker fb(m, 30.0);
        FoldedPart part;
        c.make(m, fb, part);
        if (HasFatalFailure()) return;
        testing::internal::CaptureStdout();
        ASSERT_EQ(Detect(fb), 0) << c.name;
        testing::internal::GetCapturedStdout();
        const MeshImage before = Image(m);
        const std::size_t faces = part.faces.size();
        fb.parts = {part};
        testing::internal::CaptureStdout();
        EXPECT_EQ(fb.CorrectFoldedPart(), 0) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "FoldBreaker::CorrectFoldedPart 1 part rejected.\n") << c.name;
        EXPECT_TRUE(Image(m) == before) << c.name;
        EXPECT_EQ(fb.undoneFirstPassFaces(), static_cast<int>(faces)) << c.name;
        const testsupport::ShapeStats shape = testsupport::MeasureShape(m);
        EXPECT_EQ(shape.borderEdges, 0) << c.name;
        EXPECT_EQ(shape.crowdedEdges, 0) << c.name;
    }
}
