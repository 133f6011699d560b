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

}  // namespace
