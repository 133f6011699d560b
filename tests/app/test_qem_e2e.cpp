// "-qem" through the real executable and through the driver in-process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "RunProgram.h"
#include "StlBytes.h"
#include "app/Driver.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "platform/JapaneseText.h"

namespace {

using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;

const std::string kBunny = std::string(TRELVIX_CORPUS_DIR) + "/stanford-bunny.stl";

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

std::uint32_t StlFacetCount(const std::string& path) {
    const std::string bytes = clitest::ReadFile(path);
    std::uint32_t n = 0;
    if (bytes.size() >= 84) std::memcpy(&n, bytes.data() + 80, 4);
    return n;
}

}  // namespace

TEST(QemCli, BunnyLosesNinetyPercentOfItsFaces) {
    if (!clitest::FileExists(kBunny)) GTEST_SKIP() << "no corpus at " << kBunny;
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", kBunny, "-qem", "90", "1000", "0", "0", "0", "0", "0", "0", "0", "0", "-esb",
                                 dir.file("light.stl")},
                                dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::uint32_t faces = StlFacetCount(dir.file("light.stl"));
    EXPECT_LE(faces, 69451u - 62505u);
    EXPECT_GT(faces, 6000u);
    // The driver's progress lines frame the set-up.
    const std::size_t p20 = r.out.find(jp::kJpQemProgress20), p80 = r.out.find(jp::kJpQemProgress80);
    const std::size_t init = r.out.find("Enter QEMdecimate::init"), dec = r.out.find("Enter QEMdecimate::decimate");
    ASSERT_NE(p20, std::string::npos);
    EXPECT_LT(r.out.find("Enter QEMdecimate::removeMicroTriangle percentage=90\n"), p20);
    EXPECT_LT(p20, init);
    EXPECT_LT(init, p80);
    EXPECT_LT(p80, dec);
}

TEST(QemCli, TheTenValuesReachInitAndDecimateInOrder) {
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", clitest::Fixture("tetra.stl"), "-qem", "10", "2", "3", "4", "5", "6", "0.5",
                                 "8", "9", "99999999999"},
                                dir.path());
    EXPECT_TRUE(Has(r.out, "Enter QEMdecimate::init, boundary_weight=2, prm[1]=3, prm[2]=4, prm[3]=5, prm[4]=6\n\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Enter QEMdecimate::decimate target percentage=10 target num=0 accuracy=0.5 exact=8 "
                           "chkFlat=9 timeLimit=99999999999\n"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "removeMicroTriangle"));  // accuracy is not 0
}

TEST(QemCli, MicroEdgePassRunsOnlyWithoutAccuracy) {
    struct Case {
        const char* accuracy;
        bool micro;
    } cases[] = {{"0", true}, {"1", false}, {"0.0", true}, {"-1", false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const Result r = RunTrelvix(
            {"-is", clitest::Fixture("tetra.stl"), "-qem", "50", "1000", "0", "0", "0", "0", c.accuracy, "0", "0", "0"},
            dir.path());
        EXPECT_EQ(Has(r.out, "Enter QEMdecimate::removeMicroTriangle percentage=50\n"), c.micro) << c.accuracy;
    }
}

TEST(QemCli, StatusOfTheDecimationIsTheExitStatus) {
    if (!clitest::FileExists(kBunny)) GTEST_SKIP() << "no corpus at " << kBunny;
    ScratchDir dir;
    // Nothing of the bunny can move within 1e-12 of where it was: every candidate is refused.
    const Result r = RunTrelvix(
        {"-is", kBunny, "-qem", "50", "1000", "0", "0", "0", "0", "1e-12", "0", "0", "0", "-esb", dir.file("o.stl")},
        dir.path());
    EXPECT_EQ(r.exitCode, 0);  // the write's status came last
    const Result s =
        RunTrelvix({"-is", kBunny, "-qem", "50", "1000", "0", "0", "0", "0", "1e-12", "0", "0", "0"}, dir.path());
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_TRUE(Has(s.out, jp::kJpQemShortOfEnd));
}

TEST(QemCli, TooFewValuesDoNothing) {
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", clitest::Fixture("tetra.stl"), "-qem", "10", "2", "3"}, dir.path());
    EXPECT_FALSE(Has(r.out, "QEMdecimate"));
    EXPECT_EQ(r.exitCode, 0);
}

// A set-up that runs out of memory is the option's status, and nothing is decimated.
TEST(QemDriver, FailedInitIsStoredAndSkipsDecimate) {
    int seen = 0;
    for (long n = 0; n < 400 && seen < 5; n += 3) {
        trelvix::Driver d;
        d.Begin();
        Vornmesh::PolySoup& a = d.MeshA();
        // A small closed mesh of our own: the test needs no corpus.
        testsupport::MakeTorus(a, 48, 24, 20.0, 6.0);
        testing::internal::CaptureStdout();
        std::vector<std::string> args = {"trelvix", "-qem", "50", "1000", "1", "1", "2", "0", "1e-3", "0", "0", "0"};
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(n);
            d.Walk(static_cast<int>(args.size()), argv.data());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        if (!Has(err, "QEMdecimate::init ERROR ")) continue;
        ++seen;
        EXPECT_EQ(d.Status(), -10);
        EXPECT_FALSE(Has(out, "Enter QEMdecimate::decimate"));
    }
    EXPECT_GT(seen, 0);
}
