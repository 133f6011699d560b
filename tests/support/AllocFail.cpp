/*
 * Replaces the global operator new and delete so that tests can make allocations fail on demand.
 * Each counted operator new first calls CountOne, which reads an atomic countdown: -1 means
 * disarmed, 0 means throw std::bad_alloc, and any other value is decremented. The nothrow variants
 * turn that throw into nullptr. Memory comes from malloc or aligned_alloc, and every delete
 * variant returns it with free.
 */
#include "AllocFail.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// -1: disarmed; otherwise the number of allocations still allowed.
std::atomic<long> g_remaining{-1};

// Throws when the armed countdown has run out, else counts one allocation.
void CountOne() {
    // On a lost race, compare_exchange_weak reloads left and the loop retries. Once the count
    // reaches 0 it stays there, so every later allocation throws until the countdown is disarmed.
    long left = g_remaining.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) throw std::bad_alloc();
        if (g_remaining.compare_exchange_weak(left, left - 1)) break;
    }
}

void* Allocate(std::size_t size) {
    CountOne();
    // malloc(0) may return null, which would be mistaken for failure.
    if (size == 0) size = 1;
    void* p = std::malloc(size);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

namespace testsupport {
// A negative n makes the very next allocation fail.
void FailAllocationsAfter(long n) { g_remaining.store(n < 0 ? 0 : n); }
void StopFailingAllocations() { g_remaining.store(-1); }
bool AllocationFailureArmed() { return g_remaining.load() >= 0; }
}  // namespace testsupport

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try { return Allocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t al) {
    CountOne();
    const std::size_t a = static_cast<std::size_t>(al);
    // aligned_alloc needs a size that is a multiple of the alignment; for example, 40 bytes at an
    // alignment of 32 rounds up to 64.
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    return p;
}
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
