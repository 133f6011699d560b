// "-mGo" through the real executable: the same result as the smoother run in
// process on the same file, with the settings the options left.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>

#include "RunProgram.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "processing/SmoothSettings.h"
#include "processing/TensorSmoother.h"

using namespace Vornmesh;

namespace {

// Maps a key to a repeatable value in [-1, 1): the key is scrambled by multiplies and xor-shifts,
// its top 53 bits divided by 2^52 give [0, 2), and subtracting 1 centres it. The same key gives
// the same value on every run, so the noisy scan is identical each time.
double Jitter(std::uint64_t k) {
    k = (k + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    k ^= k >> 31;
    k *= 0x94D049BB133111EBull;
    k ^= k >> 29;
    return static_cast<double>(k >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// A scanned box: 20 x 20 x 10 millimetres, 6 squares a side, with noise.
void WriteNoisyBox(const std::string& path) {
    PolySoup m;
    const int n = 6;
    const double size[3] = {20, 20, 10};
    // Places grid point (i, j) on one face: u follows i and v follows j, each from 0 to 1 in steps
    // of 1/6, scaled by the box size. Faces 0 and 1 lie at z = 0 and z = 10, 2 and 3 at y = 0 and
    // y = 20, 4 and 5 at x = 0 and x = 20; u and v swap roles between the two faces of a pair.
    auto corner = [&](int face, int i, int j) {
        const double u = static_cast<double>(i) / n, v = static_cast<double>(j) / n;
        switch (face) {
            case 0: return Point3{u * size[0], v * size[1], 0};
            case 1: return Point3{v * size[0], u * size[1], size[2]};
            case 2: return Point3{v * size[0], 0, u * size[2]};
            case 3: return Point3{u * size[0], size[1], v * size[2]};
            case 4: return Point3{0, u * size[1], v * size[2]};
            default: return Point3{size[0], v * size[1], u * size[2]};
        }
    };
    // 6 faces of 36 squares, each cut along its diagonal from (i, j) to (i + 1, j + 1), give 432
    // triangles; every square adds its own four corners through add_V.
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                int ids[4];
                const Point3 p[4] = {corner(f, i, j), corner(f, i, j + 1), corner(f, i + 1, j + 1),
                                     corner(f, i + 1, j)};
                for (int k = 0; k < 4; ++k) m.add_V(p[k], 0.0, ids[k]);
                const int t1[3] = {ids[0], ids[1], ids[2]}, t2[3] = {ids[0], ids[2], ids[3]};
                int id;
                m.add_F(t1, 3, id, 0);
                m.add_F(t2, 3, id, 0);
            }
    // Keys 3v, 3v + 1 and 3v + 2 keep the three offsets of a vertex, and those of different
    // vertices, apart.
    for (int v = 0; m.next_V(v) == 0;) {
        PolyVertex& r = m.V(v);
        r.x += 0.2 * Jitter(3 * v);
        r.y += 0.2 * Jitter(3 * v + 1);
        r.z += 0.2 * Jitter(3 * v + 2);
    }
    // The export prints to standard output; that text is swallowed here and the stream restored
    // after.
    std::ostringstream sink;
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    ASSERT_EQ(ExportToSTL(path.c_str(), m, 2), 0);
    std::cout.rdbuf(old);
}

// Reads in, smooths with the given passes, writes out: the reference result.
std::string SmoothInProcess(const std::string& in, const std::string& out, int passes) {
    // Starting from default settings with only the passes set makes the reference match the
    // executable when the options change nothing else; the saved settings go back at the end so
    // later tests see them unchanged.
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
    // A binary STL has an 84-byte header and count, then 50-byte records of a 12-byte normal,
    // three 12-byte corners and a 2-byte attribute. For 432 triangles the file is 84 + 432 × 50 =
    // 21684 bytes; a short tail is skipped.
    for (std::size_t at = 84; at + 50 <= stl.size(); at += 50) out += stl.substr(at + 12, 36);
    return out;
}

}  // namespace

TEST(CliSmooth, GoSmoothsWithTheSettingsTheOptionsLeft) {
    clitest::ScratchDir dir;
    WriteNoisyBox(dir.file("scan.stl"));
    const std::string three = SmoothInProcess(dir.file("scan.stl"), dir.file("ref3.stl"), 3);
    const std::string five = SmoothInProcess(dir.file("scan.stl"), dir.file("ref5.stl"), 5);
    // If 3 and 5 passes, or 3 passes and no smoothing, gave the same bytes, matching one of them
    // below would prove nothing.
    ASSERT_NE(three, five);
    ASSERT_NE(three, clitest::ReadFile(dir.file("scan.stl")));

    const clitest::Result plain = clitest::RunTrelvix({"-is", "scan.stl", "-mGo", "-esb", "smooth.stl"}, dir.path());
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(plain.out.find("\nProcess Trelvix Smooth\n"), std::string::npos) << plain.out;
    EXPECT_TRUE(clitest::ReadFile(dir.file("smooth.stl")) == three);

    // "-mTsr 5" before "-mGo" changes the passes it runs with, so this file must match the 5-pass
    // reference instead.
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
    // With these options the smoother prints three progress lines right after its header, at 10,
    // 20 and 30, each with the same suffix; comparing from the header's position checks their
    // order and that nothing comes between.
    const clitest::Result r = clitest::RunTrelvix(
        {"-is", "scan.stl", "-mMax", "3", "9", "-mCon", "0", "-mGo", "-esb", "nine.stl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t go = r.out.find("Process Trelvix Smooth\n");
    ASSERT_NE(go, std::string::npos);
    const std::string p = "% \x8F\x88\x97\x9D...\n";
    const std::string expected = "Process Trelvix Smooth\n/p:10" + p + "/p:20" + p + "/p:30" + p;
    EXPECT_EQ(r.out.compare(go, expected.size(), expected), 0) << r.out;

    // "-mMax 3 0" allows no iteration; only corners are compared, so normals the export writes
    // anew do not count.
    const clitest::Result none = clitest::RunTrelvix(
        {"-is", "scan.stl", "-mMax", "3", "0", "-mGo", "-esb", "same.stl"}, dir.path());
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out.find("/p:10"), std::string::npos);
    EXPECT_TRUE(Corners(clitest::ReadFile(dir.file("same.stl"))) == Corners(clitest::ReadFile(dir.file("scan.stl"))));
    // The nine run must move the corners, or the zero case would prove nothing.
    EXPECT_FALSE(Corners(clitest::ReadFile(dir.file("nine.stl"))) == Corners(clitest::ReadFile(dir.file("scan.stl"))));
}
