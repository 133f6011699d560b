/*
 * Tests the platform layer against the C library and the standard library as independent
 * references. It covers the formatted date and time, per-thread CPU time, the wall clock, the
 * processor and runnable-thread counts, setting environment variables, and locale effects on
 * number formatting. Readings taken just before and after each call bound what the call may
 * return. Several tests allow for scheduling and clock granularity with slack values or retries,
 * so they stay stable on a loaded machine.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Burns CPU on the calling thread for about `seconds` of wall time.
void Spin(double seconds) {
    // The clock is read after every 1000 additions, so the spin ends soon after the deadline; the
    // volatile sink keeps the loop from being optimised away.
    const double until = platform::WallClockSeconds() + seconds;
    volatile double sink = 0;
    while (platform::WallClockSeconds() < until)
        for (int i = 0; i < 1000; ++i) sink = sink + i * 0.5;
}

// '#' stands for one decimal digit; every other character for itself.
bool FitsPattern(const std::string& text, const std::string& pattern) {
    // An early length check keeps the index loop inside both strings.
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool ok = pattern[i] == '#' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
        if (!ok) return false;
    }
    return true;
}

// The count is in 100 ns units: 2,000,000 units divided by 1e7 gives 0.2 s.
double ThreadSeconds() { return static_cast<double>(platform::ThreadUserTime100ns()) / 1e7; }

std::tm Now() {
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    return tmv;
}

TEST(PlatformClock, DateIsMonthDayYearOfToday) {
    // Retry across a midnight turn between the two readings.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::tm before = Now();
        std::string date = platform::DateMMDDYY();
        std::tm after = Now();
        // If the day changed between the two readings, the date could belong to either day, so the
        // test tries again.
        if (before.tm_mday != after.tm_mday) continue;
        ASSERT_TRUE(FitsPattern(date, "##/##/##")) << date;
        EXPECT_EQ(std::stoi(date.substr(0, 2)), before.tm_mon + 1);
        EXPECT_EQ(std::stoi(date.substr(3, 2)), before.tm_mday);
        // tm_year counts from 1900, so 124 gives 24, matching the two-digit year.
        EXPECT_EQ(std::stoi(date.substr(6, 2)), before.tm_year % 100);
        return;
    }
    FAIL() << "the date kept changing";
}

TEST(PlatformClock, TimeIsHoursMinutesSecondsOfNow) {
    std::tm before = Now();
    std::string time = platform::TimeHHMMSS();
    std::tm after = Now();
    ASSERT_TRUE(FitsPattern(time, "##:##:##")) << time;
    const int h = std::stoi(time.substr(0, 2)), m = std::stoi(time.substr(3, 2)), s = std::stoi(time.substr(6, 2));
    EXPECT_LE(h, 23);
    EXPECT_LE(m, 59);
    // 60 is allowed for a leap second.
    EXPECT_LE(s, 60);
    const int got = h * 3600 + m * 60 + s;
    const int lo = before.tm_hour * 3600 + before.tm_min * 60 + before.tm_sec;
    const int hi = after.tm_hour * 3600 + after.tm_min * 60 + after.tm_sec;
    // If midnight passed between the readings, hi is below lo and the range check is skipped.
    if (lo <= hi) {
        EXPECT_GE(got, lo);
        EXPECT_LE(got, hi);
    }
}

TEST(PlatformClock, ThreadTimeGrowsWithOwnWork) {
    // Spin until the thread has used 0.2 s of its own time: on a loaded
    // machine that takes longer on the wall clock, never less.
    const double w0 = platform::WallClockSeconds();
    const double t0 = ThreadSeconds();
    double used = 0.0;
    volatile double sink = 0;
    // The 60 s cap ends the loop even if thread time never advances; the assertion below then
    // fails instead of hanging.
    while (used < 0.2 && platform::WallClockSeconds() - w0 < 60.0) {
        for (int i = 0; i < 100000; ++i) sink = sink + i * 0.5;
        used = ThreadSeconds() - t0;
    }
    const double wall = platform::WallClockSeconds() - w0;
    EXPECT_GE(used, 0.2) << "no thread time counted in " << wall << " s of spinning";
    // 0.02 s of slack covers the coarser granularity of the thread-time counter.
    EXPECT_LE(used, wall + 0.02) << "one thread used more time than passed";
}

TEST(PlatformClock, ThreadTimeIgnoresOtherThreadsWork) {
    const double t0 = ThreadSeconds();
    std::thread worker([] { Spin(0.4); });
    worker.join();
    const double used = ThreadSeconds() - t0;
    // While joining, the caller is blocked, so nearly all 0.4 s of work belongs to the worker.
    EXPECT_LT(used, 0.05) << "another thread's work was counted";
}

TEST(PlatformClock, WallClockIsMonotonicAndCountsSleep) {
    const double a = platform::WallClockSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const double b = platform::WallClockSeconds();
    EXPECT_GE(b - a, 0.1);
    EXPECT_LT(b - a, 5.0);
    // Sleeping is not CPU time.
    const double t0 = ThreadSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_LT(ThreadSeconds() - t0, 0.05);
}

TEST(PlatformSystem, ProcessorCountIsPositive) {
    const int n = platform::ProcessorCount();
    EXPECT_GE(n, 1);
    const unsigned hw = std::thread::hardware_concurrency();
    // hardware_concurrency returns 0 when the count is unknown, and only a known count is
    // compared.
    if (hw != 0) {
        EXPECT_EQ(n, static_cast<int>(hw));
    }
}

TEST(PlatformSystem, RunnableThreadsCountTheCallerAndSpinningThreads) {
    EXPECT_GE(platform::RunnableThreadCount(), 1);
    // Threads kept busy are runnable: the count sees at least them and the caller.
    std::atomic<bool> stop{false};
    std::vector<std::thread> spinners;
    for (int k = 0; k < 3; ++k)
        spinners.emplace_back([&stop] {
            while (!stop.load()) {
            }
        });
    // The pause gives the spinners time to start running before sampling.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int most = 0;
    // The maximum over 20 samples tolerates a single reading that misses a thread.
    for (int k = 0; k < 20; ++k) most = std::max(most, platform::RunnableThreadCount());
    stop = true;
    for (auto& t : spinners) t.join();
    // Three spinners plus the calling thread make 4.
    EXPECT_GE(most, 4);
}

TEST(PlatformSystem, EnvironmentSetterSetsAndOverwrites) {
    ASSERT_EQ(platform::SetEnvironmentVariable("TRELVIX_TEST_VAR", "8"), 0);
    ASSERT_NE(std::getenv("TRELVIX_TEST_VAR"), nullptr);
    EXPECT_STREQ(std::getenv("TRELVIX_TEST_VAR"), "8");
    ASSERT_EQ(platform::SetEnvironmentVariable("TRELVIX_TEST_VAR", "16"), 0);
    EXPECT_STREQ(std::getenv("TRELVIX_TEST_VAR"), "16");
    // Removing the variable leaves the environment as it was for later tests.
    unsetenv("TRELVIX_TEST_VAR");
}

TEST(PlatformSystem, EnvironmentSetterRefusesBadNames) {
    EXPECT_NE(platform::SetEnvironmentVariable("", "1"), 0);
    EXPECT_NE(platform::SetEnvironmentVariable("A=B", "1"), 0);
    // The rejected "A=B" must not have defined "A" as a side effect.
    EXPECT_EQ(std::getenv("A"), nullptr);
}

TEST(PlatformLocale, NumbersKeepTheDecimalPoint) {
    platform::SetJapaneseLocale();
    // After the Japanese locale is set, printf, strtod, atof and iostreams must all still use '.'
    // as the decimal point.
    EXPECT_STREQ(std::localeconv()->decimal_point, ".");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f %g", 1.5, 0.25);
    EXPECT_STREQ(buf, "1.500 0.25");
    EXPECT_EQ(std::strtod("2.5", nullptr), 2.5);
    EXPECT_EQ(std::atof("1e-4"), 1e-4);
    std::ostringstream os;
    os << 3.25 << ' ' << 1234567.0;
    // The default stream precision of six significant digits turns 1234567 into 1.23457e+06.
    EXPECT_EQ(os.str(), "3.25 1.23457e+06");
    // Restoring the C locale keeps the change from leaking into later tests.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
