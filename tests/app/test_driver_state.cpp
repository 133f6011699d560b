// The driver's state across options, checked in-process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "RunProgram.h"
#include "StlBytes.h"
#include "app/Driver.h"
#include "processing/SmoothSettings.h"

namespace {

using trelvix::Driver;
using Vornmesh::SmoothSettings;
using Vornmesh::TheSmoothSettings;

// What one walk left behind: the captured standard output and error, and the value Walk returned.
struct Walked {
    std::string out;
    std::string err;
    bool ended = false;
};

// Runs the walk over args (argv[0] added) with both streams captured.
Walked WalkOver(Driver& d, const std::vector<std::string>& args) {
    // argv[0] holds the program name, so the options start at argv[1] as in a real run.
    std::vector<std::string> all = {"trelvix"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into the strings of all, which is not resized afterwards and lives until
    // Walk returns.
    for (std::string& a : all) argv.push_back(&a[0]);
    // A null entry after the last argument, as a real argv has.
    argv.push_back(nullptr);
    Walked w;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    w.ended = d.Walk(static_cast<int>(all.size()), argv.data());
    w.err = testing::internal::GetCapturedStderr();
    w.out = testing::internal::GetCapturedStdout();
    return w;
}

// TheSmoothSettings() returns one shared object that outlives each driver, so it is reset before
// and after every test. a.stl holds the tetrahedron in ascii and b.stl the same tetrahedron in
// binary.
class DriverState : public testing::Test {
protected:
    void SetUp() override {
        TheSmoothSettings() = SmoothSettings();
        clitest::WriteFile(dir_.file("a.stl"), clitest::AsciiStl(clitest::Tetra()));
        clitest::WriteFile(dir_.file("b.stl"), clitest::BinaryStl(clitest::Tetra()));
        // Begin sets the start values checked in StartValues and runs before any walk.
        driver_.Begin();
    }
    void TearDown() override { TheSmoothSettings() = SmoothSettings(); }

    std::string A() const { return dir_.file("a.stl"); }
    std::string B() const { return dir_.file("b.stl"); }

    clitest::ScratchDir dir_;
    Driver driver_;
};

TEST_F(DriverState, StartValues) {
    EXPECT_EQ(driver_.StlKind(), 2);
    EXPECT_EQ(driver_.PlyMode(), 3);
    EXPECT_EQ(driver_.BulkFormat(), 0);
    EXPECT_EQ(driver_.Status(), 0);
    EXPECT_TRUE(driver_.FileRecords().empty());
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 0);
    EXPECT_EQ(driver_.MeshB().liveFaceCount(), 0);
}

TEST_F(DriverState, PairReadFillsBothMeshes) {
    Walked w = WalkOver(driver_, {"-is2" + A(), B()});
    EXPECT_EQ(w.err, "");
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 4);
    EXPECT_EQ(driver_.MeshA().liveVertexCount(), 4);
    EXPECT_EQ(driver_.MeshB().liveFaceCount(), 4);
    // One file record per successful read, kept in read order.
    ASSERT_EQ(driver_.FileRecords().size(), 2u);
    EXPECT_STREQ(driver_.FileRecords()[0]->Path(), A().c_str());
    EXPECT_STREQ(driver_.FileRecords()[1]->Path(), B().c_str());
    EXPECT_EQ(driver_.StlKind(), 2);  // b.stl, binary, was read last
}

// With only one file after -is2, MeshB stays empty, and the kind is 1 because the ascii a.stl was
// read last.
TEST_F(DriverState, PairReadWithOneFileFillsOnlyA) {
    WalkOver(driver_, {"-is2", A()});
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 4);
    EXPECT_EQ(driver_.MeshB().liveFaceCount(), 0);
    EXPECT_EQ(driver_.StlKind(), 1);
}

TEST_F(DriverState, ReadsAppendAndMergeExactCorners) {
    // Both reads append to MeshA, giving 4 + 4 faces; the two files hold exactly the same corners,
    // so these merge to 4 vertices.
    WalkOver(driver_, {"-is", A(), "-is", B()});
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 8);
    EXPECT_EQ(driver_.MeshA().liveVertexCount(), 4);
    EXPECT_EQ(driver_.FileRecords().size(), 2u);
}

