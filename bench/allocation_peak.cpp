/*
 * Replaces the global operator new and delete so that every C++ allocation is counted by the size
 * the allocator reports for the block. Two shared atomics keep the bytes held now and the highest
 * total reached. Constructing an AllocationPeak resets that highest total to what is held now, and
 * bytes() reports how far it has risen since.
 */
#include "allocation_peak.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "support/allocated_size.hpp"

namespace {

std::atomic<std::size_t> g_held{0};
std::atomic<std::size_t> g_peak{0};

void* counted_allocation(std::size_t size) {
    // A zero-size request still gets a distinct non-null block, because malloc is asked for one
    // byte.
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    // fetch_add returns the total before the add, so the size is added again to get the new total;
    // the reported block size includes padding.
    const std::size_t held = g_held.fetch_add(tw::allocated_size(p), std::memory_order_relaxed) +
                             tw::allocated_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so a larger peak set by another thread is never lowered.
    while (held > peak && !g_peak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
    return p;
}

void counted_release(void* p) noexcept {
    if (p == nullptr) return;
    g_held.fetch_sub(tw::allocated_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

namespace tw {

AllocationPeak::AllocationPeak() : baseline_(g_held.load(std::memory_order_relaxed)) {
    // Earlier peaks stop counting from here.
    g_peak.store(baseline_, std::memory_order_relaxed);
}

std::size_t AllocationPeak::bytes() const {
    // If a later AllocationPeak reset the peak below this baseline, min makes the result zero
    // instead of wrapping.
    return g_peak.load(std::memory_order_relaxed) - std::min(baseline_, g_peak.load(std::memory_order_relaxed));
}

}  // namespace tw
