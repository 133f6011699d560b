// "-iply", "-eplya", "-eplyb", "-eply" through the real executable, the
// library's "RPly:" lines, and files exchanged with meshio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RunProgram.h"
#include "TestMeshes.h"
#include "formats/MeshFileInfo.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"

using Vornmesh::PolySoup;

namespace {

// The header after the magic and format lines: three float vertices and one face whose index list
// has a uchar count and int entries, so each case can put its own first two lines in front.
const std::string kTriangle =
    "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n";

// Returns the header's format line without its newline, or an empty string when the file has no
// "format " text; callers compare it with the exact line the writer should produce.
std::string FormatLineOf(const std::string& path) {
    const std::string text = clitest::ReadFile(path);
    const std::size_t a = text.find("format ");
    return a == std::string::npos ? "" : text.substr(a, text.find('\n', a) - a);
}

// A coloured cube written by the library under test, as an input fixture.
void WriteColouredCube(const std::string& path, int mode) {
    PolySoup m;
    testsupport::MakeCube(m, 10.0);
    // Vertex red and face green are set from their numbers (v * 20, f * 10), so a reader that
    // drops or mixes up the colour lists shows a change.
    m.hasVertexColor = m.hasFaceColor = true;
    for (int v = 0; m.next_V(v) == 0;) m.V(v).color[0] = static_cast<unsigned char>(v * 20);
    for (int f = 0; m.next_F(f) == 0;) m.F(f).color[1] = static_cast<unsigned char>(f * 10);
    ::testing::internal::CaptureStdout();
    // A failed ASSERT here returns only from this helper; the calling test still goes on to run
    // the program.
    ASSERT_EQ(ExportToPLY(path.c_str(), m, mode), 0);
    ::testing::internal::GetCapturedStdout();
}

// Runs the system python3 with all output discarded; exit status 0 means meshio imported.
bool MeshioAvailable() { return std::system("/usr/bin/python3 -c 'import meshio' >/dev/null 2>&1") == 0; }

}  // namespace

TEST(CliPly, LibraryErrorsGoToStandardErrorWithTheReadError) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* rply;  // the library's line
        int status;
    } cases[] = {
        {"magic.ply", "PLY\nformat ascii 1.0\n" + kTriangle, "RPly: Not a PLY file. Expected magic number 'ply'\n", -2},
        {"type.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty real x\nend_header\n",
         "RPly: Unknown property type 'real'\n", -2},
        {"short.ply", "ply\nformat ascii 1.0\n" + kTriangle + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n",
         "RPly: Unexpected end of file reading property 'vertex_indices' of element 'face' number 0\n", -1},
    };
    // Covers a wrong magic word, an unknown property type and a face list that ends one index
    // early; the header faults give status -2, the truncated body -1.
    for (const Case& c : cases) {
        clitest::ScratchDir dir;
        clitest::WriteFile(dir.file(c.name), c.bytes);
        clitest::Result r = clitest::RunTrelvix({"-iply", c.name}, dir.path());
        EXPECT_EQ(r.err, std::string(c.rply) + "I/O error on reading \"" + c.name + "\", status= " +
                             std::to_string(c.status) + "\n")
            << c.name;
        // The exit code keeps only the status's low byte, so -2 becomes 254 and -1 becomes 255.
        EXPECT_EQ(r.exitCode, c.status & 0xFF) << c.name;
        // A failed read prints no ImportFromPLY summary to standard output.
        EXPECT_EQ(r.out.find("ImportFromPLY"), std::string::npos) << c.name;
    }
}

TEST(CliPly, RememberedModeFollowsTheLastSuccessfulRead) {
    clitest::ScratchDir dir;
    const std::string stl = clitest::Fixture("tetra.stl");
    // No PLY read yet: the library's default storage, little-endian here.
    clitest::Result r = clitest::RunTrelvix({"-is", stl, "-eply", "d.ply", "-eplya", "a.ply", "-eplyb", "b.ply"},
                                            dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("ExportToPLY: path=\"d.ply\", mode=default, 4 vertices, 4 polygons"), std::string::npos);
    EXPECT_EQ(FormatLineOf(dir.file("d.ply")), "format binary_little_endian 1.0");
    EXPECT_EQ(FormatLineOf(dir.file("a.ply")), "format ascii 1.0");
    EXPECT_EQ(FormatLineOf(dir.file("b.ply")), "format binary_little_endian 1.0");
    // "-eply" and "-eplyb" give byte-identical files, so before any PLY read the default mode is
    // the binary little-endian one.
    EXPECT_EQ(clitest::ReadFile(dir.file("d.ply")), clitest::ReadFile(dir.file("b.ply")));

    // Written with mode 0, which gives a big-endian file, as the read summary checked at the end
    // of the test reports.
    WriteColouredCube(dir.file("big.ply"), 0);
    // The header stops at "end" with no newline, so this read fails and must leave the big-endian
    // mode from big.ply in place for e2.ply.
    clitest::WriteFile(dir.file("broken.ply"), "ply\nformat ascii 1.0\nend");
    // A big-endian read sets the mode; a failed read leaves it; an ascii read sets it again.
    r = clitest::RunTrelvix({"-iplybig.ply", "-eply", "e1.ply", "-iply", "broken.ply", "-eply", "e2.ply", "-iply",
                             "a.ply", "-eply", "e3.ply"},
                            dir.path());
    // The path joined to "-iplybig.ply" is read as big.ply, as the summary line checked below
    // shows; the failed read of broken.ply still leaves exit code 0.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FormatLineOf(dir.file("e1.ply")), "format binary_big_endian 1.0");
    EXPECT_EQ(FormatLineOf(dir.file("e2.ply")), "format binary_big_endian 1.0");
    EXPECT_EQ(FormatLineOf(dir.file("e3.ply")), "format ascii 1.0");
    EXPECT_NE(r.out.find("ImportFromPLY: path=\"big.ply\", mode= big_endian, 8 vertices, 12 polygons. status= 0"),
              std::string::npos);
    // Reading big.ply and writing it in the remembered mode gives back the same bytes.
    EXPECT_EQ(clitest::ReadFile(dir.file("e1.ply")), clitest::ReadFile(dir.file("big.ply")));
}

