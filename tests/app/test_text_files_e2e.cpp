// Text files as other tools and editors write them: with or without a UTF-8
// byte-order mark and with any kind of line end, a file reads exactly as its
// plain form does, so writing it back gives the same bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RunProgram.h"

namespace {

using clitest::FileExists;
using clitest::ReadFile;
using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using clitest::WriteFile;

// The text with every line end made `end`.
std::string WithLineEnds(const std::string& text, const std::string& end) {
    // Takes CR LF as one line end and a lone CR or LF as one each, writing `end` for every one:
    // "a\r\nb\rc\n" with "\n" becomes "a\nb\nc\n".
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += end;
        } else if (text[i] == '\n') {
            out += end;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(CliTextFiles, ByteOrderMarkAndLineEndsReadAsThePlainFile) {
    const std::string spot = std::string(TRELVIX_CORPUS_DIR) + "/spot.obj";
    // Without the corpus file the test is skipped rather than failed.
    if (!FileExists(spot)) GTEST_SKIP() << "no corpus at " << spot;
    const struct {
        const char* read;
        const char* write;
        const char* name;
    } formats[] = {
        {"-iobj", "-eobj", "ref.obj"},
        {"-ioff", "-eoff", "ref.off"},
        {"-ib", "-eb", "ref.nas"},
        {"-is", "-esa", "ref.stl"},
        {"-iply", "-eplya", "ref.ply"},
    };
    ScratchDir dir;
    // One run reads spot.obj once and writes all five reference files, one write option and name
    // per format.
    std::vector<std::string> make = {"-iobj", spot};
    for (const auto& f : formats) {
        make.push_back(f.write);
        make.push_back(f.name);
    }
    ASSERT_EQ(RunTrelvix(make, dir.path()).exitCode, 0);
    for (const auto& f : formats) {
        const std::string ref = ReadFile(dir.file(f.name));
        ASSERT_FALSE(ref.empty()) << f.name;
        // Drops the "ref." prefix: "ref.obj" gives "obj".
        const std::string ext = std::string(f.name).substr(4);
        // The expected bytes are those of the unchanged reference read and written again, so every
        // variant must produce exactly them.
        const Result plain = RunTrelvix({f.read, f.name, f.write, "plain." + ext}, dir.path());
        ASSERT_EQ(plain.exitCode, 0) << f.name << plain.err;
        const std::string expected = ReadFile(dir.file("plain." + ext));
        // Three line ends, with and without the UTF-8 mark, give six variants per format, thirty
        // runs in all.
        for (const char* end : {"\n", "\r\n", "\r"}) {
            for (const bool bom : {false, true}) {
                const std::string variant = (bom ? "\xEF\xBB\xBF" : "") + WithLineEnds(ref, end);
                WriteFile(dir.file("variant." + ext), variant);
                const Result r = RunTrelvix({f.read, "variant." + ext, f.write, "out." + ext}, dir.path());
                // end[1] is non-zero only for "\r\n", which tells CR LF from a lone CR.
                const std::string what = std::string(f.name) + (bom ? " with a mark" : "") + " ends " +
                                         (end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR");
                EXPECT_EQ(r.exitCode, 0) << what << r.err;
                EXPECT_EQ(r.err, "") << what;
                EXPECT_TRUE(ReadFile(dir.file("out." + ext)) == expected) << what;
            }
        }
    }
}

}  // namespace
