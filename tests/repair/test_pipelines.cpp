// The repair and diagnosis pipelines: protocol bytes, counts, and the repair
// judged by the diagnosis and by independent checks of the result.
#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "platform/JapaneseText.h"
#include "repair/HoleFiller.h"
#include "repair/MeshCleaner.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// ---------------------------------------------------------------- fixtures

// Moves a vertex; it leaves the point map, whose order depends on the coordinates.
void MoveVertex(PolySoup& m, int v, const Point3& p) {
    m.erasePointMapEntry(v);
    PolyVertex& r = m.V(v);
    r.x = p.x;
    r.y = p.y;
    r.z = p.z;
}

// A unit cube whose six sides are grids on a lattice of 1/8, so that points
// shared by two sides are bit-identical and merge. Sides may be coarser than
// the lattice; a coarse side meets fine neighbours in a crack.
struct GridCube {
    PolySoup m;
    // side -> (i, j, k) -> face id: square (i, j) of the side, triangle k.
    std::map<int, std::map<std::tuple<int, int, int>, int>> faces;
    // side -> (i, j) -> vertex id, in side lattice steps.
    std::map<int, std::map<std::pair<int, int>, int>> verts;

    static constexpr int N = 8;

    // Sides: 0 z=0, 1 z=1, 2 y=0, 3 y=1, 4 x=0, 5 x=1; u x v points outward.
    static void Frame(int side, int o[3], int u[3], int v[3]) {
        static const int table[6][9] = {
            {0, 0, 0, 0, 1, 0, 1, 0, 0},  // z=0: u=y, v=x
            {0, 0, 1, 1, 0, 0, 0, 1, 0},  // z=1: u=x, v=y
            {0, 0, 0, 1, 0, 0, 0, 0, 1},  // y=0: u=x, v=z
            {0, 1, 0, 0, 0, 1, 1, 0, 0},  // y=1: u=z, v=x
            {0, 0, 0, 0, 0, 1, 0, 1, 0},  // x=0: u=z, v=y
            {1, 0, 0, 0, 1, 0, 0, 0, 1},  // x=1: u=y, v=z
        };
        for (int a = 0; a < 3; ++a) {
            o[a] = table[side][a] * N;
            u[a] = table[side][3 + a];
            v[a] = table[side][6 + a];
        }
    }

    explicit GridCube(const int (&cells)[6] = {8, 8, 8, 8, 8, 8}) {
        for (int side = 0; side < 6; ++side) {
            const int n = cells[side], step = N / n;
            int o[3], u[3], v[3];
            Frame(side, o, u, v);
            auto& ids = verts[side];
            for (int j = 0; j <= n; ++j)
                for (int i = 0; i <= n; ++i) {
                    double p[3];
                    for (int a = 0; a < 3; ++a)
                        p[a] = static_cast<double>(o[a] + (u[a] * i + v[a] * j) * step) / N;
                    int id = 0;
                    m.add_V(Point3{p[0], p[1], p[2]}, 0.0, id);
                    ids[{i, j}] = id;
                }
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const int a = ids[{i, j}], b = ids[{i + 1, j}], c = ids[{i + 1, j + 1}], d = ids[{i, j + 1}];
                    faces[side][{i, j, 0}] = AddFace(m, {a, b, c});
                    faces[side][{i, j, 1}] = AddFace(m, {a, c, d});
                }
        }
    }
};

// The defects the repair exists for, one of each on the grid cube.
struct BrokenCube : GridCube {
    static constexpr int kCells[6] = {8, 4, 8, 8, 8, 8};  // the top meets its sides in a crack
    BrokenCube() : GridCube(kCells) {
        // A face turned inside out on the bottom.
        m.ReverseFace(faces[0][{5, 5, 1}]);
        // A hole: one square gone from the side x=0.
        m.del_F(faces[4][{3, 3, 0}]);
        m.del_F(faces[4][{3, 3, 1}]);
        // Slivers: an inner vertex of the side x=1 pushed next to its neighbour.
        {
            const int w = verts[5][{2, 2}];
            const Point3 p = m.V(w).point(), to = m.V(verts[5][{3, 2}]).point();
            MoveVertex(m, w, Point3{p.x, to.y - 0.0008, p.z});
        }
        // A fin: a triangle standing on an inner edge of the side y=1.
        {
            const int a = verts[3][{2, 2}], b = verts[3][{3, 2}];
            const Point3 pa = m.V(a).point(), pb = m.V(b).point();
            const int c = AddPoints(m, {{(pa.x + pb.x) / 2, 1.3, (pa.z + pb.z) / 2}});
            AddFace(m, {a, b, c});
        }
        // A fold: an inner vertex of the side y=0 dragged across its neighbours,
        // turning part of its fan over onto the rest of the side.
        {
            MoveVertex(m, verts[2][{4, 4}], Point3{5.6 / N, 0.0, 4.3 / N});
        }
    }
};