TEST_F(DriverState, ToleranceFollowsTheFileName) {
    // A second tetrahedron lifted by 0.001: merged within 0.01, kept apart with 0.
    // (Lifted along z, the last coordinate of the point order, so no other
    // corner sorts between a corner and its copy.)
    std::vector<clitest::Tri> moved = clitest::Tetra();
    // Raises z of every corner of every triangle by 0.001, which is less than the 0.01 tolerance
    // used below.
    for (auto& t : moved)
        for (auto& c : t) c[2] += 0.001f;
    clitest::WriteFile(dir_.file("moved.stl"), clitest::AsciiStl(moved));

    WalkOver(driver_, {"-istol" + A(), "0.01", "-istol", dir_.file("moved.stl"), "0.01"});
    // Each lifted corner merged with its original, so the 8 faces still share 4 vertices.
    EXPECT_EQ(driver_.MeshA().liveVertexCount(), 4);
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 8);

    // A fresh driver, so its MeshA starts empty; when both files are read with -is, the lifted
    // corners stay apart and give 8 vertices.
    Driver exact;
    exact.Begin();
    WalkOver(exact, {"-is", A(), "-is", dir_.file("moved.stl")});
    EXPECT_EQ(exact.MeshA().liveVertexCount(), 8);
}

// -istol without a tolerance after the file reads nothing, prints nothing and keeps no record.
TEST_F(DriverState, ToleranceMissingReadsNothing) {
    Walked w = WalkOver(driver_, {"-istol", A()});
    EXPECT_EQ(w.out, "");
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 0);
    EXPECT_TRUE(driver_.FileRecords().empty());
}

TEST_F(DriverState, FailedReadKeepsNoRecordAndNoKind) {
    WalkOver(driver_, {"-is", A()});
    // The ascii read sets kind 1, and the failed reads below must leave it alone.
    ASSERT_EQ(driver_.StlKind(), 1);
    Walked w = WalkOver(driver_, {"-is", dir_.file("missing.stl"), "-is", dir_.file("a.txt")});
    // Each failed read prints its own status, and Status keeps the last one, which is -2 here.
    EXPECT_EQ(driver_.Status(), -2);
    EXPECT_EQ(driver_.StlKind(), 1);
    EXPECT_EQ(driver_.FileRecords().size(), 1u);
    EXPECT_EQ(w.err,
              "I/O error on reading \"" + dir_.file("missing.stl") + "\", status= -1\n"
              "I/O error on reading \"" + dir_.file("a.txt") + "\", status= -2\n");
}

TEST_F(DriverState, ClearEmptiesOnlyMeshA) {
    // -is2 fills both meshes and keeps two records, the failed read then sets status -1, and
    // -clear empties MeshA only.
    WalkOver(driver_, {"-is2", A(), B(), "-is", dir_.file("missing.stl"), "-clear"});
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 0);
    EXPECT_EQ(driver_.MeshA().liveVertexCount(), 0);
    EXPECT_EQ(driver_.MeshB().liveFaceCount(), 4);
    // -clear leaves the records, the status and the kind from b.stl as they were.
    EXPECT_EQ(driver_.FileRecords().size(), 2u);
    EXPECT_EQ(driver_.Status(), -1);
    EXPECT_EQ(driver_.StlKind(), 2);
    // The emptied mesh takes a new read from index 1 again.
    WalkOver(driver_, {"-is", A()});
    // Four faces give a table of 5, because the slot at index 0 stays unused.
    EXPECT_EQ(driver_.MeshA().faceTableSize(), 5);
}

TEST_F(DriverState, CollectGarbageCompacts) {
    WalkOver(driver_, {"-is", A()});
    // del_F marks face 2 as deleted, and it stays in the table until -gc runs.
    driver_.MeshA().del_F(2);
    ASSERT_EQ(driver_.MeshA().deletedFaces().size(), 1u);
    WalkOver(driver_, {"-gc"});
    EXPECT_TRUE(driver_.MeshA().deletedFaces().empty());
    EXPECT_EQ(driver_.MeshA().liveFaceCount(), 3);
    // After compaction, 3 live faces plus the unused slot 0 give a table of 4.
    EXPECT_EQ(driver_.MeshA().faceTableSize(), 4);
}

TEST_F(DriverState, SmootherStartValues) {
    const SmoothSettings& s = TheSmoothSettings();
    // The start weight is a computed value, so it is compared as a double; the other fields
    // compare exactly. The next test expects -mSInx 3 to give this same weight.
    EXPECT_DOUBLE_EQ(s.saliencyWeight, 10.396993992537094);
    EXPECT_EQ(s.damping, 0.725);
    EXPECT_EQ(s.reduction, 0.5);
    EXPECT_EQ(s.convergenceLimit, 5e-05);
    EXPECT_EQ(s.edgeLengthMultiplier, 3.0);
    EXPECT_EQ(s.maxIterations, 30);
    EXPECT_EQ(s.tensorPasses, 3);
}

