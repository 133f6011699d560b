// Ascii STL facets as other programs write them: a facet that is no triangle
// is left out and counted, and keywords count wherever they stand.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"

namespace {

using clitest::FileExists;
using clitest::ReadFile;
using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using clitest::WriteFile;

// Two triangles as a file writes them, one keyword a line.
const std::string kFacetA =
    "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n"
    "    endloop\n  endfacet\n";
const std::string kFacetB =
    "  facet normal 0 0 1\n    outer loop\n      vertex 1 0 0\n      vertex 1 1 0\n      vertex 0 1 0\n"
    "    endloop\n  endfacet\n";

std::string Solid(const std::string& facets) { return "solid two\n" + facets + "endsolid two\n"; }

// The file's line ends, but those before a "facet" line, become blanks.
std::string OneFacetALine(const std::string& text) {
    std::string s;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const bool keep = text[at] == '\n' && text.compare(at + 1, 7, "  facet") != 0 && text.compare(at + 1, 8, "endsolid") != 0;
        s += keep ? ' ' : text[at];
    }
    return s;
}

std::string OneLine(std::string text) {
    for (char& c : text) c = c == '\n' ? ' ' : c;
    return text;
}

// The ascii writer's text of the triangles above (B's normal, a cross
// product, has -0 for y).
const std::string kWrittenA =
    "  facet normal 0.00000000e+000 0.00000000e+000 1.00000000e+000\r\n    outer loop\r\n"
    "      vertex 0.00000000e+000 0.00000000e+000 0.00000000e+000\r\n"
    "      vertex 1.00000000e+000 0.00000000e+000 0.00000000e+000\r\n"
    "      vertex 0.00000000e+000 1.00000000e+000 0.00000000e+000\r\n    endloop\r\n  endfacet\r\n";
const std::string kWrittenB =
    "  facet normal 0.00000000e+000 -0.00000000e+000 1.00000000e+000\r\n    outer loop\r\n"
    "      vertex 1.00000000e+000 0.00000000e+000 0.00000000e+000\r\n"
    "      vertex 1.00000000e+000 1.00000000e+000 0.00000000e+000\r\n"
    "      vertex 0.00000000e+000 1.00000000e+000 0.00000000e+000\r\n    endloop\r\n  endfacet\r\n";

std::string Written(const std::string& facets) { return "solid ascii\r\n" + facets + "endsolid\r\n"; }

struct Row {
    const char* fault;
    std::string bytes;  // in.stl
    bool fifo;          // handed over through a named pipe
    std::vector<std::string> args;
    int exitCode;
    std::string outHas;  // the summary line up to its time (empty: no summary)
    std::string errIs;   // standard error, exactly
    std::string written;  // out.stl, exactly
};

void RunRow(const Row& row) {
    std::signal(SIGPIPE, SIG_IGN);
    ScratchDir dir;
    const std::string in = dir.file("in.stl");
    std::thread feeder;
    if (row.fifo)
        ASSERT_TRUE(clitest::FeedThroughFifo(in, row.bytes, 64, feeder)) << row.fault;
    else
        WriteFile(in, row.bytes);
    const Result r = RunTrelvix(row.args, dir.path());
    if (feeder.joinable()) feeder.join();
    EXPECT_EQ(r.exitCode, row.exitCode) << row.fault << "\n" << r.err;
    EXPECT_EQ(r.err, row.errIs) << row.fault;
    if (row.outHas.empty())
        EXPECT_EQ(r.out.find("ImportFromSTL"), std::string::npos) << row.fault << "\n" << r.out;
    else
        EXPECT_NE(r.out.find(row.outHas), std::string::npos) << row.fault << "\n" << r.out;
    ASSERT_TRUE(FileExists(dir.file("out.stl"))) << row.fault;
    EXPECT_EQ(ReadFile(dir.file("out.stl")), row.written) << row.fault;
}

