// "-cvo" through the real executable: every shell consistent, closed shells outward.
#include <gtest/gtest.h>

#include <string>

#include "RunProgram.h"
#include "TestMeshes.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {

// Reads an STL result back and returns the volume of each shell.
std::vector<double> ShellVolumes(const std::string& path, int& invalid, int& loops) {
    PolySoup m;
    MeshFileInfo* info = nullptr;
    // The import must return 0 and is given tolerance 0.0; the returned info belongs to the
    // caller, and nothing below uses it, so it is deleted at once.
    EXPECT_EQ(ImportFromSTL(path.c_str(), info, m, 0.0), 0);
    delete info;
    m.CountInvalidNormalOrientation(invalid, nullptr);
    HalfEdgeLoops all;
    // Counts outer half-edge loops: the tests expect 0 for the closed cube and 1 when the open
    // grid is present.
    m.SearchOuterLoops(all, 0);
    loops = static_cast<int>(all.size());
    IdList shells;
    m.SplitToShells(shells);
    std::vector<double> vols;
    // One signed volume per shell, in the order SplitToShells lists them; the tests treat a
    // positive volume as an outward shell.
    for (int l : shells) {
        double v = 0;
        m.SignedVolume(v, l);
        vols.push_back(v);
    }
    return vols;
}

}  // namespace

TEST(CliOrientation, BundledFlippedCubeComesOutClosedAndOutward) {
    clitest::ScratchDir dir;
    const std::string in = std::string(TRELVIX_SOURCE_DIR) + "/data/cube-flipped.stl";
    const std::string out = dir.file("fixed.stl");
    clitest::Result r = clitest::RunTrelvix({"-is", in, "-cvo", "-esb", out}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int invalid = -1, loops = -1;
    std::vector<double> vols = ShellVolumes(out, invalid, loops);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(loops, 0);
    ASSERT_EQ(vols.size(), 1u);
    EXPECT_NEAR(vols[0], 1000.0, 1e-9);
}

TEST(CliOrientation, OnlyTheInsideOutShellIsReversedAndOpenShellsKeepTheirSide) {
    clitest::ScratchDir dir;
    PolySoup m;
    testsupport::MakeCube(m, 1.0, 5.0, 0.0, 0.0);
    testsupport::MakeCube(m, 2.0, 10.0, 0.0, 0.0);
    testsupport::MakeGrid(m, 2, 2);  // an open shell: keeps its side
    // Turn the second cube inside out and flip one face of the first.
    for (int f = 13; f <= 24; ++f) m.ReverseFace(f);
    m.ReverseFace(3);
    const std::string in = dir.file("in.stl");
    ASSERT_EQ(ExportToSTL(in.c_str(), m, 2), 0);
    const std::string out = dir.file("out.stl");
    clitest::Result r = clitest::RunTrelvix({"-is", in, "-cvo", "-esa", out}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    int invalid = -1, loops = -1;
    std::vector<double> vols = ShellVolumes(out, invalid, loops);
    EXPECT_EQ(invalid, 0);
    EXPECT_EQ(loops, 1);
    // Three shells: two cubes and the grid. Only the closed cubes' volumes are checked, 1 and 8,
    // and both must be positive after -cvo.
    ASSERT_EQ(vols.size(), 3u);
    EXPECT_NEAR(vols[0], 1.0, 1e-9);
    EXPECT_NEAR(vols[1], 8.0, 1e-9);
}
