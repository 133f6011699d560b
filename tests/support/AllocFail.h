// Allocation-failure injection for the test binaries.
//
// Every test executable links AllocFail.cpp, which replaces the global
// operator new. FailAllocationsAfter(n) lets n more allocations succeed and
// makes every later one throw std::bad_alloc until StopFailingAllocations().
#pragma once

namespace testsupport {

void FailAllocationsAfter(long n);
void StopFailingAllocations();
bool AllocationFailureArmed();

// Arms the failure for its lifetime.
class ScopedAllocFailure {
public:
    explicit ScopedAllocFailure(long n) { FailAllocationsAfter(n); }
    ~ScopedAllocFailure() { StopFailingAllocations(); }
    ScopedAllocFailure(const ScopedAllocFailure&) = delete;
    ScopedAllocFailure& operator=(const ScopedAllocFailure&) = delete;
};

}  // namespace testsupport