TEST(CliStlFacets, EachFacetReadOrCounted) {
    const std::string both = "ImportFromSTL: path=\"in.stl\", mode= ascii, 4 vertices, 2 polygons, elapsed_time= ";
    const std::string oneNG =
        "ImportFromSTL: path=\"in.stl\", mode= ascii, 4 vertices, 1 polygons, 1 NG(0-area)polygons, elapsed_time= ";
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    // "-es" writes the kind read last: ascii after each of these reads.
    const std::vector<std::string> readAndWrite = {"-is", "in.stl", "-es", "out.stl"};
    const std::vector<Row> rows = {
        {"a facet with four vertex lines",
         Solid(replace(kFacetA, "    endloop", "      vertex 5 5 5\n    endloop") + kFacetB), false, readAndWrite, 0,
         oneNG, "", Written(kWrittenB)},
        {"a facet with a second outer loop",
         Solid(replace(kFacetA, "  endfacet", "    outer loop\n    endloop\n  endfacet") + kFacetB), false,
         readAndWrite, 0, oneNG, "", Written(kWrittenB)},
        {"a facet followed by the next facet before its endfacet",
         Solid(replace(kFacetA, "    endloop\n  endfacet\n", "") + kFacetB), false, readAndWrite, 0, oneNG, "",
         Written(kWrittenB)},
        {"one facet a line", OneFacetALine(Solid(kFacetA + kFacetB)), false, readAndWrite, 0, both, "",
         Written(kWrittenA + kWrittenB)},
        {"every word on one line", OneLine(Solid(kFacetA + kFacetB)), false, readAndWrite, 0, both, "",
         Written(kWrittenA + kWrittenB)},
        {"every word on one line, through a named pipe", OneLine(Solid(kFacetA + kFacetB)), true, readAndWrite, 0,
         both, "", Written(kWrittenA + kWrittenB)},
        {"one line cut inside its last facet",
         OneLine(Solid(kFacetA + kFacetB)).substr(0, OneLine(Solid(kFacetA + kFacetB)).rfind("vertex")), false,
         {"-is", "in.stl", "-esa", "out.stl"}, 0, "", "I/O error on reading \"in.stl\", status= -1\n",
         Written(kWrittenA)},
        {"one line with a decimal comma", OneLine(Solid(kFacetA + replace(kFacetB, "vertex 1 1 0", "vertex 1,5 1 0"))),
         false, {"-is", "in.stl", "-esa", "out.stl", "-is", "in.stl"}, 255, "",
         "I/O error on reading \"in.stl\", status= -1\nI/O error on reading \"in.stl\", status= -1\n",
         Written(kWrittenA)},
    };
    for (const Row& row : rows) RunRow(row);
}

// Four sound facets, a tetrahedron, one keyword a line: the bundled file's
// facets without its "solid" and "endsolid" lines.
std::string TetraFacets() {
    const std::string text = ReadFile(clitest::Fixture("tetra.stl"));
    const std::size_t from = text.find('\n') + 1;
    return text.substr(from, text.rfind("endsolid") - from);
}

// The ascii writer's text of a facet and of the tetrahedron (its normals are
// the faces' unit normals by hand).
std::string WrittenFacet(const std::string& normal, const std::vector<std::string>& corners) {
    std::string s = "  facet normal " + normal + "\r\n    outer loop\r\n";
    for (const std::string& c : corners) s += "      vertex " + c + "\r\n";
    return s + "    endloop\r\n  endfacet\r\n";
}

const std::string kZero = "0.00000000e+000", kOne = "1.00000000e+000";
const std::string kO = kZero + " " + kZero + " " + kZero, kX = kOne + " " + kZero + " " + kZero,
                  kY = kZero + " " + kOne + " " + kZero, kZ = kZero + " " + kZero + " " + kOne;
const std::string kWrittenTetra = Written(
    WrittenFacet(kZero + " " + kZero + " -" + kOne, {kO, kY, kX}) +
    WrittenFacet(kZero + " -" + kOne + " " + kZero, {kO, kX, kZ}) +
    WrittenFacet("-" + kOne + " " + kZero + " " + kZero, {kO, kZ, kY}) +
    WrittenFacet("5.77350269e-001 5.77350269e-001 5.77350269e-001", {kX, kY, kZ}));

