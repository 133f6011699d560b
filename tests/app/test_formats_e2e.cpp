// The OBJ, OFF and bulk-data options, run as a user runs them, and the
// driver state they change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "RunProgram.h"
#include "StlBytes.h"
#include "app/Driver.h"
#include "platform/JapaneseText.h"

namespace {

using clitest::ReadFile;
using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using clitest::WriteFile;

const std::string kRead = std::string(jp::kJpReading) + "\n";
const std::string kWrite = std::string(jp::kJpWriting) + "\n";

// Lines of standard output between the start and the finish line.
std::vector<std::string> Middle(const Result& r) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < r.out.size()) {
        std::size_t nl = r.out.find('\n', at);
        if (nl == std::string::npos) nl = r.out.size();
        lines.push_back(r.out.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.size() < 2) return {};
    // Start line first; finish line and its empty line last.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 2);
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

const char kQuadObj[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 4 3 2\nf 1 2 5\nf 2 3 5\nf 3 4 5\nf 4 1 5\n";

}  // namespace

TEST(CliFormats, ObjToOffToBulkAndBack) {
    ScratchDir dir;
    WriteFile(dir.file("pyramid.obj"), kQuadObj);
    Result r = RunTrelvix({"-iobj", "pyramid.obj", "-eoff", "p.off", "-ebe", "p.bdf", "-clear", "-ioffp.off", "-ib",
                           "p.bdf", "-eobj", "p.obj"},
                          dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> m = Middle(r);
    ASSERT_EQ(m.size(), 12u) << r.out;
    EXPECT_EQ(m[0] + "\n", kRead);
    EXPECT_TRUE(StartsWith(m[1], "ImportFromOBJ: path=\"pyramid.obj\", 5 vertices, 5 polygons. status= 0, "
                                 "elapsed_time= "))
        << m[1];
    EXPECT_NE(m[1].find(" sec. 1 quads are splitted."), std::string::npos) << m[1];
    EXPECT_EQ(m[2] + "\n", kWrite);
    EXPECT_TRUE(StartsWith(m[3], "ExportToOFF: payh=\"p.off\", 5 vertices, 6 polygons, elapsed_time= ")) << m[3];
    EXPECT_TRUE(StartsWith(m[5], "ExportToBulk: path=\"p.bdf\", mode=Small Field Format, 5 vertices, 6 polygons"))
        << m[5];
    EXPECT_TRUE(StartsWith(m[7], "ImportFromOFF: path=\"p.off\", 5 vertices, 6 polygons. status= 0, ")) << m[7];
    EXPECT_TRUE(StartsWith(m[9], "ImportFromBulk: path=\"p.bdf\", mode= Small Field Format, 5 vertices, 6 polygons"))
        << m[9];
    EXPECT_TRUE(StartsWith(m[11], "ExportToOBJ: path=\"p.obj\", 10 vertices, 12 polygons, ")) << m[11];
    // OFF and bulk data both read back into one mesh: ten vertices, two copies of each face.
    const std::string obj = ReadFile(dir.file("p.obj"));
    EXPECT_EQ(obj.substr(0, 32), "# 10 vertices.\r\n# 12 faces.\r\nv 0");
}

// The read and write failures of these options: their status becomes the
// exit status and each is reported on standard error.
TEST(CliFormats, FailuresAreReportedWithTheirStatus) {
    ScratchDir dir;
    WriteFile(dir.file("bad.obj"), "v 0 0 0\nf 1 2 3\n");
    WriteFile(dir.file("comma.obj"), "v 0 0 0\nv 1,5 0 0\n");
    WriteFile(dir.file("short.off"), "OFF\n3 1 0\n0 0 0\n");
    WriteFile(dir.file("nobegin.bdf"), "GRID           1              0.      0.      0.\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
        int exitCode;
    } cases[] = {
        {{"-iobj", "bad.obj"}, "I/O error on reading \"bad.obj\", status= -4\n", 256 - 4},
        {{"-iobj", "comma.obj", "-eobj", "kept.obj"}, "I/O error on reading \"comma.obj\", status= -1\n", 0},
        {{"-ioff", "short.off"}, "I/O error on reading \"short.off\", status= -1\n", 255},
        {{"-ib", "nobegin.bdf"}, "I/O error on reading \"nobegin.bdf\", status= -2\n", 256 - 2},
        {{"-iobj", "x.stl"}, "I/O error on reading \"x.stl\", status= -2\n", 256 - 2},
        {{"-ioff", "bad.obj", "-iobj", "missing.obj"}, "I/O error on reading \"bad.obj\", status= -2\n"
                                                       "I/O error on reading \"missing.obj\", status= -1\n", 255},
        {{"-eobj", "no/such/dir.obj"}, "I/O error on writing \"no/such/dir.obj\", status= -1\n", 255},
        {{"-eoff/dev/full"}, "I/O error on writing \"/dev/full\", status= -1\n", 255},
        {{"-eb", "/dev/full"}, "I/O error on writing \"/dev/full\", status= -1\n", 255},
        {{"-ebe", "/dev/full", "-eobj", "ok.obj"}, "I/O error on writing \"/dev/full\", status= -1\n", 0},
    };
    for (const Case& c : cases) {
        Result r = RunTrelvix(c.args, dir.path());
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args[1 % c.args.size()];
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    }
}

// A directory given as a file is a file that cannot be opened, for every
// reader: reported, and the walk goes on with the mesh as it was.
TEST(CliFormats, DirectoryGivenAsAFileIsReportedAndTheWalkGoesOn) {
    ScratchDir dir;
    WriteFile(dir.file("a.obj"), kQuadObj);
    ASSERT_EQ(RunTrelvix({"-iobj", "a.obj", "-eoff", "ref.off"}, dir.path()).exitCode, 0);
    const std::string ref = ReadFile(dir.file("ref.off"));
    struct Case {
        const char* option;
        const char* name;
        const char* libraryLine;  // the PLY library's own report before the read error
    } cases[] = {
        {"-is", "d.stl", ""}, {"-istol", "tol.stl", ""}, {"-ioff", "d.off", ""},
        {"-iply", "d.ply", "RPly: Unable to open file\n"}, {"-iobj", "d.obj", ""}, {"-ib", "d.bdf", ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::mkdir(dir.file(c.name).c_str(), 0755), 0);
        std::vector<std::string> read = {c.option, c.name};
        if (std::string(c.option) == "-istol") read.push_back("0.01");
        // The directory read in the middle of the walk and as its last option.
        std::vector<std::string> args = {"-iobj", "a.obj"};
        args.insert(args.end(), read.begin(), read.end());
        args.insert(args.end(), {"-eoff", "out.off"});
        args.insert(args.end(), read.begin(), read.end());
        const Result r = RunTrelvix(args, dir.path());
        const std::string line = std::string(c.libraryLine) + "I/O error on reading \"" + c.name + "\", status= -1\n";
        EXPECT_EQ(r.exitCode, 255) << c.option;
        EXPECT_EQ(r.err, line + line) << c.option;
        EXPECT_EQ(ReadFile(dir.file("out.off")), ref) << c.option;
        EXPECT_NE(r.out.find("Trelvix finished."), std::string::npos) << c.option;
    }
}

// A deck read from a large-field file is written large again by "-eb";
// a small-field read switches back.
TEST(CliFormats, RememberedBulkFieldFormat) {
    ScratchDir dir;
    WriteFile(dir.file("t.stl"), clitest::AsciiStl(clitest::Tetra()));
    Result r = RunTrelvix({"-is", "t.stl", "-eb", "small.bdf", "-clear"}, dir.path());
    ASSERT_EQ(r.exitCode, 0);
    std::string large = "BEGIN BULK\n"
                        "GRID*                  1                              0.              0.*0000001\n"
                        "*0000001              0.\n"
                        "GRID*                  2                              1.              0.*0000002\n"
                        "*0000002              0.\n"
                        "GRID*                  3                              0.              1.*0000003\n"
                        "*0000003              0.\n"
                        "CTRIA3         1       1       1       2       3\nENDDATA\n";
    WriteFile(dir.file("large.nas"), large);
    r = RunTrelvix({"-ib", "large.nas", "-eb", "again.bdf", "-clear", "-ib", "small.bdf", "-eb", "back.bdf"},
                   dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("ImportFromBulk: path=\"large.nas\", mode= Large Field Format, 3 vertices, 1 polygons"),
              std::string::npos);
    EXPECT_NE(r.out.find("ExportToBulk: path=\"again.bdf\", mode=Large Field Format"), std::string::npos);
    EXPECT_NE(r.out.find("ExportToBulk: path=\"back.bdf\", mode=Small Field Format, 4 vertices, 4 polygons"),
              std::string::npos);
    EXPECT_NE(ReadFile(dir.file("again.bdf")).find("GRID*   "), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("back.bdf")).find("GRID*"), std::string::npos);
}

TEST(CliFormats, DriverKeepsRecordsOfSuccessfulReads) {
    ScratchDir dir;
    WriteFile(dir.file("a.obj"), kQuadObj);
    WriteFile(dir.file("b.bdf"), "BEGIN BULK\nGRID*                  1                              0.              0.\n"
                                 "*                     0.\nENDDATA\n");
    WriteFile(dir.file("c.off"), "OFF\n1 0 0\n0 0 0\n");
    trelvix::Driver d;
    d.Begin();
    std::vector<std::string> all = {"trelvix", "-iobj", dir.file("a.obj"), "-ib", dir.file("b.bdf"),
                                    "-ioff", dir.file("c.off"), "-iobj", dir.file("none.obj")};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(&a[0]);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    d.Walk(static_cast<int>(all.size()), argv.data());
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(d.FileRecords().size(), 3u);
    EXPECT_EQ(d.FileRecords()[0]->Extension(), "obj");
    EXPECT_NE(d.FileRecords()[0]->Obj(), nullptr);
    EXPECT_EQ(d.FileRecords()[1]->PayloadKind(), 1);
    EXPECT_EQ(d.FileRecords()[2]->Payload(), nullptr);
    EXPECT_EQ(d.BulkFormat(), 1);
    EXPECT_EQ(d.Status(), -1);
    // The GRID* point lands on the OBJ file's first vertex and reuses it.
    EXPECT_EQ(d.MeshA().liveVertexCount(), 6);
}

// The issue's own example: a scan read as OBJ, cleaned and written as OFF.
TEST(CliFormats, CleanAnObjScanIntoOff) {
    ScratchDir dir;
    WriteFile(dir.file("scan.obj"), kQuadObj);
    Result r = RunTrelvix({"-iobj", "scan.obj", "-clean", "0.005", "30", "1", "0", "0", "-eoff", "fixed.off"},
                          dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string off = ReadFile(dir.file("fixed.off"));
    EXPECT_EQ(off.substr(0, 5), "OFF\r\n");
}

// Values that are not finite neither come in nor go out: a corner beyond the
// float range is kept by "-esa" and refused by "-esb", which writes no file; a
// NaN point of an OBJ scan is left out with its faces and the run succeeds.
TEST(CliFormats, NonFiniteValuesInAndOut) {
    ScratchDir dir;
    WriteFile(dir.file("huge.stl"), "solid t\nfacet normal 0 0 1\nouter loop\nvertex 1e300 0 0\nvertex 0 1 0\n"
                                    "vertex 0 0 1\nendloop\nendfacet\nendsolid t\n");
    const std::string nanObj = std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/obj/found_nan_vertex.obj";
    struct Case {
        std::vector<std::string> args;
        const char* result;  // file written, or checked to be absent
        std::string err;
        int exitCode;
    } cases[] = {
        {{"-is", "huge.stl", "-esb", "b.stl"}, "b.stl",
         "ExportToSTL ERROR vertex 1 has a coordinate that is not finite as a float\n"
         "I/O error on writing \"b.stl\", status= -1\n",
         255},
        {{"-is", "huge.stl", "-eplyb", "b.ply"}, "b.ply",
         "ExportToPLY ERROR vertex 1 has a coordinate that is not finite as a float\n"
         "I/O error on writing \"b.ply\", status= -1\n",
         255},
        {{"-is", "huge.stl", "-esa", "a.stl"}, "a.stl", "", 0},
        {{"-iobj", nanObj, "-eobj", "out.obj"}, "out.obj",
         "ImportFromOBJ: path=\"" + nanObj +
             "\", left out 2 vertices whose coordinates are not finite and 3 faces on them\n",
         0},
    };
    for (const Case& c : cases) {
        Result r = RunTrelvix(c.args, dir.path());
        EXPECT_EQ(r.err, c.err) << c.args[2];
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2];
        EXPECT_EQ(clitest::FileExists(dir.file(c.result)), c.exitCode == 0) << c.args[2];
    }
    EXPECT_NE(ReadFile(dir.file("a.stl")).find("vertex 1.00000000e+300 "), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("out.obj")), "# 3 vertices.\r\n# 1 faces.\r\nv 0.00000000 0.00000000 0.00000000\r\n"
                                             "v 1.00000000 0.00000000 0.00000000\r\n"
                                             "v 0.00000000 1.00000000 0.00000000\r\nf 1 2 3\r\n");
}
