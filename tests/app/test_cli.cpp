// The built program, run as a user runs it: bytes on both streams and the exit status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "StlBytes.h"
#include "platform/JapaneseText.h"

namespace {

using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;

// '#' stands for one decimal digit; every other character for itself.
bool FitsPattern(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

const std::string kStartPattern = "Trelvix started. Date ##/##/##, Time ##:##:##\n";
const std::string kFinishHead = "Trelvix finished. Date ##/##/##, Time ##:##:##, ";
const std::string kFinishTail = " seconds passed.\n\n";

// The elapsed seconds: a number in the stream's default format, in a field of
// at least two characters.
bool IsElapsedField(const std::string& field) {
    if (field.size() < 2) return false;
    std::size_t start = field[0] == ' ' ? 1 : 0;
    if (start == 1 && field.size() != 2) return false;
    const std::string number = field.substr(start);
    if (number.empty() || number.find_first_not_of("0123456789.e+-") != std::string::npos) return false;
    char* end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    return *end == '\0' && v >= 0;
}

bool IsFinishLine(const std::string& s) {
    if (s.size() < kFinishHead.size() + kFinishTail.size()) return false;
    if (!FitsPattern(s.substr(0, kFinishHead.size()), kFinishHead)) return false;
    if (s.compare(s.size() - kFinishTail.size(), kFinishTail.size(), kFinishTail) != 0) return false;
    return IsElapsedField(s.substr(kFinishHead.size(), s.size() - kFinishHead.size() - kFinishTail.size()));
}

// What the program wrote between its start and finish lines; fails the test
// when either line is missing or malformed.
std::string Between(const Result& r) {
    const std::size_t firstEnd = r.out.find('\n');
    const std::size_t finish = r.out.rfind("Trelvix finished.");
    if (firstEnd == std::string::npos || finish == std::string::npos || finish <= firstEnd) {
        ADD_FAILURE() << "no start or finish line in:\n" << r.out;
        return "<missing>";
    }
    EXPECT_TRUE(FitsPattern(r.out.substr(0, firstEnd + 1), kStartPattern)) << r.out;
    EXPECT_TRUE(IsFinishLine(r.out.substr(finish))) << r.out;
    return r.out.substr(firstEnd + 1, finish - firstEnd - 1);
}

std::string L(const char* text) { return std::string(text) + "\n"; }

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Join(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += "[" + a + "] ";
    return s;
}

// The checker the other tests lean on, against hand-written lines.
TEST(Cli, FinishLineChecker) {
    const std::string head = "Trelvix finished. Date 12/16/26, Time 08:57:08, ";
    for (const char* good : {" 0", "0.038164", "1e-05", "12.5"})
        EXPECT_TRUE(IsFinishLine(head + good + kFinishTail)) << good;
    for (const char* bad : {"0", "  0", " 0.5", "x1", "0.5s"})
        EXPECT_FALSE(IsFinishLine(head + bad + kFinishTail)) << bad;
    EXPECT_FALSE(IsFinishLine(head + " 0 seconds passed.\n"));
    EXPECT_FALSE(IsFinishLine("Trelvix finished. Date 12/16/2026, Time 08:57:08,  0" + kFinishTail));
}

TEST(Cli, NoArgumentsWritesStartAndFinishOnly) {
    ScratchDir dir;
    Result r = RunTrelvix({}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Between(r), "");
}

// Each of these does nothing visible: unknown words, near misses, options
// without their file or with too few values.
TEST(Cli, ArgumentsThatDoNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"bogus"},
        {"model.stl"},
        {"-clearx"},
        {"-CLEAR"},
        {"-cle"},
        {"-clear"},
        {"-gc"},
        {"-gc", "-clear", "-gc", "-clear"},
        {"-is"},
        {"-istol"},
        {"-is2"},
        {"-iobj"},
        {"-esa"},
        {"-istol", "part.stl"},
        {"-mSal"},
        {"-mSInx"},
        {"-mDam"},
        {"-mDiv", "1"},
        {"-mMax", "1"},
        {"-mTsr"},
        {"-chkNPnt"},
        {"-ngt", "out.stl", "2", "30"},
        {"-fillhole", "73"},
        {"-fillhole", "73", "2"},
        {"-cleanfill", "73", "0"},
        {"-clean", "0.005", "30", "1", "0"},
        {"-check", "0.005", "30", "0"},
        // Too few values end the walk: the "-mSInx 4" after them is never seen.
        {"-qem", "10", "1", "1", "1", "-mSInx", "4"},
        {"-clean", "0.1", "-mSInx", "4"},
    };
    for (const auto& args : cases) {
        ScratchDir dir;
        Result r = RunTrelvix(args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << Join(args);
        EXPECT_EQ(r.err, "") << Join(args);
        EXPECT_EQ(Between(r), "") << Join(args);
    }
}

TEST(Cli, SaliencyIndexLine) {
    struct Case {
        std::vector<std::string> args;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"-mSInx", "9"}, "9"},
        {{"-mSInx", "0"}, "0"},
        {{"-mSInx", "-2"}, "-2"},
        {{"-mSInxyz", "3"}, "3"},   // only five characters are compared
        {{"-mSIn", "6"}, "6"},
        {{"-mSInx", "abc"}, "0"},   // no number reads as 0
        {{"-mSInx", " 12xyz"}, "12"},
        {{"-mSInx", "2.9"}, "2"},
        {{"-mSInx", "99999999999"}, "2147483647"},  // clamped, not wrapped
        {{"-mSInx", "-99999999999"}, "-2147483648"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Result r = RunTrelvix(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << Join(c.args);
        EXPECT_EQ(r.err, "") << Join(c.args);
        EXPECT_EQ(Between(r), "phiID   : " + c.shown + "\n") << Join(c.args);
    }
}

// Each option takes exactly its own values, so the "-mSInx 1" after them is handled.
TEST(Cli, OptionsConsumeTheirValues) {
    const std::vector<std::vector<std::string>> cases = {
        {"-mSal", "5"},
        {"-mSalience", "5"},
        {"-mDam", "0.5"},
        {"-mRed", "0.4"},
        {"-mCon", "1e-4"},
        {"-mDiv", "2.7", "1e-4"},
        {"-mMax", "2", "40"},
        {"-mTsr", "5"},
        {"-mDiv", "-mSInx", "5"},  // values are taken whatever they look like
        {"-fillhole", "73", "0"},
        {"-fillhole", "73", "2", "patch.stl"},
        {"-cleanfill", "73", "1", "0.01"},
        {"-clean", "0.005", "30", "1", "0", "0"},
        {"-check", "0.005", "30", "0", "0"},
        {"-qem", "50", "1", "0", "1", "1", "30", "1", "0", "0", "10"},
        {"-chkNPnt", "0.01"},
    };
    for (auto args : cases) {
        args.push_back("-mSInx");
        args.push_back("1");
        ScratchDir dir;
        Result r = RunTrelvix(args, dir.path());
        // Nothing was read into B, so the check has nothing to compare: status -1.
        EXPECT_EQ(r.exitCode, args[0] == "-chkNPnt" ? 255 : 0) << Join(args);
        EXPECT_TRUE(EndsWith(Between(r), "phiID   : 1\n")) << Join(args) << "\n" << r.out;
    }
}

// ---------------------------------------------------------------------------
// STL reads and writes through the driver.

const std::string kReadIs = L(jp::kJpEvalReading) + L(jp::kJpReading);

TEST(CliStl, FailedReadIsReportedAndSetsTheExitStatus) {
    ScratchDir dir;
    Result r = RunTrelvix({"-is", "missing.stl", "-mSInx", "1"}, dir.path());
    EXPECT_EQ(r.err, "I/O error on reading \"missing.stl\", status= -1\n");
    EXPECT_EQ(r.exitCode, 255);  // -1 modulo 256
    // The next argument is still handled.
    EXPECT_EQ(Between(r), kReadIs + "phiID   : 1\n");
}

TEST(CliStl, WrongExtensionIsStatusMinus2) {
    ScratchDir dir;
    clitest::WriteFile(dir.file("mesh.txt"), clitest::AsciiStl(clitest::Tetra()));
    Result r = RunTrelvix({"-istol", "mesh.txt", "0.1"}, dir.path());
    EXPECT_EQ(r.err, "I/O error on reading \"mesh.txt\", status= -2\n");
    EXPECT_EQ(r.exitCode, 254);
}

TEST(CliStl, ReadIsAnnouncedThenSummarised) {
    ScratchDir dir;
    const std::string tetra = clitest::Fixture("tetra.stl");
    Result r = RunTrelvix({"-is", tetra}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string mid = Between(r);
    ASSERT_EQ(mid.compare(0, kReadIs.size(), kReadIs), 0) << mid;
    const std::string summary = "ImportFromSTL: path=\"" + tetra + "\", mode= ascii, 4 vertices, 4 polygons";
    EXPECT_EQ(mid.substr(kReadIs.size(), summary.size()), summary) << mid;
}

// The stored status is that of the last option that stores one.
TEST(CliStl, ExitStatusFollowsTheLastStoringOption) {
    const std::string tetra = clitest::Fixture("tetra.stl");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const std::vector<Case> cases = {
        {{"-is", "missing.stl", "-is", tetra}, 0},
        {{"-is", tetra, "-is", "missing.stl"}, 255},
        {{"-is", "missing.stl", "-clear", "-gc", "-mSal", "1"}, 255},  // these keep it
        {{"-is", "missing.stl", "-es", "ok.stl"}, 255},
        {{"-is", tetra, "-esa", "no/such/dir/x.stl", "-es", "ok.stl"}, 255},
        {{"-is", tetra, "-esb", "no/such/dir/x.stl", "-esa", "ok.stl"}, 0},
        {{"-is", tetra, "-es", "no/such/dir/x.stl"}, 0},  // reported, never stored
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Result r = RunTrelvix(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << Join(c.args) << "\n" << r.err;
    }
}

TEST(CliStl, FailedWritesAreReported) {
    ScratchDir dir;
    const std::string tetra = clitest::Fixture("tetra.stl");
    Result r = RunTrelvix({"-is", tetra, "-es", "no/such/x.stl", "-esano/such/y.stl"}, dir.path());
    EXPECT_EQ(r.err,
              "I/O error on writing \"no/such/x.stl\", status= -1\n"
              "I/O error on writing \"no/such/y.stl\", status= -1\n");
    EXPECT_EQ(r.exitCode, 255);
    const std::string mid = Between(r);
    // "-es" marks its phase first; "-esa" does not.
    const std::string esLines = L(jp::kJpEvalWriting) + L(jp::kJpWriting);
    ASSERT_NE(mid.find(esLines), std::string::npos);
    EXPECT_TRUE(EndsWith(mid, esLines + L(jp::kJpWriting))) << mid;
}

// "-es" writes the kind of the last successful STL read, binary before any.
TEST(CliStl, PlainWriteUsesTheRememberedKind) {
    struct Case {
        std::vector<std::string> reads;
        bool ascii;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{"-is", "a.stl"}, true},
        {{"-is", "b.stl"}, false},
        {{"-is", "b.stl", "-is", "a.stl"}, true},
        {{"-is", "a.stl", "-is", "missing.stl"}, true},  // a failed read changes nothing
        {{"-is", "a.stl", "-is", "bad.txt"}, true},
        {{"-istola.stl", "0"}, true},
        {{"-is2", "b.stl", "a.stl"}, true},  // the second file is read last
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        clitest::WriteFile(dir.file("a.stl"), clitest::AsciiStl(clitest::Tetra()));
        clitest::WriteFile(dir.file("b.stl"), clitest::BinaryStl(clitest::Tetra()));
        std::vector<std::string> args = c.reads;
        args.push_back("-es");
        args.push_back("out.stl");
        Result r = RunTrelvix(args, dir.path());
        const std::string bytes = clitest::ReadFile(dir.file("out.stl"));
        if (c.ascii) {
            EXPECT_EQ(bytes.compare(0, 11, "solid ascii"), 0) << Join(args);
        } else {
            const std::size_t faces = c.reads.empty() ? 0 : 4;
            EXPECT_EQ(bytes.size(), 84 + 50 * faces) << Join(args);
            EXPECT_EQ(bytes.compare(0, 10, "STL binary"), 0) << Join(args);
        }
    }
}

TEST(CliStl, FileNameAttachedOrNext) {
    ScratchDir dir;
    clitest::WriteFile(dir.file("a.stl"), clitest::AsciiStl(clitest::Tetra()));
    // A 40-character argument: the whole rest after the option word is the name,
    // although only 31 characters take part in matching.
    const std::string longName = "abcdefghijklmnopqrstuvwxyz_12345.stl";
    ASSERT_EQ(("-esa" + longName).size(), 40u);
    Result r = RunTrelvix({"-isa.stl", "-esa" + longName, "-esb", "next.stl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::string written = clitest::ReadFile(dir.file(longName));
    EXPECT_EQ(written.compare(0, 11, "solid ascii"), 0);
    EXPECT_EQ(clitest::ReadFile(dir.file("next.stl")).size(), 84u + 50u * 4u);
}

TEST(CliStl, PairReadAnnouncesBothFiles) {
    ScratchDir dir;
    clitest::WriteFile(dir.file("a.stl"), clitest::AsciiStl(clitest::Tetra()));
    clitest::WriteFile(dir.file("b.stl"), clitest::BinaryStl(clitest::Tetra()));
    Result both = RunTrelvix({"-is2a.stl", "b.stl"}, dir.path());
    std::string mid = Between(both);
    const std::size_t first = mid.find(L(jp::kJpReading1));
    const std::size_t second = mid.find(L(jp::kJpReading2));
    ASSERT_NE(first, std::string::npos) << mid;
    ASSERT_NE(second, std::string::npos) << mid;
    EXPECT_NE(mid.find("ImportFromSTL: path=\"a.stl\"", first), std::string::npos);
    EXPECT_NE(mid.find("ImportFromSTL: path=\"b.stl\"", second), std::string::npos);

    Result one = RunTrelvix({"-is2", "a.stl"}, dir.path());
    mid = Between(one);
    EXPECT_NE(mid.find(L(jp::kJpReading1)), std::string::npos);
    EXPECT_EQ(mid.find(L(jp::kJpReading2)), std::string::npos);

    // A failed first read does not stop the second, whose success does not hide it.
    Result failFirst = RunTrelvix({"-is2", "missing.stl", "b.stl"}, dir.path());
    EXPECT_EQ(failFirst.err, "I/O error on reading \"missing.stl\", status= -1\n");
    EXPECT_EQ(failFirst.exitCode, 255);
    EXPECT_NE(Between(failFirst).find("ImportFromSTL: path=\"b.stl\""), std::string::npos);
}

TEST(CliStl, ReadThenWriteRoundTrip) {
    ScratchDir dir;
    clitest::WriteFile(dir.file("a.stl"), clitest::BinaryStl(clitest::Tetra()));
    Result r = RunTrelvix({"-is", "a.stl", "-esa", "b.stl", "-clear", "-is", "b.stl", "-esb", "c.stl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // The binary copy after an ascii round trip holds the same four triangles.
    const std::string original = clitest::ReadFile(dir.file("a.stl"));
    const std::string copy = clitest::ReadFile(dir.file("c.stl"));
    ASSERT_EQ(copy.size(), original.size());
    for (std::size_t f = 0; f < 4; ++f) {
        const std::size_t at = 84 + 50 * f + 12;  // corners, past the normal
        EXPECT_EQ(copy.substr(at, 36), original.substr(at, 36)) << "facet " << f;
    }
}

}  // namespace
