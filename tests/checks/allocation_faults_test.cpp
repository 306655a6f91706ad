#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <gtest/gtest.h>

#include "qxplat/checks.h"

using qx::faults::ScopedAllocationFailure;
using qx::faults::When;

namespace {

// Whether one operator new on this thread succeeds. Allocates nothing else, so that the test
// itself does not move the count; the volatile keeps the pair from being optimised away.
bool new_succeeds() {
    static int* volatile kept;
    try {
        kept = new int(1);
        delete kept;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMallocFails = false; // a sanitizer owns malloc: only operator new is failed
#else
constexpr bool kMallocFails = true;
#endif

} // namespace

TEST(AllocationFaults, ByCount) {
    struct Case {
        When when;
        unsigned n;
        bool expected[4];
    };
    const Case cases[] = {
        {When::Always, 1, {false, false, false, false}},
        {When::Nth, 2, {true, false, true, true}},
        {When::FromNth, 3, {true, true, false, false}},
    };
    for (const auto& c : cases) {
        bool got[4];
        unsigned failed;
        {
            ScopedAllocationFailure f(c.when, c.n);
            for (bool& g : got)
                g = new_succeeds();
            failed = f.failed();
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(got[i], c.expected[i]) << "n=" << c.n << " allocation " << i + 1;
        EXPECT_EQ(failed, static_cast<unsigned>(std::count(got, got + 4, false)));
        EXPECT_TRUE(new_succeeds()) << "the scope's end stops the failures";
    }
}

TEST(AllocationFaults, NothrowNewAndMallocGiveNull) {
    void* from_nothrow;
    void* from_malloc;
    {
        ScopedAllocationFailure f;
        from_nothrow = ::operator new(16, std::nothrow);
        from_malloc = std::malloc(16);
    }
    EXPECT_EQ(from_nothrow, nullptr);
    if (kMallocFails) {
        EXPECT_EQ(from_malloc, nullptr);
    }
    std::free(from_malloc);
}

// An inner scope fails on its own terms; leaving it gives the outer one back with its count, as
// if the inner allocations had not happened.
TEST(AllocationFaults, ScopesNest) {
    bool got[4];
    {
        ScopedAllocationFailure outer(When::Nth, 2);
        got[0] = new_succeeds();
        {
            ScopedAllocationFailure inner;
            got[1] = new_succeeds();
        }
        got[2] = new_succeeds();
        got[3] = new_succeeds();
    }
    EXPECT_TRUE(got[0]);
    EXPECT_FALSE(got[1]);
    EXPECT_FALSE(got[2]) << "the outer scope's second allocation";
    EXPECT_TRUE(got[3]);
}

// Only the arming thread fails, even while another thread allocates at the same time.
TEST(AllocationFaults, OtherThreadsAllocate) {
    std::atomic<int> stage{0};
    bool worker_got = true;
    std::thread worker([&] {
        ScopedAllocationFailure f;
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        worker_got = new_succeeds();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    bool main_got = new_succeeds();
    stage = 2;
    worker.join();
    EXPECT_TRUE(main_got);
    EXPECT_FALSE(worker_got);
}

// The test main relies on clear() to end whatever a failed test left armed.
TEST(AllocationFaults, ClearStopsThem) {
    qx::faults::fail_allocations(When::Always);
    qx::faults::clear();
    EXPECT_TRUE(new_succeeds());
    EXPECT_FALSE(qx::faults::allocation_fault().armed);
}
