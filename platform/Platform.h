// The operating-system services the program uses, behind one small interface.
// Nothing else in the code asks the operating system for these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// User-mode CPU time of the calling thread in 100-nanosecond units.
std::uint64_t ThreadUserTime100ns();

// Monotonic wall clock in seconds (for time limits only, never for printed durations).
double WallClockSeconds();

// Number of processors available to the process (at least 1).
int ProcessorCount();

// Threads the kernel is running or has ready to run at this moment, over the
// whole machine and the caller included; -1 when it cannot be told.
int RunnableThreadCount();

// Asks the kernel to back a large, 2 MiB-aligned allocation with huge pages
// (fewer page faults and TLB misses for the mesh's record blocks). Advice only.
void AdviseHugePages(void* p, std::size_t bytes);
constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Sets NAME=VALUE in the process environment; 0 on success.
int SetEnvironmentVariable(const char* name, const char* value);

// Local date as MM/DD/YY and local time as HH:MM:SS.
std::string DateMMDDYY();
std::string TimeHHMMSS();

// Asks for the Japanese locale (which may not exist here) for all categories,
// then pins numbers and byte classification to the C locale, so '.' stays the
// decimal point and files are parsed alike on every host.
void SetJapaneseLocale();

}  // namespace platform
