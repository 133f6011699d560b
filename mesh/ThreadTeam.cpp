#include "mesh/ThreadTeam.h"

#include <algorithm>
#include <atomic>

#include <omp.h>

#include "platform/Platform.h"

namespace Vornmesh {

namespace {

std::atomic<bool> fullTeams{false};
std::atomic<int> lastFree{0};
std::atomic<double> lastSample{0.0};
// A sample costs a few microseconds; loops big enough to ask take milliseconds.
constexpr double kResampleSeconds = 0.01;

}  // namespace

void SetFullTeamsForTesting(bool on) { fullTeams.store(on); }

int FreeProcessors() {
    const int procs = std::max(1, omp_get_num_procs());
    const double now = platform::WallClockSeconds();
    const int cached = lastFree.load(std::memory_order_relaxed);
    if (cached > 0 && now - lastSample.load(std::memory_order_relaxed) < kResampleSeconds)
        return std::min(cached, procs);
    // The calling thread is one of the runnable ones; sleeping team members
    // are not.
    const int running = platform::RunnableThreadCount();
    const int free = running > 0 ? std::clamp(procs - (running - 1), 1, procs) : procs;
    lastFree.store(free, std::memory_order_relaxed);
    lastSample.store(now, std::memory_order_relaxed);
    return free;
}

int TeamSize(long long work, long long perThread) {
    const int limit = std::max(1, omp_get_max_threads());
    if (limit == 1 || work < 2) return 1;
    if (fullTeams.load(std::memory_order_relaxed)) return limit;
    if (perThread < 1) perThread = 1;
    const long long byWork = work / perThread;
    if (byWork < 2) return 1;
    const long long k = std::min<long long>(std::min<long long>(limit, byWork), FreeProcessors());
    return static_cast<int>(std::max(1LL, k));
}

}  // namespace Vornmesh