// A grid of 3 by 3 squares without its middle square: an outer border and a hole.
void HoledGrid(PolySoup& m, double ox) {
    int id[4][4];
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) id[j][i] = AddPoints(m, {{ox + i, static_cast<double>(j), 0.0}});
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            if (i == 1 && j == 1) continue;
            AddFace(m, {id[j][i], id[j][i + 1], id[j + 1][i + 1]});
            AddFace(m, {id[j][i], id[j + 1][i + 1], id[j + 1][i]});
        }
}

// Two sides of a crack as separate shells: the right one has a vertex in the
// middle of the edge it should share with the left one.
void Crack(PolySoup& m) {
    const int p = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {1, 0.5, 0}});
    AddFace(m, {p, p + 1, p + 2});
    AddFace(m, {p, p + 2, p + 3});
    AddFace(m, {p + 1, p + 4, p + 6});
    AddFace(m, {p + 6, p + 4, p + 5});
    AddFace(m, {p + 6, p + 5, p + 2});
}

// ---------------------------------------------------------------- running

struct Outcome {
    int status = 0;
    std::string out, err;
};

Outcome Capture(const std::function<int()>& fn) {
    Outcome r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.status = fn();
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

Outcome Check(PolySoup& m, int nshell, double tol, double angle, bool solid) {
    return Capture([&] { return MeshChecker(nshell, m, tol, angle, solid); });
}

Outcome Clean(PolySoup& m, int nshell, double tol, double angle, bool fair, bool solid) {
    return Capture([&] { return MeshCleaner(nshell, m, tol, angle, fair, solid); });
}

std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The "/o:" counts in order.
std::vector<long> Counts(const std::string& out) {
    std::vector<long> c;
    for (const std::string& l : Lines(out))
        if (l.rfind("/o:", 0) == 0) c.push_back(std::stol(l.substr(3)));
    return c;
}

// Only the protocol lines, in order.
std::string Protocol(const std::string& out) {
    std::string p;
    for (const std::string& l : Lines(out))
        if (l.rfind("/p:", 0) == 0 || l.rfind("/o:", 0) == 0) p += l + "\n";
    return p;
}

const char* const kCheckerTexts[8] = {jp::kJpFindFlipped,     jp::kJpFindGaps,  jp::kJpFindSmallFaces,
                                      jp::kJpFindConnections, jp::kJpFindHoles, jp::kJpFindOverlaps,
                                      jp::kJpFindSmallShells, jp::kJpFindOuterEdges};
const char* const kCleanerTexts[8] = {jp::kJpFixFlipped,     jp::kJpFixGaps,  jp::kJpFixSmallFaces,
                                      jp::kJpFixConnections, jp::kJpFixHoles, jp::kJpFixOverlaps,
                                      jp::kJpRemoveSmallShells, jp::kJpFindOuterEdges};

std::string ZeroProtocol(const char* const (&texts)[8]) {
    std::string s;
    for (const char* t : texts) s += std::string(t) + "/o:0\n";
    return s;
}

// ---------------------------------------------------------------- independent checks

using Shape = testsupport::ShapeStats;

Shape Measure(const PolySoup& m) { return testsupport::MeasureShape(m); }

// Every face and vertex as it stands, to prove a run left them alone.
std::string Snapshot(const PolySoup& m) {
    std::ostringstream s;
    s.precision(17);
    for (int v = 0; m.next_V(v) == 0;) s << "v" << v << " " << m.V(v).x << " " << m.V(v).y << " " << m.V(v).z << "\n";
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        s << "f" << f << " " << r.corners[0] << " " << r.corners[1] << " " << r.corners[2] << " " << r.corners[3];
        for (int l : r.layers) s << " L" << l;
        s << "\n";
    }
    for (int l = 1; l < m.layerCount(); ++l)
        if (m.isLiveLayer(l)) s << "layer " << l << "\n";
    return s.str();
}

