#include "platform/per_thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sha256.hpp"
#include "storage/raw_deflate.hpp"

namespace tw::platform {
namespace {

// Records what each destroyed object held.
std::mutex g_lock;
std::vector<int> g_destroyed;

template <int Tag>
struct Tagged {
    int* value = new int(Tag);
    ~Tagged() {
        std::lock_guard lock(g_lock);
        g_destroyed.push_back(*value);
        delete value;
    }
};

// Two per-thread objects in one thread, the case the compiler's
// thread_local destructors got wrong: each is destroyed once, as itself,
// when its thread ends, and threads never share one.
TEST(PerThread, EachThreadsObjectsAreDestroyedAsThemselvesWhenItEnds) {
    static PerThread<Tagged<1>> first;
    static PerThread<Tagged<2>> second;
    g_destroyed.clear();
    std::vector<int*> seen;
    std::mutex seen_lock;
    for (int round = 0; round < 3; ++round) {
        std::thread worker([&] {
            int* a = first.get().value;
            int* b = second.get().value;
            EXPECT_EQ(first.get().value, a) << "one object per thread";
            std::lock_guard lock(seen_lock);
            seen.push_back(a);
            seen.push_back(b);
        });
        worker.join();
    }
    std::lock_guard lock(g_lock);
    std::vector<int> sorted = g_destroyed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int>{1, 1, 1, 2, 2, 2}));
}

// The hash and compression helpers keep their state per thread: many
// threads using both end cleanly.
TEST(PerThread, HashingAndCompressingThreadsEndCleanly) {
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            EXPECT_FALSE(raw_deflate(std::string(1000, 'x')).empty());
            EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
            ++done;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(done.load(), 8);
}

}  // namespace
}  // namespace tw::platform
