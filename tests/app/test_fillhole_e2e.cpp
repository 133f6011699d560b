// "-fillhole" and "-cleanfill" through the real executable, on the bunny and
// on small meshes written by the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "StlBytes.h"

namespace {

using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using Corner = std::array<float, 3>;
using Tri = std::array<Corner, 3>;

// Tests that need this file skip themselves when it is absent.
const std::string kBunny = std::string(TRELVIX_CORPUS_DIR) + "/stanford-bunny.stl";

// The triangles of a binary STL file, each turned so that its smallest corner
// comes first (the orientation is kept). Empty when the file is not binary STL.
std::vector<Tri> ReadBinaryStl(const std::string& path) {
    // A binary STL is an 80-byte header, a 4-byte triangle count and 50 bytes per triangle: a
    // 12-byte normal, three corners of three floats each, and 2 more bytes.
    const std::string bytes = clitest::ReadFile(path);
    std::vector<Tri> tris;
    if (bytes.size() < 84) return tris;
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + 80, 4);
    // The size must match the count exactly; for example, 2 triangles need 184 bytes. Anything
    // else, such as ascii text, gives an empty result. 50ull keeps the product from overflowing 32
    // bits.
    if (bytes.size() != 84 + 50ull * count) return tris;
    for (std::uint32_t k = 0; k < count; ++k) {
        // The 12 skips the normal, which is never compared.
        const char* rec = bytes.data() + 84 + 50ull * k + 12;
        Tri t;
        for (int c = 0; c < 3; ++c) std::memcpy(t[c].data(), rec + 12 * c, 12);
        // Rotating the corners, rather than sorting them, keeps their cyclic order and so the
        // orientation, while two copies of one triangle now compare equal whatever corner they
        // started from.
        const int first = static_cast<int>(std::min_element(t.begin(), t.end()) - t.begin());
        std::rotate(t.begin(), t.begin() + first, t.end());
        tris.push_back(t);
    }
    return tris;
}

// Closed and consistently oriented: every directed edge once, and its reverse once.
bool ClosedAndConsistent(const std::vector<Tri>& tris) {
    // Edges are keyed on exact float corners, so corners that differ in any bit count as different
    // points.
    std::map<std::pair<Corner, Corner>, int> directed;
    for (const Tri& t : tris)
        for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    for (const auto& e : directed) {
        if (e.second != 1) return false;
        auto back = directed.find({e.first.second, e.first.first});
        if (back == directed.end() || back->second != 1) return false;
    }
    // An empty list has no edges that could fail the checks, so it is rejected here.
    return !tris.empty();
}

// a minus b, as multisets.
std::vector<Tri> Minus(std::vector<Tri> a, std::vector<Tri> b) {
    // set_difference needs sorted input and removes one copy from a for each copy in b, so a
    // triangle present twice in a and once in b stays once.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<Tri> out;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

void Box(const std::vector<Tri>& tris, Corner& lo, Corner& hi) {
    // Starts from the first corner, so the list must not be empty; at throws otherwise.
    lo = hi = tris.at(0)[0];
    for (const Tri& t : tris)
        for (const Corner& c : t)
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], c[i]);
                hi[i] = std::max(hi[i], c[i]);
            }
}

// A unit cube of 12 triangles, facing outward, without the faces listed.
std::vector<clitest::Tri> CubeWithout(std::vector<int> skip) {
    const float p[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    // Twelve triangles, two per side, each wound to face out: 0-1 at z=0, 2-3 at z=1, 4-5 at y=0,
    // 6-7 at x=1, 8-9 at y=1 and 10-11 at x=0.
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<clitest::Tri> tris;
    for (int k = 0; k < 12; ++k) {
        if (std::find(skip.begin(), skip.end(), k) != skip.end()) continue;
        clitest::Tri t;
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i < 3; ++i) t[c][i] = p[f[k][c]][i];
        tris.push_back(t);
    }
    return tris;
}