// ---------------------------------------------------------------- tests

TEST(MeshChecker, SoundClosedMeshWritesEightZerosByteForByte) {
    struct Case {
        const char* name;
        std::function<void(PolySoup&)> make;
        bool solid;
    };
    const Case cases[] = {
        {"cube solid", [](PolySoup& m) { testsupport::MakeCube(m); }, true},
        {"cube open", [](PolySoup& m) { testsupport::MakeCube(m); }, false},
        {"tetrahedron", [](PolySoup& m) { testsupport::MakeTetrahedron(m); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        c.make(m);
        const Outcome r = Check(m, 1, 0.001, 30, c.solid);
        EXPECT_EQ(r.status, 0);
        const std::string entry = std::string("enter MeshChecker: smallTol= 0.001, angle= 30, solid= ") +
                                  (c.solid ? "true" : "false") + ", nshell= 1\n";
        EXPECT_EQ(r.out, entry + ZeroProtocol(kCheckerTexts));
        EXPECT_EQ(r.err, "");
    }
    GridCube g;
    const Outcome r = Check(g.m, 1, 0.001, 30, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Protocol(r.out), ZeroProtocol(kCheckerTexts));
}

TEST(MeshChecker, CountsEachKindOfDefect) {
    constexpr long X = -1;  // not asserted
    struct Case {
        const char* name;
        std::function<void(PolySoup&)> make;
        int nshell;
        bool solid;
        std::vector<long> counts;
    };
    const Case cases[] = {
        // Three inconsistent edges, and each corner of the face splits into two fans.
        {"one reversed face", [](PolySoup& m) { testsupport::MakeCube(m); m.ReverseFace(5); }, 0, true,
         {1, 0, 0, 6, 0, X, 0, 0}},
        {"cube missing a face, solid", [](PolySoup& m) { testsupport::MakeCube(m); m.del_F(7); }, 0, true,
         {0, 0, 0, 0, 1, 0, 0, 3}},
        {"cube missing a face, open", [](PolySoup& m) { testsupport::MakeCube(m); m.del_F(7); }, 0, false,
         {0, 0, 0, 0, 0, 0, 0, 3}},
        {"disc, solid", [](PolySoup& m) { testsupport::MakeGrid(m, 3, 3); }, 0, true, {0, 0, 0, 0, 1, 0, 0, 12}},
        {"disc, open", [](PolySoup& m) { testsupport::MakeGrid(m, 3, 3); }, 0, false, {0, 0, 0, 0, 0, 0, 0, 12}},
        {"two holed discs, open", [](PolySoup& m) { HoledGrid(m, 0); HoledGrid(m, 10); }, 0, false,
         {0, 0, 0, 0, 2, 0, 0, 32}},
        {"two holed discs, solid", [](PolySoup& m) { HoledGrid(m, 0); HoledGrid(m, 10); }, 0, true,
         {0, 0, 0, 0, 4, 0, 0, 32}},
        {"fin on a cube",
         [](PolySoup& m) {
             testsupport::MakeCube(m);
             AddFace(m, {1, 4, AddPoints(m, {{0.5, 0.5, -0.7}})});
         },
         0, true, {X, 0, 0, 1, X, X, 0, 2}},
        {"crack between two shells", Crack, 0, false, {0, 1, 0, X, X, 0, 0, X}},
        {"sliver", [](PolySoup& m) { testsupport::MakeGrid(m, 2, 1); MoveVertex(m, 2, Point3{1.0, 0.9999, 0}); },
         0, false, {0, 0, 2, 0, 0, 0, 0, X}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        c.make(m);
        const Outcome r = Check(m, c.nshell, 0.001, 30, c.solid);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<long> got = Counts(r.out);
        ASSERT_EQ(got.size(), 8u) << r.out;
        for (int k = 0; k < 8; ++k)
            if (c.counts[k] != X) {
                EXPECT_EQ(got[k], c.counts[k]) << "step " << k + 1;
            }
    }
}

TEST(MeshChecker, ShellStepPolicies) {
    // A cube (12 faces) and a tetrahedron (4 faces) far apart.
    struct Case {
        int nshell;
        long count;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 0}, {5, 0}, {-3, 0}, {-4, 1}, {-12, 2}, {INT_MIN, 2}, {-INT_MAX, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nshell);
        PolySoup m;
        testsupport::MakeCube(m);
        const int t = AddPoints(m, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {5, 0, 1}});
        AddFace(m, {t, t + 2, t + 1});
        AddFace(m, {t, t + 1, t + 3});
        AddFace(m, {t + 1, t + 2, t + 3});
        AddFace(m, {t + 2, t, t + 3});
        const Outcome r = Check(m, c.nshell, 0.001, 30, true);
        ASSERT_EQ(r.status, 0);
        const std::vector<long> got = Counts(r.out);
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(got[6], c.count);
    }
}

TEST(MeshChecker, LeavesFacesVerticesAndLayersAsTheyWere) {
    BrokenCube b;
    const std::string before = Snapshot(b.m);
    const int nextLayer = b.m.add_L(nullptr);
    b.m.del_L(nextLayer);
    for (int nshell : {0, 1, -5}) {
        const Outcome r = Check(b.m, nshell, 0.005, 30, true);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Snapshot(b.m), before);
    }
    // No layer is left over: the next one handed out is the one before the runs.
    const int again = b.m.add_L(nullptr);
    EXPECT_EQ(again, nextLayer);
}

