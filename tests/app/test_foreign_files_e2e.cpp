// Files as other programs and editors write them: each reads whole, or the
// read fails with its status and line; never a silent partial mesh.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "StlBytes.h"
#include "TextEdit.h"

namespace {

using clitest::AsciiStl;
using clitest::BinaryStl;
using clitest::FileExists;
using clitest::ReadFile;
using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using clitest::Tri;
using clitest::WriteFile;
using testsupport::ReplaceAll;

// One file a row places in its scratch directory before the run. The name is relative to that
// directory, and the bytes are written as given, so they may hold NUL bytes, a byte-order mark or
// bare carriage returns.
struct InputFile {
    std::string name;
    std::string bytes;
    bool fifo = false;  // handed over through a named pipe, not a file
};

// One foreign-file case: the files to set up, the program's arguments, the expected exit status,
// text that standard error must contain, and optionally an output file whose bytes must match
// exactly.
struct Row {
    // Printed with every failed expectation, so a failure names its row.
    const char* fault;
    std::vector<InputFile> files;
    // Run with the scratch directory as the working directory, so bare names here refer to the
    // row's files.
    std::vector<std::string> args;
    // This is the status as the process reports it, so the status -2 of the count0 row appears as
    // 254.
    int exitCode;
    std::string errHas;   // empty: standard error stays empty
    std::string outFile;  // a file the run writes (empty: none checked)
    std::string outIs;    // its exact bytes
};

// The OBJ writer's text for a mesh given by its points and 1-based triangles.
std::string ObjText(const std::vector<std::vector<double>>& points, const std::vector<std::vector<int>>& faces) {
    // The writer's header is two comment lines with counts, each ended by CR LF. Three points and
    // one face give "# 3 vertices.\r\n# 1 faces.\r\n".
    std::string s = "# " + std::to_string(points.size()) + " vertices.\r\n# " + std::to_string(faces.size()) +
                    " faces.\r\n";
    // snprintf never writes past the buffer. The coordinates these tests pass are small, so each
    // vertex line fits.
    char buf[128];
    for (const auto& p : points) {
        // Eight decimals, so 1 becomes "1.00000000".
        std::snprintf(buf, sizeof buf, "v %.8f %.8f %.8f\r\n", p[0], p[1], p[2]);
        s += buf;
    }
    // Indices are written as given, so callers pass 1-based numbers. Only the first three entries
    // of each face are used.
    for (const auto& f : faces) s += "f " + std::to_string(f[0]) + " " + std::to_string(f[1]) + " " + std::to_string(f[2]) + "\r\n";
    return s;
}

// The OBJ writer's text for triangles read with exact merging: each point
// becomes a vertex at its first occurrence.
std::string ObjOfTriangles(const std::vector<Tri>& tris) {
    // Maps an exact coordinate triple to its 1-based vertex number. Doubles are compared exactly,
    // so points that differ in any bit become separate vertices.
    std::map<std::vector<double>, int> index;
    std::vector<std::vector<double>> points;
    std::vector<std::vector<int>> faces;
    for (const Tri& t : tris) {
        std::vector<int> face;
        for (const auto& c : t) {
            const std::vector<double> p = {c[0], c[1], c[2]};
            // emplace inserts only when the point is absent, offering the next free number.
            auto it = index.emplace(p, static_cast<int>(points.size()) + 1).first;
            // The stored number equals the next free one only for a point just inserted, because
            // an earlier point always has a smaller number. Only new points are appended. For
            // Strip(2, 0) the first triangle gives 1 2 3. In the second, (1,0,0) is found as 2,
            // and (2,0,0) and (1,1,0) become 4 and 5, giving 2 4 5.
            if (it->second == static_cast<int>(points.size()) + 1) points.push_back(p);
            face.push_back(it->second);
        }
        faces.push_back(face);
    }
    return ObjText(points, faces);
}

// A strip of n triangles in the plane at height z.
std::vector<Tri> Strip(int n, float z) {
    std::vector<Tri> tris;
    for (int i = 0; i < n; ++i) {
        const float x = static_cast<float>(i);
        // Triangle i shares only its corner (i,0,z) with triangle i-1, so n triangles merge to
        // 2n+1 vertices: 5 for n=2 and 201 for n=100.
        tris.push_back(Tri{{{x, 0, z}, {x + 1, 0, z}, {x, 1, z}}});
    }
    return tris;
}

void RunRow(const Row& row) {
    // A reader that closes a pipe early must fail the row, not kill the test.
    std::signal(SIGPIPE, SIG_IGN);
    // A ScratchDir is made for each row, so each row's files live in their own directory.
    ScratchDir dir;
    // One thread per piped file writes its bytes while the program reads.
    std::vector<std::thread> feeders;
    for (const auto& f : row.files) {
        if (!f.fifo) {
            WriteFile(dir.file(f.name), f.bytes);
            continue;
        }
        // A default thread is placed first, so FeedThroughFifo can start the feeder into the
        // vector's element through the reference.
        feeders.emplace_back();
        // On failure ASSERT_TRUE returns from RunRow, so this row's run and checks are skipped.
        ASSERT_TRUE(clitest::FeedThroughFifo(dir.file(f.name), f.bytes, 512, feeders.back())) << row.fault;
    }
    // The feeders are still writing here. Opening a named pipe for writing blocks until a reader
    // opens it, so joining before the run would wait forever.
    const Result r = RunTrelvix(row.args, dir.path());
    // Every feeder is joined before RunRow returns, because destroying a joinable std::thread
    // calls std::terminate.
    for (auto& t : feeders) t.join();
    EXPECT_EQ(r.exitCode, row.exitCode) << row.fault << "\n" << r.err;
    // find("") always succeeds, so an empty errHas is checked as a wholly empty standard error
    // instead.
    if (row.errHas.empty())
        EXPECT_EQ(r.err, "") << row.fault;
    else
        EXPECT_NE(r.err.find(row.errHas), std::string::npos) << row.fault << "\n" << r.err;
    // Rows with no output file, such as the failing bulk rows, are decided by exit status and
    // standard error alone.
    if (!row.outFile.empty()) {
        // The file must exist before its bytes are compared, so a missing file is reported as
        // missing and not as a byte difference.
        ASSERT_TRUE(FileExists(dir.file(row.outFile))) << row.fault;
        EXPECT_EQ(ReadFile(dir.file(row.outFile)), row.outIs) << row.fault;
    }
}

TEST(CliForeignFiles, EachReadsWholeOrFails) {
    const std::vector<Row> rows = {
        {"a byte-order mark before the first OBJ vertex",
         {{"bom.obj", "\xEF\xBB\xBFv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}},
         {"-iobj", "bom.obj", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjText({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}})},
        {"OBJ lines ended by a carriage return alone",
         {{"mac.obj", "v 0 0 0\rv 1 0 0\rv 0 1 0\rv 1 1 0\rf 1 2 3\rf 2 4 3\r"}},
         {"-iobj", "mac.obj", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjText({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{1, 2, 3}, {2, 4, 3}})},
        {"binary STL behind a \"solid\" header, its count left 0",
         {{"count0.stl", [] {
               // A binary STL begins with an 80-byte header followed by a 4-byte triangle count.
               // Here the header itself starts with "solid", so the reader cannot tell ascii from
               // binary by that word alone.
               std::string b = BinaryStl(Strip(4, 0), "solid streamed");
               // Overwrites the count at bytes 80 to 83 with zeros, leaving the 4 triangles behind
               // it. The row expects the read to fail with status -2.
               b.replace(80, 4, std::string(4, '\0'));
               return b;
           }()}},
         {"-is", "count0.stl"},
         254,
         "I/O error on reading \"count0.stl\", status= -2\n"},
        {"a byte-order mark before \"solid\"",
         {{"bom.stl", "\xEF\xBB\xBF" + AsciiStl(Strip(2, 0))}},
         {"-is", "bom.stl", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjOfTriangles(Strip(2, 0))},
        {"ascii and binary STL through named pipes",
         {{"ascii.stl", AsciiStl(Strip(100, 0)), true}, {"binary.stl", BinaryStl(Strip(100, 1)), true}},
         {"-is", "ascii.stl", "-is", "binary.stl", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         [] {
             // The ascii strip comes first and the binary strip second, in argument order. The
             // strips lie at heights 0 and 1 and share no point, so the merged OBJ has 402
             // vertices and 200 faces.
             std::vector<Tri> both = Strip(100, 0), upper = Strip(100, 1);
             both.insert(both.end(), upper.begin(), upper.end());
             return ObjOfTriangles(both);
         }()},
        {"ascii STL lines ended by a carriage return alone",
         {{"mac.stl", ReplaceAll(AsciiStl(Strip(2, 0)), "\n", "\r")}},
         {"-is", "mac.stl", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjOfTriangles(Strip(2, 0))},
        {"ascii STL cut inside its last facet",
         {{"cut.stl", [] {
               const std::string s = AsciiStl(Strip(2, 0));
               // rfind finds the last facet, and find then finds its first "vertex". Cutting there
               // leaves the first facet whole, so the expected output keeps one triangle while
               // status -1 is still reported. The row still expects exit status 0.
               return s.substr(0, s.find("vertex", s.rfind("facet normal")));  // begun, no corner yet
           }()}},
         {"-is", "cut.stl", "-eobj", "out.obj"},
         0,
         "I/O error on reading \"cut.stl\", status= -1\n",
         "out.obj",
         ObjOfTriangles(Strip(1, 0))},
        {"a decimal comma in an ascii STL vertex",
         {{"comma.stl", "solid c\nfacet\nouter loop\nvertex 1,5 0 0\nvertex 2 0 0\nvertex 0 1 0\nendloop\nendfacet\n"}},
         {"-is", "comma.stl"},
         255,
         "I/O error on reading \"comma.stl\", status= -1\n"},
        {"an ascii STL normal of a triangle whose cross product overflows",
         {{"huge.obj", "v 0 0 0\nv 1e160 0 0\nv 0 1e160 0\nf 1 2 3\n"}},
         {"-iobj", "huge.obj", "-esa", "out.stl"},
         0,
         "",
         "out.stl",
         "solid ascii\r\n"
         "  facet normal 0.00000000e+000 0.00000000e+000 1.00000000e+000\r\n"
         "    outer loop\r\n"
         "      vertex 0.00000000e+000 0.00000000e+000 0.00000000e+000\r\n"
         "      vertex 1.00000000e+160 0.00000000e+000 0.00000000e+000\r\n"
         "      vertex 0.00000000e+000 1.00000000e+160 0.00000000e+000\r\n"
         "    endloop\r\n"
         "  endfacet\r\n"
         "endsolid\r\n"},
        {"PLY faces stored as triangle strips, with a repeated corner and a restart",
         {{"strips.ply", "ply\nformat ascii 1.0\nelement vertex 6\nproperty float x\nproperty float y\n"
                         "property float z\nelement tristrips 1\nproperty list int int vertex_indices\nend_header\n"
                         "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 2 0\n1 2 0\n10 0 1 2 1 3 -1 2 3 4 5\n"}},
         {"-iply", "strips.ply", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjText({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}},
                 {{1, 2, 3}, {3, 2, 4}, {3, 4, 5}, {5, 4, 6}})},
        {"a byte-order mark before \"ply\"",
         {{"bom.ply", "\xEF\xBB\xBFply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                      "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                      "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"}},
         {"-iply", "bom.ply", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjText({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{1, 2, 3}})},
        {"a binary PLY header of lines ended by a carriage return alone",
         {{"mac.ply", std::string("ply\rformat binary_little_endian 1.0\relement vertex 3\rproperty uchar x\r"
                                  "property uchar y\rproperty uchar z\relement face 1\r"
                                  "property list uchar uchar vertex_indices\rend_header\r") +
                          std::string("\n\0\0\0\n\0\0\0\0\3\0\1\2", 13)}},  // begins with a line feed byte
         {"-iply", "mac.ply", "-eobj", "out.obj"},
         0,
         "",
         "out.obj",
         ObjText({{10, 0, 0}, {0, 10, 0}, {0, 0, 0}}, {{1, 2, 3}})},
        {"bulk cards written with tabs",
         {{"tab.bdf", "BEGIN BULK\nGRID\t1\t\t0.\t0.\t0.\nGRID\t2\t\t1.\t0.\t0.\nGRID\t3\t\t0.\t1.\t0.\n"
                      "CTRIA3\t1\t1\t1\t2\t3\nENDDATA\n"}},
         {"-ib", "tab.bdf"},
         255,
         "I/O error on reading \"tab.bdf\", status= -1",
         "",
         ""},
        {"a bulk file cut among its grid points",
         {{"cut.bdf", "BEGIN BULK\nGRID           1              0.      0.      0.\n"
                      "GRID           2              1.      0.      0.\nGRID           3              0."}},
         {"-ib", "cut.bdf"},
         255,
         "I/O error on reading \"cut.bdf\", status= -1",
         "",
         ""},
        {"junk after a bulk number",
         {{"junk.bdf", "BEGIN BULK\nGRID           1              0.      0.      0.\n"
                       "GRID           2          1.#INF      0.      0.\nGRID           3              0.      1.      0.\n"
                       "CTRIA3         1       1       1       2       3\nENDDATA\n"}},
         {"-ib", "junk.bdf"},
         255,
         "I/O error on reading \"junk.bdf\", status= -1",
         "",
         ""},
        {"large-field bulk elements, solid elements and INCLUDE",
         {{"solid.bdf", "BEGIN BULK\nINCLUDE 'loads.bdf'\nGRID           1              0.      0.      0.\n"
                        "GRID           2              1.      0.      0.\nGRID           3              0.      1.      0.\n"
                        "GRID           4              2.      0.      0.\nGRID           5              2.      1.      0.\n"
                        "GRID           6              1.      1.      0.\n"
                        "CTRIA3*                1               1               1               2*E1\n"
                        "*E1                    3\n"
                        "CQUAD4*                2               1               2               4*E2\n"
                        "*E2                    5               6\n"
                        "CTETRA         3       1       1       2       3       6\nENDDATA\n"}},
         {"-ib", "solid.bdf", "-eobj", "out.obj"},
         0,
         "ImportFromBulk: path=\"solid.bdf\", left out 1 CTETRA, 1 INCLUDE cards\n",
         "out.obj",
         ObjText({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}}, {{1, 2, 3}, {2, 4, 5}, {2, 5, 6}})},
    };
    // The rows run in order within one test. A failed ASSERT inside RunRow ends only that row, and
    // the loop goes on to the next.
    for (const Row& row : rows) RunRow(row);
}

}  // namespace
