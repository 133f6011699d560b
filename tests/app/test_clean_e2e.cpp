// "-clean" and "-check" through the real executable, on the bundled broken
// cube, on classic meshes, and with the arguments a user may get wrong.
#include "TestMeshes.h"
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "StlBytes.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "platform/JapaneseText.h"

using namespace Vornmesh;

namespace {

using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;

std::vector<long> Counts(const std::string& out, std::size_t from = 0) {
    std::vector<long> c;
    std::istringstream in(out.substr(from));
    for (std::string l; std::getline(in, l);)
        if (l.rfind("/o:", 0) == 0) c.push_back(std::stol(l.substr(3)));
    return c;
}

// Closed (no edge with one face), manifold (no edge with three), one way round
// (no directed edge twice), and the enclosed volume.
using Shape = testsupport::ShapeStats;

Shape ReadShape(const std::string& path) {
    PolySoup m;
    MeshFileInfo* info = nullptr;
    EXPECT_EQ(ImportFromSTL(path.c_str(), info, m, 0.0), 0) << path;
    delete info;
    return testsupport::MeasureShape(m);
}

std::string ZeroChecker() {
    std::string s;
    for (const char* t : {jp::kJpFindFlipped, jp::kJpFindGaps, jp::kJpFindSmallFaces, jp::kJpFindConnections,
                          jp::kJpFindHoles, jp::kJpFindOverlaps, jp::kJpFindSmallShells, jp::kJpFindOuterEdges})
        s += std::string(t) + "/o:0\n";
    return s;
}

const std::string kBundled = std::string(TRELVIX_SOURCE_DIR) + "/data/cube-broken.stl";

TEST(CliClean, BundledBrokenCubeComesOutClosedAndOutward) {
    ScratchDir dir;
    const std::string out = dir.file("cube-fixed.stl");
    // The arguments of the demo script, with a check on each side of the repair.
    const Result r = RunTrelvix({"-is", kBundled, "-check", "0.005", "30", "0", "0", "-clean", "0.005", "30", "1", "0",
                                 "0", "-esa", out, "-check", "0.005", "30", "0", "0"},
                                dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<long> before = Counts(r.out);
    ASSERT_EQ(before.size(), 24u) << r.out;
    EXPECT_EQ(before[0], 1);  // the inside-out face
    EXPECT_EQ(before[1], 8);  // the top's border points on its sides' edges
    EXPECT_GE(before[4], 1);  // the missing square
    const std::size_t last = r.out.rfind("enter MeshChecker");
    ASSERT_NE(last, std::string::npos);
    EXPECT_NE(r.out.find(ZeroChecker(), last), std::string::npos);

    const Shape s = ReadShape(out);
    EXPECT_EQ(s.borderEdges, 0);
    EXPECT_EQ(s.crowdedEdges, 0);
    EXPECT_EQ(s.repeatedHalfEdges, 0);
    EXPECT_NEAR(s.volume, 1000.0, 1e-6);
}

TEST(CliClean, BunnyBecomesAClosedOrientedManifoldWithPositiveVolume) {
    const std::string bunny = std::string(TRELVIX_CORPUS_DIR) + "/stanford-bunny.stl";
    if (!clitest::FileExists(bunny)) GTEST_SKIP() << "no corpus at " << bunny;
    ScratchDir dir;
    const std::string out = dir.file("bunny.stl");
    const Result r = RunTrelvix({"-is", bunny, "-clean", "0.005", "30", "1", "0", "0", "-esb", out}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<long> counts = Counts(r.out);
    ASSERT_EQ(counts.size(), 8u);
    EXPECT_EQ(counts[4], 5);  // the bunny's holes
    EXPECT_EQ(counts[7], 0);

    const Shape s = ReadShape(out);
    EXPECT_GT(s.faces, 69000);
    EXPECT_EQ(s.borderEdges, 0);
    EXPECT_EQ(s.crowdedEdges, 0);
    EXPECT_EQ(s.repeatedHalfEdges, 0);
    EXPECT_GT(s.volume, 0.0);

    // The program's own diagnosis of what it wrote.
    const Result c = RunTrelvix({"-is", out, "-check", "0.005", "30", "0", "0"}, dir.path());
    ASSERT_EQ(c.exitCode, 0) << c.err;
    const std::vector<long> after = Counts(c.out);
    ASSERT_EQ(after.size(), 8u);
    for (int k : {0, 1, 3, 4, 7}) EXPECT_EQ(after[k], 0) << "step " << k + 1;
}

TEST(CliClean, SoundTorusWithThreeSidedTubeComesOutUnchanged) {
    // Neighbouring faces round the tube meet at 120 degrees: sharp rings,
    // but nothing folded. "-clean" must give back the very same triangles.
    for (int segments : {13, 40}) {
        SCOPED_TRACE(segments);
        PolySoup m;
        testsupport::MakeTorus(m, segments, 3, 1.0, 0.35);
        std::vector<clitest::Tri> tris;
        for (int f = 0; m.next_F(f) == 0;) {
            clitest::Tri t;
            for (int k = 0; k < 3; ++k) {
                const Point3 p = m.V(m.F(f).corners[k]).point();
                t[static_cast<std::size_t>(k)] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
            }
            tris.push_back(t);
        }
        ScratchDir dir;
        const std::string in = dir.file("torus.stl"), out = dir.file("cleaned.stl");
        clitest::WriteFile(in, clitest::BinaryStl(tris));
        const Result r = RunTrelvix({"-is", in, "-check", "0.005", "30", "0", "0", "-clean", "0.005", "30", "1", "0",
                                     "0", "-check", "0.005", "30", "0", "0", "-esb", out},
                                    dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const std::vector<long> counts = Counts(r.out);
        ASSERT_EQ(counts.size(), 24u) << r.out;
        for (std::size_t k = 0; k < counts.size(); ++k) EXPECT_EQ(counts[k], 0) << "line " << k;

        // Record by record the same corners (the writer adds its own normals).
        const std::string a = clitest::ReadFile(in), b = clitest::ReadFile(out);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t rec = 84; rec + 50 <= a.size(); rec += 50)
            EXPECT_EQ(a.compare(rec + 12, 36, b, rec + 12, 36), 0) << "facet " << (rec - 84) / 50;
        const Shape s = ReadShape(out);
        EXPECT_EQ(s.faces, 6 * segments);
        EXPECT_EQ(s.borderEdges, 0);
        EXPECT_EQ(s.crowdedEdges, 0);
        EXPECT_EQ(s.repeatedHalfEdges, 0);
        EXPECT_GT(s.volume, 0.0);
    }
}

TEST(CliClean, ArgumentsReachThePipelines) {
    struct Case {
        std::vector<std::string> args;
        const char* entry;  // the pipeline's entry line; empty: the pipeline must not run
    };
    const Case cases[] = {
        // Only 1 turns fairing on; any open value but 0 means not solid.
        {{"-clean", "0.005", "30", "2", "5", "0"},
         "enter MeshCleaner: smallTol= 0.005, angle= 30, fair= false, solid= false, nshell= 0\n"},
        {{"-clean", "0.25", "12.5", "1", "0", "-3"},
         "enter MeshCleaner: smallTol= 0.25, angle= 12.5, fair= true, solid= true, nshell= -3\n"},
        {{"-check", "0.005", "30", "0", "2"}, "enter MeshChecker: smallTol= 0.005, angle= 30, solid= true, nshell= 2\n"},
        {{"-check", "0.005", "0", "1", "0"}, "enter MeshChecker: smallTol= 0.005, angle= 0, solid= false, nshell= 0\n"},
        // Shell counts out of range are held to what can be negated.
        {{"-check", "0.005", "30", "0", "-2147483648"},
         "enter MeshChecker: smallTol= 0.005, angle= 30, solid= true, nshell= -2147483647\n"},
        {{"-clean", "0.005", "30", "0", "0", "-99999999999"},
         "enter MeshCleaner: smallTol= 0.005, angle= 30, fair= false, solid= true, nshell= -2147483647\n"},
        {{"-check", "0.005", "30", "0", "99999999999"},
         "enter MeshChecker: smallTol= 0.005, angle= 30, solid= true, nshell= 2147483647\n"},
        {{"-check", "0.005", "30", "0", "lots"}, "enter MeshChecker: smallTol= 0.005, angle= 30, solid= true, nshell= 0\n"},
        // Too few arguments left: nothing runs.
        {{"-clean", "0.005", "30", "1", "0"}, ""},
        {{"-check", "0.005", "30", "0"}, ""},
    };
    ScratchDir dir;
    const std::string in = dir.file("tetra.stl");
    clitest::WriteFile(in, clitest::BinaryStl(clitest::Tetra()));
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-is", in};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const Result r = RunTrelvix(args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        if (*c.entry) {
            EXPECT_NE(r.out.find(c.entry), std::string::npos) << r.out;
            EXPECT_EQ(Counts(r.out).size(), 8u);
        } else {
            EXPECT_EQ(r.out.find("enter Mesh"), std::string::npos) << r.out;
        }
    }
}

TEST(CliClean, CheckOfASoundSolidWritesEightZerosAndChangesNothing) {
    ScratchDir dir;
    const std::string in = dir.file("tetra.stl");
    clitest::WriteFile(in, clitest::BinaryStl(clitest::Tetra()));
    const std::string out = dir.file("same.stl");
    const Result r = RunTrelvix({"-is", in, "-check", "0.001", "30", "0", "1", "-esb", out}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("enter MeshChecker: smallTol= 0.001, angle= 30, solid= true, nshell= 1\n" + ZeroChecker()),
              std::string::npos);
    // The same closed tetrahedron comes back.
    const Shape s = ReadShape(out);
    EXPECT_EQ(s.faces, 4);
    EXPECT_EQ(s.borderEdges, 0);
    EXPECT_EQ(s.repeatedHalfEdges, 0);
    EXPECT_NEAR(s.volume, 1.0 / 6.0, 1e-7);
}

}  // namespace