TEST(MeshCleaner, RepairsEveryDefectAndTheCheckerAgrees) {
    BrokenCube b;
    const Outcome before = Check(b.m, 1, 0.005, 30, true);
    ASSERT_EQ(before.status, 0) << before.err;
    const std::vector<long> found = Counts(before.out);
    ASSERT_EQ(found.size(), 8u);
    // The fixture shows each defect the repair is for.
    for (int k = 0; k < 7; ++k) EXPECT_GT(found[k], 0) << "step " << k + 1 << "\n" << before.out;

    const Outcome clean = Clean(b.m, 1, 0.005, 30, true, true);
    ASSERT_EQ(clean.status, 0) << clean.err;
    EXPECT_EQ(Counts(clean.out).size(), 8u);

    const Outcome after = Check(b.m, 1, 0.005, 30, true);
    ASSERT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(Protocol(after.out), ZeroProtocol(kCheckerTexts)) << after.out;

    // The same verdict from first principles: closed, manifold, one way round, outward.
    const Shape s = Measure(b.m);
    EXPECT_EQ(s.borderEdges, 0);
    EXPECT_EQ(s.crowdedEdges, 0);
    EXPECT_EQ(s.repeatedHalfEdges, 0);
    EXPECT_NEAR(s.volume, 1.0, 0.05);
}

TEST(MeshCleaner, SoundMeshWritesEntryLineAndEightZeros) {
    struct Case {
        bool fair, solid;
        int nshell;
        const char* entry;
    };
    const Case cases[] = {
        {true, true, 0, "enter MeshCleaner: smallTol= 0.001, angle= 30, fair= true, solid= true, nshell= 0\n"},
        {false, false, -7, "enter MeshCleaner: smallTol= 0.001, angle= 30, fair= false, solid= false, nshell= -7\n"},
        {true, true, 3, "enter MeshCleaner: smallTol= 0.001, angle= 30, fair= true, solid= true, nshell= 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        PolySoup m;
        testsupport::MakeCube(m);
        const std::string before = Snapshot(m);
        const Outcome r = Clean(m, c.nshell, 0.001, 30, c.fair, c.solid);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.entry + ZeroProtocol(kCleanerTexts));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Snapshot(m), before);
    }
}

// Counts must not come from a step that did not run or produced nothing: an
// empty mesh (the orientation step then reports no count of its own), a
// skipped fold step, no shell step.
TEST(Pipelines, SkippedAndEmptyStepsReportZero) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double angle : {30.0, 0.0, -5.0, nan}) {
        SCOPED_TRACE(angle);
        PolySoup empty;
        Outcome r = Check(empty, 0, 0.001, angle, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Protocol(r.out), ZeroProtocol(kCheckerTexts));
        r = Clean(empty, 0, 0.001, angle, true, true);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(Protocol(r.out), ZeroProtocol(kCleanerTexts));
    }
    // With the fold step skipped, a folded mesh reports no folded faces.
    for (double angle : {0.0, -1.0, nan}) {
        BrokenCube b;
        const Outcome r = Check(b.m, 0, 0.005, angle, true);
        ASSERT_EQ(r.status, 0);
        const std::vector<long> got = Counts(r.out);
        ASSERT_EQ(got.size(), 8u);
        EXPECT_EQ(got[5], 0);
        EXPECT_EQ(got[6], 0);
    }
}