TEST(CliFillHole, BunnyComesOutClosedAndThePatchHoldsExactlyTheNewFaces) {
    if (!clitest::FileExists(kBunny)) GTEST_SKIP() << "no corpus at " << kBunny;
    ScratchDir dir;
    // Flags 2 makes the next argument, patch.stl, the file that receives the new faces; -esb then
    // writes the whole filled mesh.
    const Result r = RunTrelvix({"-is", kBunny, "-fillhole", "73", "2", "patch.stl", "-esb", "out.stl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("exit HoleFiller. take "), std::string::npos);
    EXPECT_NE(r.out.find(" seconds to fill 5 hole(s).\n"), std::string::npos);

    const std::vector<Tri> bunny = ReadBinaryStl(kBunny);
    const std::vector<Tri> out = ReadBinaryStl(dir.file("out.stl"));
    const std::vector<Tri> patch = ReadBinaryStl(dir.file("patch.stl"));
    ASSERT_FALSE(bunny.empty());
    ASSERT_FALSE(patch.empty());
    // The input must be open for the fill to mean anything, and the output must be closed.
    EXPECT_FALSE(ClosedAndConsistent(bunny));
    EXPECT_TRUE(ClosedAndConsistent(out));
    EXPECT_EQ(out.size(), bunny.size() + patch.size());
    // Every face of out that is not a bunny face must be a patch face, and every patch face must
    // appear, with repeats counted.
    std::vector<Tri> added = Minus(out, bunny);
    std::vector<Tri> sortedPatch = patch;
    std::sort(sortedPatch.begin(), sortedPatch.end());
    EXPECT_EQ(added, sortedPatch);

    Corner lo, hi, plo, phi;
    Box(bunny, lo, hi);
    Box(out, plo, phi);
    // The fill must add no point outside the bunny's bounding box.
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(plo[i], lo[i]);
        EXPECT_LE(phi[i], hi[i]);
    }
}

TEST(CliFillHole, PatchIsWrittenInTheRememberedKind) {
    ScratchDir dir;
    // An ascii cube with two faces missing: the patch follows it in ascii.
    std::string ascii = "solid t\n";
    for (const clitest::Tri& t : CubeWithout({2, 7})) {
        ascii += " facet normal 0 0 0\n  outer loop\n";
        for (const auto& c : t)
            ascii += "   vertex " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
        ascii += "  endloop\n endfacet\n";
    }
    ascii += "endsolid t\n";
    clitest::WriteFile(dir.file("in.stl"), ascii);
    const Result r = RunTrelvix({"-is", "in.stl", "-fillhole", "0", "2", "patch.stl", "-esb", "out.stl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string patch = clitest::ReadFile(dir.file("patch.stl"));
    // The ascii input makes the patch ascii: the file starts with solid, and its facets are
    // counted by endfacet.
    EXPECT_EQ(patch.rfind("solid", 0), 0u);
    std::size_t facets = 0;
    for (std::size_t at = patch.find("endfacet"); at != std::string::npos; at = patch.find("endfacet", at + 1)) ++facets;
    EXPECT_EQ(facets, 2u);
    EXPECT_TRUE(ClosedAndConsistent(ReadBinaryStl(dir.file("out.stl"))));
}

// fills means the fill's exit line is expected on standard output; writesOut means out.stl is
// expected to exist.
struct ArgCase {
    const char* name;
    std::vector<std::string> args;  // after "-is in.stl"
    bool fills;
    bool writesOut;
};

TEST(CliFillHole, ArgumentsConsumedByTheFlags) {
    // Removing face 4 leaves one triangular hole. With bit 1 set, the word after the flags is
    // taken as the patch file, so -esb becomes a file name and out.stl is never written. A missing
    // argument stops the walk before any fill, yet the exit code stays 0.
    const std::vector<ArgCase> cases = {
        {"flags 0 takes two arguments", {"-fillhole", "0", "0", "-esb", "out.stl"}, true, true},
        {"flags 1 means open", {"-fillhole", "0", "1", "-esb", "out.stl"}, true, true},
        {"bit 1 takes the file", {"-fillhole", "0", "2", "-esb", "out.stl"}, true, false},
        {"missing file ends the walk", {"-fillhole", "0", "2"}, false, false},
        {"missing flags ends the walk", {"-fillhole", "0"}, false, false},
        {"cleanfill takes three", {"-cleanfill", "0", "0", "0.001", "-esb", "out.stl"}, true, true},
        {"cleanfill short ends the walk", {"-cleanfill", "0", "0"}, false, false},
    };
    for (const ArgCase& c : cases) {
        ScratchDir dir;
        clitest::WriteFile(dir.file("in.stl"), clitest::BinaryStl(CubeWithout({4})));
        std::vector<std::string> args = {"-is", "in.stl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = RunTrelvix(args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out.find("exit HoleFiller.") != std::string::npos, c.fills) << c.name;
        EXPECT_EQ(clitest::FileExists(dir.file("out.stl")), c.writesOut) << c.name;
        if (c.writesOut) {
            // The open mesh keeps its one border; the solid one is closed.
            const bool open = c.args[2] == "1";
            EXPECT_EQ(ClosedAndConsistent(ReadBinaryStl(dir.file("out.stl"))), !open) << c.name;
        }
        if (std::string(c.name) == "bit 1 takes the file") {
            // The patch landed in a file literally named -esb and holds the single triangle of the
            // hole.
            const std::vector<Tri> patch = ReadBinaryStl(dir.file("-esb"));
            EXPECT_EQ(patch.size(), 1u) << c.name;
        }
    }
}

TEST(CliFillHole, UnwritablePatchBecomesTheStatusWithoutAWriteErrorLine) {
    ScratchDir dir;
    clitest::WriteFile(dir.file("in.stl"), clitest::BinaryStl(CubeWithout({4})));
    // The patch path lies in a directory that does not exist.
    const Result r = RunTrelvix({"-is", "in.stl", "-fillhole", "0", "2", "no/such/dir/patch.stl"}, dir.path());
    // The status -1 becomes the process exit code, which reads as 255 in its low eight bits.
    EXPECT_EQ(r.exitCode, 255);  // -1
    EXPECT_EQ(r.err.find("I/O error on writing"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("HoleFiller status="), std::string::npos) << r.err;
}

TEST(CliCleanFill, BunnyComesOutClosedWithinItsBox) {
    if (!clitest::FileExists(kBunny)) GTEST_SKIP() << "no corpus at " << kBunny;
    ScratchDir dir;
    // Flags 0 shows up as solid= true in the printed entry line, with 201 and 0.005 echoed as
    // remsh and tolD.
    const Result r = RunTrelvix({"-is", kBunny, "-cleanfill", "201", "0", "0.005", "-esb", "out.stl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("enter CleanHoleFiller. solid= true, remsh= 201, tolD= 0.005\n"), std::string::npos);
    EXPECT_NE(r.out.find("exit CleanHoleFiller. take "), std::string::npos);
    EXPECT_EQ(r.err.find("CleanHoleFiller status="), std::string::npos) << r.err;
    const std::vector<Tri> bunny = ReadBinaryStl(kBunny);
    const std::vector<Tri> out = ReadBinaryStl(dir.file("out.stl"));
    EXPECT_TRUE(ClosedAndConsistent(out));
    Corner lo, hi, plo, phi;
    Box(bunny, lo, hi);
    Box(out, plo, phi);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(plo[i], lo[i]);
        EXPECT_LE(phi[i], hi[i]);
    }
}

}  // namespace