TEST(CliPly, FailedWriteIsReportedAndBecomesTheExitStatus) {
    clitest::ScratchDir dir;
    clitest::Result r =
        clitest::RunTrelvix({"-is", clitest::Fixture("tetra.stl"), "-eplyb", "/dev/full"}, dir.path());
    // /dev/full refuses every write, so the library's line comes first on standard error and the
    // program's report with status -1 follows.
    EXPECT_EQ(r.err, "RPly: Error writing to file\nI/O error on writing \"/dev/full\", status= -1\n");
    EXPECT_EQ(r.exitCode, 255);
}

// The scan pipeline of the README: read a coloured PLY, repair, write binary PLY.
TEST(CliPly, ScanThroughRepairKeepsVertexColours) {
    clitest::ScratchDir dir;
    WriteColouredCube(dir.file("scan.ply"), 2);
    clitest::Result r = clitest::RunTrelvix(
        {"-iply", "scan.ply", "-clean", "0.005", "30", "1", "0", "0", "-eplyb", "fixed.ply"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    PolySoup back;
    MeshFileInfo* info = nullptr;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ImportFromPLY(dir.file("fixed.ply").c_str(), info, back), 0);
    ::testing::internal::GetCapturedStdout();
    delete info;
    EXPECT_EQ(back.liveFaceCount(), 12);
    EXPECT_TRUE(back.hasVertexColor && back.hasFaceColor);
    int coloured = 0;
    // Counts vertices whose red channel is not 255; the cube's reds run from 20 to 160, so all 8
    // must keep their colour through repair and the binary write.
    for (int v = 0; back.next_V(v) == 0;) coloured += back.V(v).color[0] != 255;
    EXPECT_EQ(coloured, 8);  // v * 20 for v = 1..8 never gives 255
}

// meshio (Debian python3-meshio) reads our files, and we read its files.
TEST(CliPly, FilesExchangedWithMeshio) {
    if (!MeshioAvailable()) GTEST_SKIP() << "python3 cannot import meshio";
    clitest::ScratchDir dir;
    for (int mode : {1, 2, 0}) {
        const std::string ours = dir.file("ours" + std::to_string(mode) + ".ply");
        PolySoup m;
        testsupport::MakeCube(m, 2.0, 1.0, 0.5, 0.25);
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ExportToPLY(ours.c_str(), m, mode), 0);
        ::testing::internal::GetCapturedStdout();
        const std::string script = dir.file("read.py");
        // The script writes one line: point count, triangle count, coordinate sum to six decimals,
        // and index sum.
        clitest::WriteFile(script,
                           "import sys, meshio\n"
                           "m = meshio.read(sys.argv[1])\n"
                           "tri = [c.data for c in m.cells if c.type == 'triangle'][0]\n"
                           "out = open(sys.argv[2], 'w')\n"
                           "out.write('%d %d %.6f %d\\n' % (len(m.points), len(tri), m.points.sum(), tri.sum()))\n");
        const std::string result = dir.file("result.txt");
        ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + ours + " " + result).c_str()), 0) << mode;
        // 8 points summing to 8 * (2 + 1.5 + 1.25); 12 triangles, each vertex number 0..7 in 4.5 faces on average.
        long long indexSum = 0;
        for (int f = 0; m.next_F(f) == 0;)
            for (int k = 0; k < 3; ++k) indexSum += m.F(f).corners[k] - 1;
        EXPECT_EQ(clitest::ReadFile(result), "8 12 38.000000 " + std::to_string(indexSum) + "\n") << mode;
    }
    for (const char* binary : {"False", "True"}) {
        const std::string theirs = dir.file(std::string("theirs") + binary + ".ply");
        const std::string script = dir.file("write.py");
        clitest::WriteFile(script,
                           std::string("import sys, numpy, meshio\n"
                                       "pts = numpy.array([[0,0,0],[1,0,0],[1,1,0],[0,1,0],[0.5,0.5,1.25]], dtype=float)\n"
                                       "tri = numpy.array([[0,2,1],[0,3,2],[0,1,4],[1,2,4],[2,3,4],[3,0,4]])\n"
                                       "meshio.write_points_cells(sys.argv[1], pts, [('triangle', tri)], binary=") +
                               binary + ")\n");
        ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + theirs).c_str()), 0) << binary;
        PolySoup m;
        MeshFileInfo* info = nullptr;
        ::testing::internal::CaptureStdout();
        const int st = ImportFromPLY(theirs.c_str(), info, m);
        const std::string out = ::testing::internal::GetCapturedStdout();
        delete info;
        ASSERT_EQ(st, 0) << binary << out;
        EXPECT_EQ(m.liveVertexCount(), 5);
        EXPECT_EQ(m.liveFaceCount(), 6);
        // The fifth point, the apex at height 1.25, is V(5), since vertex numbers start at 1.
        EXPECT_EQ(m.V(5).z, 1.25);
        EXPECT_EQ(testsupport::MeasureShape(m).borderEdges, 0);
        // Four side triangles and two base triangles close the pyramid; its volume is base area 1
        // times height 1.25 over 3.
        EXPECT_NEAR(testsupport::MeasureShape(m).volume, 1.25 / 3.0, 1e-12);
    }
}