TEST(MeshCleaner, ShellCountOfIntMinRemovesNothing) {
    // Every shell is at most INT_MAX faces: no shell is larger, so none goes.
    PolySoup m;
    testsupport::MakeCube(m);
    testsupport::MakeCube(m, 1.0, 5.0);
    const Outcome r = Clean(m, INT_MIN, 0.001, 30, false, true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Counts(r.out).at(6), 0);
    EXPECT_EQ(Measure(m).faces, 24);
    // Shells of at most 12 faces, with none larger: also nothing removed.
    EXPECT_EQ(SmallShellLimit(INT_MIN), INT_MAX);
    EXPECT_EQ(SmallShellLimit(-12), 12);
    EXPECT_EQ(SmallShellLimit(0), 0);
}

TEST(MeshCleaner, ShellStepKeepsTheLargestShells) {
    struct Case {
        int nshell;
        long removed;
        int facesLeft;
    };
    // Cubes of 12 faces; a grid cube of 768.
    const Case cases[] = {{1, 2, 768}, {2, 1, 780}, {3, 0, 792}, {-12, 2, 768}, {-11, 0, 792}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nshell);
        GridCube g;
        testsupport::MakeCube(g.m, 0.5, 3.0);
        testsupport::MakeCube(g.m, 0.5, 5.0);
        const Outcome r = Clean(g.m, c.nshell, 0.001, 30, false, true);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Counts(r.out).at(6), c.removed);
        EXPECT_EQ(Measure(g.m).faces, c.facesLeft);
    }
}

TEST(MeshCleaner, ProgressTargetIsHalfTheLoopsDuringTheRunAndZeroAfter) {
    struct Case {
        int holes;
        int holeLines;  // the step's own line, plus one when the target is met
    };
    const Case cases[] = {{1, 1}, {5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.holes);
        GridCube g;
        // Holes far apart on the top: one square each.
        const int squares[5][2] = {{1, 1}, {5, 1}, {1, 5}, {5, 5}, {3, 3}};
        for (int h = 0; h < c.holes; ++h) {
            g.m.del_F(g.faces[1][{squares[h][0], squares[h][1], 0}]);
            g.m.del_F(g.faces[1][{squares[h][0], squares[h][1], 1}]);
        }
        HoleFillProgress::target = 77;
        const Outcome r = Clean(g.m, 0, 0.001, 30, false, true);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Counts(r.out).at(4), c.holes);
        int lines = 0;
        for (std::size_t at = r.out.find(jp::kJpFixHoles); at != std::string::npos;
             at = r.out.find(jp::kJpFixHoles, at + 1))
            ++lines;
        EXPECT_EQ(lines, c.holeLines);
        EXPECT_EQ(HoleFillProgress::target, 0);
        EXPECT_EQ(Measure(g.m).borderEdges, 0);
    }
}

TEST(MeshCleaner, SameResultOnOneThreadAndOnEight) {
    std::string results[2];
    const int threads[2] = {1, 8};
    for (int k = 0; k < 2; ++k) {
        omp_set_num_threads(threads[k]);
        BrokenCube b;
        const Outcome r = Clean(b.m, 1, 0.005, 30, true, true);
        EXPECT_EQ(r.status, 0);
        results[k] = Protocol(r.out) + Snapshot(b.m);
    }
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_EQ(results[0], results[1]);
}

// ---------------------------------------------------------------- out of memory

bool StartsWithAny(const std::string& line, const std::set<std::string>& prefixes) {
    for (const std::string& p : prefixes)
        if (line.rfind(p, 0) == 0) return true;
    return false;
}

TEST(Pipelines, AllocationFailureInTheFirstStepEndsTheRun) {
    struct Case {
        const char* name;
        std::function<int(PolySoup&)> run;
        const char* entry;
        const char* announce;
        const char* line;
    };
    const Case cases[] = {
        {"MeshChecker", [](PolySoup& m) { return MeshChecker(1, m, 0.001, 30, true); },
         "enter MeshChecker: smallTol= 0.001, angle= 30, solid= true, nshell= 1\n", jp::kJpFindFlipped,
         "MeshChecker->CountInvalidNormalOrientation: status= -10\n"},
        {"MeshCleaner", [](PolySoup& m) { return MeshCleaner(1, m, 0.001, 30, true, true); },
         "enter MeshCleaner: smallTol= 0.001, angle= 30, fair= true, solid= true, nshell= 1\n", jp::kJpFixFlipped,
         "MeshCleaner->ConsistentNormalOrientation: status= -10\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        testsupport::MakeCube(m);
        Outcome r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(0);
            r.status = c.run(m);
        }
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, -10);
        // The operation's own line first, then the pipeline's, and no count.
        ASSERT_GE(r.err.size(), std::strlen(c.line));
        EXPECT_EQ(r.err.substr(r.err.size() - std::strlen(c.line)), c.line);
        EXPECT_NE(r.err.find(std::bad_alloc().what()), std::string::npos);
        EXPECT_EQ(r.out, std::string(c.entry) + c.announce);
    }
}