// The words after "solid" and "endsolid" on their line are the solid's name,
// whatever they are; only "facet normal" (after "solid") and "solid" (after
// "endsolid") end it on the line.
TEST(CliStlFacets, SolidNamesAreNoFacets) {
    const std::string tetra = "ImportFromSTL: path=\"in.stl\", mode= ascii, 4 vertices, 4 polygons, elapsed_time= ";
    const std::vector<std::string> readAndWrite = {"-is", "in.stl", "-es", "out.stl"};
    auto named = [](const std::string& solid, const std::string& facets, const std::string& endsolid) {
        return solid + "\n" + facets + endsolid + "\n";
    };
    const std::string kTetra = TetraFacets();
    ASSERT_EQ(kTetra.substr(0, 22), "  facet normal 0 0 -1\n");
    // The tetrahedron's first two facets, then its last two.
    const std::size_t half = kTetra.find("  facet normal -1");
    const std::string first = kTetra.substr(0, half), second = kTetra.substr(half);
    const std::vector<Row> rows = {
        {"a name of two words, the first a keyword", named("solid Facet Model", kTetra, "endsolid Facet Model"), false,
         readAndWrite, 0, tetra, "", kWrittenTetra},
        {"a keyword in capitals as the name", named("solid FACET", kTetra, "endsolid FACET"), false, readAndWrite, 0,
         tetra, "", kWrittenTetra},
        {"vertex as the first word of the name", named("solid Vertex Colors", kTetra, "endsolid Vertex Colors"),
         false, readAndWrite, 0, tetra, "", kWrittenTetra},
        {"vertex and three numbers in the name", named("solid part vertex 1 2 3", kTetra, "endsolid part"), false,
         readAndWrite, 0, tetra, "", kWrittenTetra},
        {"endfacet as the name", named("solid endfacet", kTetra, "endsolid endfacet"), false, readAndWrite, 0, tetra,
         "", kWrittenTetra},
        {"facet as the name, endsolid without one", named("solid facet", kTetra, "endsolid"), false, readAndWrite, 0,
         tetra, "", kWrittenTetra},
        {"every keyword in the names",
         named("solid outer loop vertex 1 2 3 endloop endfacet endsolid solid facet", kTetra,
               "endsolid facet normal outer loop vertex 1 2 3 endloop endfacet endsolid"),
         false, readAndWrite, 0, tetra, "", kWrittenTetra},
        // "solid facet normal" is a facet without a name: the facet it begins
        // meets the next "facet" before its end and is counted.
        {"solid facet normal", named("solid facet normal", kTetra, "endsolid"), false, readAndWrite, 0,
         "ImportFromSTL: path=\"in.stl\", mode= ascii, 4 vertices, 4 polygons, 1 NG(0-area)polygons, elapsed_time= ",
         "", kWrittenTetra},
        {"endsolid and the next solid on one line",
         named("solid Facet Model", first, "endsolid Facet Model solid Vertex Colors") + second +
             "endsolid Vertex Colors\n",
         false, readAndWrite, 0, tetra, "", kWrittenTetra},
        {"one facet a line, the first on the solid's line",
         OneFacetALine(named("solid Facet Model", kTetra, "endsolid Facet Model")), false, readAndWrite, 0, tetra,
         "", kWrittenTetra},
        {"every word on one line", OneLine(named("solid Facet Model", kTetra, "endsolid Facet Model")), false,
         readAndWrite, 0, tetra, "", kWrittenTetra},
        {"every word on one line, through a named pipe",
         OneLine(named("solid Vertex Colors", kTetra, "endsolid Vertex Colors")), true, readAndWrite, 0, tetra, "",
         kWrittenTetra},
    };
    for (const Row& row : rows) RunRow(row);
}

// A coordinate is read whole, however long its word: its value and the
// status are those of the same word in a small file, never those of its
// start where the read buffer (1 MB) ends.
TEST(CliStlFacets, LongCoordinateWordsAreReadWhole) {
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    // A word of 600,004 bytes that begins 550,000 bytes before the end of
    // the first 1 MB read: more than half the buffer when it meets its end.
    const std::string commaWord = "0." + std::string(600000, '0') + ",5";
    const std::string facetB = replace(kFacetB, "vertex 0 1 0", "vertex 0 1 " + commaWord);
    const std::size_t before = Solid(kFacetA).find("endsolid") + facetB.find(commaWord);
    const std::string commaFile = Solid(kFacetA + std::string((std::size_t{1} << 20) - 550000 - before, ' ') + facetB);
    ASSERT_EQ(commaFile.find(commaWord), (std::size_t{1} << 20) - 550000);
    // Read from its start, (0, 1, 0) would merge with a corner and drop the facet.
    const std::string zerosWord = std::string(std::size_t{2} << 20, '0') + "1.5";
    const std::string zerosFile = Solid(kFacetA + replace(kFacetB, "vertex 1 1 0", "vertex " + zerosWord + " 1 0"));
    const std::string x15 = "1.50000000e+000 " + kOne + " " + kZero;
    const std::vector<Row> rows = {
        {"a decimal comma after 600,000 zeros", commaFile, false, {"-is", "in.stl", "-esa", "out.stl"}, 0, "",
         "I/O error on reading \"in.stl\", status= -1\n", Written(kWrittenA)},
        {"1.5 after 2 MB of zeros", zerosFile, false, {"-is", "in.stl", "-es", "out.stl"}, 0,
         "ImportFromSTL: path=\"in.stl\", mode= ascii, 4 vertices, 2 polygons, elapsed_time= ", "",
         Written(kWrittenA + WrittenFacet(kZero + " -" + kZero + " " + kOne, {kX, x15, kY}))},
        {"1.5 after 2 MB of zeros, through a named pipe", zerosFile, true, {"-is", "in.stl", "-es", "out.stl"}, 0,
         "ImportFromSTL: path=\"in.stl\", mode= ascii, 4 vertices, 2 polygons, elapsed_time= ", "",
         Written(kWrittenA + WrittenFacet(kZero + " -" + kZero + " " + kOne, {kX, x15, kY}))},
    };
    for (const Row& row : rows) RunRow(row);
}

}  // namespace