TEST_F(DriverState, SmootherOptionsSetTheirValues) {
    const double pi = 3.141592653589793;
    struct Case {
        std::vector<std::string> args;
        SmoothSettings expected;
    };
    // Builds default settings and applies one change, so each expected value differs from the
    // defaults only where the option acts.
    auto with = [](auto change) {
        SmoothSettings s;
        change(s);
        return s;
    };
    // -mSalXYZ is expected to act as -mSal. -mSInx maps index 0 to 1/tan²(44°)−1 and index 6 to
    // 1/tan²(1°)−1; index 3 gives the start weight, and 7 or -1 leave an earlier -mSal value.
    // -mDiv sets the multiplier and the convergence limit, -mMax sets the multiplier and the
    // iteration count, and -mTsr 1e3 is expected to give 1 pass.
    const std::vector<Case> cases = {
        {{"-mSalXYZ", "5"}, with([](SmoothSettings& s) { s.saliencyWeight = 5; })},
        {{"-mSInx", "0"},
         with([&](SmoothSettings& s) { s.saliencyWeight = 1 / std::pow(std::tan(44 * pi / 180), 2) - 1; })},
        {{"-mSInx", "6"},
         with([&](SmoothSettings& s) { s.saliencyWeight = 1 / std::pow(std::tan(1 * pi / 180), 2) - 1; })},
        {{"-mSInx", "3"}, SmoothSettings()},
        {{"-mSal", "5", "-mSInx", "7"}, with([](SmoothSettings& s) { s.saliencyWeight = 5; })},
        {{"-mSal", "5", "-mSInx", "-1"}, with([](SmoothSettings& s) { s.saliencyWeight = 5; })},
        {{"-mDam", "0.5"}, with([](SmoothSettings& s) { s.damping = 0.5; })},
        {{"-mRed", "0.25"}, with([](SmoothSettings& s) { s.reduction = 0.25; })},
        {{"-mCon", "1e-6"}, with([](SmoothSettings& s) { s.convergenceLimit = 1e-6; })},
        {{"-mDiv", "2.7", "1e-4"}, with([](SmoothSettings& s) {
             s.edgeLengthMultiplier = 2.7;
             s.convergenceLimit = 0.0001;
         })},
        {{"-mMax", "2.7", "40"}, with([](SmoothSettings& s) {
             // 2.7 is expected as 2 here: -mMax takes its multiplier as a whole number, while
             // -mDiv keeps 2.7.
             s.edgeLengthMultiplier = 2;
             s.maxIterations = 40;
         })},
        {{"-mTsr", "5"}, with([](SmoothSettings& s) { s.tensorPasses = 5; })},
        {{"-mTsr", "1e3"}, with([](SmoothSettings& s) { s.tensorPasses = 1; })},
        {{"-mDiv", "7"}, SmoothSettings()},  // too few values: nothing changes
    };
    for (const Case& c : cases) {
        // Each case starts from the defaults, since the settings are shared and would otherwise
        // carry over from the previous case.
        TheSmoothSettings() = SmoothSettings();
        Driver d;
        d.Begin();
        WalkOver(d, c.args);
        const SmoothSettings& s = TheSmoothSettings();
        const SmoothSettings& e = c.expected;
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // A relative tolerance, because the -mSInx weights come from tan and pow; all other fields
        // must match exactly.
        EXPECT_NEAR(s.saliencyWeight, e.saliencyWeight, 1e-12 * std::fabs(e.saliencyWeight)) << what;
        EXPECT_EQ(s.damping, e.damping) << what;
        EXPECT_EQ(s.reduction, e.reduction) << what;
        EXPECT_EQ(s.convergenceLimit, e.convergenceLimit) << what;
        EXPECT_EQ(s.edgeLengthMultiplier, e.edgeLengthMultiplier) << what;
        EXPECT_EQ(s.maxIterations, e.maxIterations) << what;
        EXPECT_EQ(s.tensorPasses, e.tensorPasses) << what;
    }
}

