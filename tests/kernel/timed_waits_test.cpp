// Cutting timed waits short: what a waiter sees, which waits are left alone, and the count.
#include <chrono>

#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "qxplat/timed_waits.h"

using qx::test::auto_event;
using qx::test::Handle;
using qx::test::manual_event;
using qx::test::start_thread;

namespace {

constexpr DWORD kLong = 60000; // a timeout no passing test waits out

// Wakes until a timed wait was in progress to be woken.
void wake_one_in_progress() {
    while (qx::kernel::wake_timed_waits() == 0)
        Sleep(1);
}

TEST(TimedWaits, AWaitInProgressReturnsAsIfItsTimeoutHadElapsed) {
    struct Case {
        const char* name;
        DWORD count;
        BOOL all;
        bool second_set; // for "all": one object signalled is not enough
    };
    const Case cases[] = {
        {"single", 1, FALSE, false},
        {"any of two", 2, FALSE, false},
        {"all of two, one set", 2, TRUE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Handle a = auto_event(), b = manual_event(c.second_set);
        HANDLE objects[] = {a.get(), b.get()};
        const std::uint64_t before = qx::kernel::timed_waits_cut_short();
        Handle waiter = start_thread([&] {
            return c.count == 1 ? WaitForSingleObject(a.get(), kLong)
                                : WaitForMultipleObjects(c.count, objects, c.all, kLong);
        });
        ASSERT_TRUE(waiter);
        wake_one_in_progress();
        ASSERT_EQ(WaitForSingleObject(waiter.get(), kLong / 2), WAIT_OBJECT_0)
            << "the wait sat out its timeout";
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(waiter.get(), &code));
        EXPECT_EQ(code, WAIT_TIMEOUT);
        EXPECT_EQ(qx::kernel::timed_waits_cut_short(), before + 1);
        // Nothing was consumed: the set event still is, and the automatic one, set now, lets
        // exactly one wait through.
        EXPECT_EQ(WaitForSingleObject(b.get(), 0), c.second_set ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        ASSERT_TRUE(SetEvent(a.get()));
        EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT);
    }
}

TEST(TimedWaits, InfiniteWaitsAndLaterWaitsAreLeftAlone) {
    Handle e = manual_event();
    Handle forever = start_thread([&] { return WaitForSingleObject(e.get(), INFINITE); });
    ASSERT_TRUE(forever);
    const std::uint64_t before = qx::kernel::timed_waits_cut_short();
    for (int i = 0; i < 20; ++i) {
        qx::kernel::wake_timed_waits();
        Sleep(1);
    }
    EXPECT_EQ(WaitForSingleObject(forever.get(), 0), WAIT_TIMEOUT) << "an INFINITE wait ended";

    // A wait that begins after the call waits its whole timeout.
    qx::kernel::wake_timed_waits();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e.get(), 30), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
    EXPECT_EQ(qx::kernel::timed_waits_cut_short(), before);

    ASSERT_TRUE(SetEvent(e.get()));
    ASSERT_EQ(WaitForSingleObject(forever.get(), kLong), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(forever.get(), &code));
    EXPECT_EQ(code, WAIT_OBJECT_0);
}

TEST(TimedWaits, EveryWaiterInProgressIsWokenAndCounted) {
    constexpr int kWaiters = 3;
    Handle e = manual_event();
    const std::uint64_t before = qx::kernel::timed_waits_cut_short();
    Handle waiters[kWaiters];
    for (auto& w : waiters) {
        w = start_thread([&] { return WaitForSingleObject(e.get(), kLong); });
        ASSERT_TRUE(w);
    }
    while (qx::kernel::timed_waits_cut_short() < before + kWaiters) {
        qx::kernel::wake_timed_waits();
        Sleep(1);
    }
    for (auto& w : waiters) {
        ASSERT_EQ(WaitForSingleObject(w.get(), kLong / 2), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeThread(w.get(), &code));
        EXPECT_EQ(code, WAIT_TIMEOUT);
    }
    EXPECT_EQ(qx::kernel::timed_waits_cut_short(), before + kWaiters);
}

} // namespace
