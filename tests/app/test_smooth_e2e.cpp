// "-mGo" through the real executable: the same result as the smoother run in
// process on the same file, with the settings the options left.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "RunProgram.h"
#include "TestMeshes.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "processing/SmoothSettings.h"
#include "processing/TensorSmoother.h"

using namespace Vornmesh;

namespace {

// A scanned box: 20 x 20 x 10 millimetres, 6 squares a side, with noise.
void WriteNoisyBox(const std::string& path) {
    PolySoup m;
    testsupport::MakeNoisyBox(m, 6, 20, 20, 10, 0.2);
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ASSERT_EQ(ExportToSTL(path.c_str(), m, 2), 0);
    std::cout.rdbuf(old);
}

// Reads in, smooths with the given passes, writes out: the reference result.
std::string SmoothInProcess(const std::string& in, const std::string& out, int passes) {
    const SmoothSettings saved = TheSmoothSettings();
    TheSmoothSettings() = SmoothSettings();
    TheSmoothSettings().tensorPasses = passes;
    PolySoup m;
    MeshFileInfo* info = nullptr;
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    EXPECT_EQ(ImportFromSTL(in.c_str(), info, m, 0.0), 0);
    delete info;
    {
        TensorSmoother s(m);
        s.smooth();
    }
    EXPECT_EQ(ExportToSTL(out.c_str(), m, 2), 0);
    std::cout.rdbuf(old);
    TheSmoothSettings() = saved;
    return clitest::ReadFile(out);
}

// The corner bytes of every record of a binary STL file (normals left out).
std::string Corners(const std::string& stl) {
    std::string out;
    for (std::size_t at = 84; at + 50 <= stl.size(); at += 50) out += stl.substr(at + 12, 36);
    return out;
}

}  // namespace

TEST(CliSmooth, GoSmoothsWithTheSettingsTheOptionsLeft) {
    clitest::ScratchDir dir;
    WriteNoisyBox(dir.file("scan.stl"));
    const std::string three = SmoothInProcess(dir.file("scan.stl"), dir.file("ref3.stl"), 3);
    const std::string five = SmoothInProcess(dir.file("scan.stl"), dir.file("ref5.stl"), 5);
    ASSERT_NE(three, five);
    ASSERT_NE(three, clitest::ReadFile(dir.file("scan.stl")));

    const clitest::Result plain = clitest::RunTrelvix({"-is", "scan.stl", "-mGo", "-esb", "smooth.stl"}, dir.path());
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(plain.out.find("\nProcess Trelvix Smooth\n"), std::string::npos) << plain.out;
    EXPECT_TRUE(clitest::ReadFile(dir.file("smooth.stl")) == three);

    const clitest::Result passes =
        clitest::RunTrelvix({"-is", "scan.stl", "-mTsr", "5", "-mGo", "-esb", "smooth5.stl"}, dir.path());
    EXPECT_EQ(passes.exitCode, 0) << passes.err;
    EXPECT_TRUE(clitest::ReadFile(dir.file("smooth5.stl")) == five);
}

// The smoother's lines come between the read and the write, in order, and a
// limit of 0 iterations leaves the file as it was read.
TEST(CliSmooth, ProgressLinesAndZeroIterations) {
    clitest::ScratchDir dir;
    WriteNoisyBox(dir.file("scan.stl"));
    const clitest::Result r = clitest::RunTrelvix(
        {"-is", "scan.stl", "-mMax", "3", "9", "-mCon", "0", "-mGo", "-esb", "nine.stl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t go = r.out.find("Process Trelvix Smooth\n");
    ASSERT_NE(go, std::string::npos);
    const std::string p = "% \x8F\x88\x97\x9D...\n";
    const std::string expected = "Process Trelvix Smooth\n/p:10" + p + "/p:20" + p + "/p:30" + p;
    EXPECT_EQ(r.out.compare(go, expected.size(), expected), 0) << r.out;

    const clitest::Result none = clitest::RunTrelvix(
        {"-is", "scan.stl", "-mMax", "3", "0", "-mGo", "-esb", "same.stl"}, dir.path());
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out.find("/p:10"), std::string::npos);
    EXPECT_TRUE(Corners(clitest::ReadFile(dir.file("same.stl"))) == Corners(clitest::ReadFile(dir.file("scan.stl"))));
    EXPECT_FALSE(Corners(clitest::ReadFile(dir.file("nine.stl"))) == Corners(clitest::ReadFile(dir.file("scan.stl"))));
}