// Values that would reverse or grow the smoother's steps are refused with a
// line on standard error; the previous value stays, and a second value still
// counts.
TEST_F(DriverState, SmootherOptionsRefuseReversingValues) {
    // field is a pointer to member, so one loop can check whichever setting each case targets;
    // kept is the value that setting must still hold.
    struct Case {
        std::vector<std::string> args;
        const char* line;
        double SmoothSettings::*field;
        double kept;
    };
    // nan fails the greater-than-0 test and inf fails the not-above-1 test. -mMax 0.9 is refused
    // as if it were 0, in line with its whole-number reading. A refused later option keeps the
    // value from an accepted earlier one: -mMax 4 12 then -mMax -1 13 keeps 4. Each message quotes
    // the value as typed.
    const std::vector<Case> cases = {
        {{"-mRed", "0"}, "-mRed 0 refused: the reduction must be greater than 0; it stays 0.5\n",
         &SmoothSettings::reduction, 0.5},
        {{"-mRed", "-0.5"}, "-mRed -0.5 refused: the reduction must be greater than 0; it stays 0.5\n",
         &SmoothSettings::reduction, 0.5},
        {{"-mRed", "nan"}, "-mRed nan refused: the reduction must be greater than 0; it stays 0.5\n",
         &SmoothSettings::reduction, 0.5},
        {{"-mDam", "-0.1"}, "-mDam -0.1 refused: the damping must not be negative; it stays 0.725\n",
         &SmoothSettings::damping, 0.725},
        {{"-mDiv", "0", "1e-4"},
         "-mDiv 0 refused: the edge-length multiplier must be greater than 0; it stays 3\n",
         &SmoothSettings::edgeLengthMultiplier, 3.0},
        {{"-mDiv", "-2", "1e-4"},
         "-mDiv -2 refused: the edge-length multiplier must be greater than 0; it stays 3\n",
         &SmoothSettings::edgeLengthMultiplier, 3.0},
        {{"-mMax", "0.9", "12"},
         "-mMax 0.9 refused: the edge-length multiplier must be greater than 0; it stays 3\n",
         &SmoothSettings::edgeLengthMultiplier, 3.0},
        {{"-mMax", "4", "12", "-mMax", "-1", "13"},
         "-mMax -1 refused: the edge-length multiplier must be greater than 0; it stays 4\n",
         &SmoothSettings::edgeLengthMultiplier, 4.0},
        {{"-mRed", "2"}, "-mRed 2 refused: the reduction must not be above 1; it stays 0.5\n",
         &SmoothSettings::reduction, 0.5},
        {{"-mRed", "0.25", "-mRed", "1.2"}, "-mRed 1.2 refused: the reduction must not be above 1; it stays 0.25\n",
         &SmoothSettings::reduction, 0.25},
        {{"-mRed", "inf"}, "-mRed inf refused: the reduction must not be above 1; it stays 0.5\n",
         &SmoothSettings::reduction, 0.5},
        {{"-mDam", "3"}, "-mDam 3 refused: the damping must not be above 1; it stays 0.725\n",
         &SmoothSettings::damping, 0.725},
        {{"-mDam", "1.3"}, "-mDam 1.3 refused: the damping must not be above 1; it stays 0.725\n",
         &SmoothSettings::damping, 0.725},
        {{"-mDam", "0"}, "", &SmoothSettings::damping, 0.0},  // no damping at all is allowed
        {{"-mDam", "1"}, "", &SmoothSettings::damping, 1.0},  // and steps that never shrink
        {{"-mRed", "1"}, "", &SmoothSettings::reduction, 1.0},
    };
    for (const Case& c : cases) {
        TheSmoothSettings() = SmoothSettings();
        Driver d;
        d.Begin();
        const Walked w = WalkOver(d, c.args);
        std::string what;
        for (const std::string& a : c.args) what += a + " ";
        // An accepted value must print nothing on standard error, so line is empty for the last
        // three cases.
        EXPECT_EQ(w.err, c.line) << what;
        EXPECT_EQ(TheSmoothSettings().*c.field, c.kept) << what;
        // The second value is taken even when the first is refused: 1e-4 becomes the limit for
        // -mDiv, and the last argument (12 or 13) becomes the iteration count for -mMax.
        if (c.args[0] == "-mDiv") {
            EXPECT_EQ(TheSmoothSettings().convergenceLimit, 1e-4) << what;
        }
        if (c.args[0] == "-mMax") {
            EXPECT_EQ(TheSmoothSettings().maxIterations, std::stoi(c.args.back())) << what;
        }
    }
}

// Raises n from 0 until the whole read succeeds, and checks that every earlier failure shows up as
// a status and a message.
TEST_F(DriverState, OutOfMemoryNeverCrashesTheWalk) {
    // Fail every allocation from the n-th on, for each n until a read gets through.
    for (long n = 0; n < 2000; ++n) {
        Driver d;
        d.Begin();
        std::vector<std::string> args = {"trelvix", "-is", A()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // Capturing starts before the failure scope, since starting it may itself allocate.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            // The failure is limited to this block, so reading the captured streams below can
            // allocate again.
            testsupport::ScopedAllocFailure fail(n);
            d.Walk(static_cast<int>(args.size()), argv.data());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        // Standard output is not checked, but it must still be taken to end its capture before the
        // next round.
        testing::internal::GetCapturedStdout();
        // Status 0 marks the first n at which the read got through, and the test ends there.
        if (d.Status() == 0) {
            EXPECT_EQ(err, "") << "n=" << n;
            EXPECT_EQ(d.MeshA().liveFaceCount(), 4);
            EXPECT_EQ(d.FileRecords().size(), 1u);
            return;
        }
        // The failure is visible: a status and a line on standard error, no kept record.
        EXPECT_FALSE(err.empty()) << "n=" << n;
        EXPECT_TRUE(d.FileRecords().empty()) << "n=" << n;
    }
    // Reached only if no n below 2000 let the read succeed.
    ADD_FAILURE() << "the read never got through";
}

}  // namespace