// Failures injected at every depth: the run returns 0 or -10, a failed step
// writes no count, and every error line is one the pipeline knows.
TEST(Pipelines, AllocationFailureAnywhereIsReportedNeverHidden) {
    const std::set<std::string> checkerLines = {
        "MeshChecker->CountInvalidNormalOrientation: status= -10", "MeshChecker->DetectTJunction: status= -10",
        "MeshChecker->CountSmallFace: status= -10",  "MeshChecker->IdentifyNonManifolds: status= -10",
        "MeshChecker->SearchOuterLoops: status= -10", "MeshChecker->RemoveSmallShelll: status= -10",
        "MeshChecker->CollectOuterEdges: status= -10"};
    const std::set<std::string> cleanerLines = {
        "MeshCleaner->ConsistentNormalOrientation: status= -10",
        "MeshCleaner->DetectTJunction: status= -10",
        "MeshCleaner->RemoveTJunction: status= -10",
        "MeshCleaner->RemoveSmallEdge: status= -10",
        "MeshCleaner->RemoveSmallFace: status= -10",
        "MeshCleaner->IdentifyNonManifolds: status= -10",
        "MeshCleaner->UntieNonManifolds: status= -10",
        "MeshCleaner->RemoveSmallShelll after Cut&Stitching: status= -10",
        "MeshCleaner->CleanHoleFiller: status= -10",
        "MeshCleaner->LeaveLargeShell: status= -10",
        "MeshCleaner->RemoveSmallShelll: status= -10",
        "MeshCleaner->CollectOuterEdges: status= -10"};
    for (int which = 0; which < 2; ++which) {
        const bool checker = which == 0;
        const char* name = checker ? "MeshChecker" : "MeshCleaner";
        const std::set<std::string>& known = checker ? checkerLines : cleanerLines;
        std::set<std::string> seen;
        bool finished = false;
        for (long n = 0; n < 2000000 && !finished; n = n < 64 ? n + 1 : n + n / 8) {
            SCOPED_TRACE(std::string(name) + " after " + std::to_string(n));
            BrokenCube b;
            const std::string before = Snapshot(b.m);
            Outcome r;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            {
                testsupport::ScopedAllocFailure fail(n);
                r.status = checker ? MeshChecker(-3, b.m, 0.005, 30, true) : MeshCleaner(-3, b.m, 0.005, 30, true, true);
            }
            r.out = testing::internal::GetCapturedStdout();
            r.err = testing::internal::GetCapturedStderr();
            if (r.status == 0) {
                finished = true;
                continue;
            }
            ASSERT_EQ(r.status, -10) << r.err;
            if (checker) {
                EXPECT_EQ(Snapshot(b.m), before);
            }
            // The failing step announced itself and wrote no count.
            const std::vector<std::string> lines = Lines(Protocol(r.out));
            if (!lines.empty()) {
                EXPECT_EQ(lines.back().rfind("/p:", 0), 0u) << r.out;
            }
            bool reported = false;
            for (const std::string& l : Lines(r.err)) {
                if (l.rfind(std::string(name) + "->", 0) == 0) {
                    EXPECT_TRUE(known.count(l)) << l;
                    seen.insert(l);
                    reported = true;
                } else if (l == std::string(name) + " " + std::bad_alloc().what()) {
                    reported = true;
                }
            }
            // A hole count failing inside a shell's search carries only the search's own line.
            if (!reported) {
                EXPECT_TRUE(StartsWithAny(r.err, {"PolySoup::SearchOuterLoops ERROR "})) << r.err;
            }
        }
        EXPECT_TRUE(finished) << name;
        // The sweep reaches more than one step.
        EXPECT_GE(seen.size(), 3u) << name;
    }
}

}  // namespace
