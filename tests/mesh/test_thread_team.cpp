// The size rule of the parallel loops: small loops never get a team, large
// ones never more than the runtime allows or the machine has free.
#include "mesh/ThreadTeam.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using Vornmesh::FreeProcessors;
using Vornmesh::SetFullTeamsForTesting;
using Vornmesh::TeamSize;

// The rule as the program runs it; the test binaries switch it off by default.
class SizeRule : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = omp_get_max_threads();
        SetFullTeamsForTesting(false);
    }
    void TearDown() override {
        SetFullTeamsForTesting(true);
        omp_set_num_threads(saved_);
    }
    int saved_ = 1;
};

TEST_F(SizeRule, SmallWorkRunsOnTheCallingThread) {
    omp_set_num_threads(8);
    struct Case {
        long long work, perThread;
    } cases[] = {{0, 100}, {1, 1}, {199, 100}, {-5, 100}, {4095, 2048}};
    for (const Case& c : cases) {
        EXPECT_EQ(TeamSize(c.work, c.perThread), 1) << c.work << " / " << c.perThread;
    }
}

TEST_F(SizeRule, LargeWorkStaysWithinLimitWorkAndFreeProcessors) {
    for (int limit : {1, 2, 3, 8}) {
        omp_set_num_threads(limit);
        const int k = TeamSize(1LL << 40, 1000);
        EXPECT_GE(k, 1);
        EXPECT_LE(k, limit);
        EXPECT_LE(k, FreeProcessors());
        // Three members' worth of work never gets a fourth member.
        EXPECT_LE(TeamSize(3000, 1000), 3);
    }
}

TEST_F(SizeRule, FreeProcessorsStayInRange) {
    const int free = FreeProcessors();
    EXPECT_GE(free, 1);
    EXPECT_LE(free, omp_get_num_procs());
}

TEST_F(SizeRule, BusyMachineGivesNoTeam) {
    // As many busy threads as processors: nothing is free, whatever else runs.
    omp_set_num_threads(omp_get_num_procs());
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int k = 0; k < omp_get_num_procs(); ++k)
        spinners.emplace_back([&stop] {
            while (!stop.load()) {
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the sampling interval
    const int free = FreeProcessors();
    const int team = TeamSize(1LL << 40, 1);
    stop = true;
    for (auto& t : spinners) t.join();
    EXPECT_EQ(free, 1);
    EXPECT_EQ(team, 1);
}

TEST(FullTeams, TestsGetTheWholeTeamForAnyLoopOfTwoUnits) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(5);
    EXPECT_EQ(TeamSize(2, 1000000), 5);
    EXPECT_EQ(TeamSize(1, 1000000), 1);
    omp_set_num_threads(saved);
}

}  // namespace
