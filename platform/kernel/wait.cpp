// Waits on events and threads, and Sleep.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <time.h>

#include "handle.h"
#include "qxplat/checks.h"
#include "qxplat/timed_waits.h"
#include "qxplat/trace.h"

using namespace qx::kernel;

namespace {

// Both under the state lock: timed waits in progress, and how many times they were cut short.
unsigned timed_waiters = 0;
std::uint64_t wake_generation = 0;
std::atomic<std::uint64_t> cut_short{0};

// Counts a timed wait as in progress for its scope, with the state lock held throughout.
class TimedWait {
  public:
    explicit TimedWait(bool timed) : timed_(timed), generation_(wake_generation) {
        if (timed_)
            ++timed_waiters;
    }
    ~TimedWait() {
        if (timed_)
            --timed_waiters;
    }
    TimedWait(const TimedWait&) = delete;
    TimedWait& operator=(const TimedWait&) = delete;
    bool woken() const { return timed_ && wake_generation != generation_; }

  private:
    bool timed_;
    std::uint64_t generation_;
};

// Holds a reference on every waited object, so a handle closed during the wait can't free it.
struct Waited {
    Object* objects[MAXIMUM_WAIT_OBJECTS] = {};
    DWORD count = 0;
    ~Waited() {
        for (DWORD i = 0; i < count; ++i)
            objects[i]->release();
    }
};

DWORD wait_for(const Waited& w, bool all, DWORD milliseconds) {
    const std::uint64_t deadline = deadline_after(milliseconds);
    StateLock lock;
    const TimedWait timed(milliseconds != 0 && milliseconds != INFINITE);
    for (;;) {
        if (all) {
            bool every = true;
            for (DWORD i = 0; i < w.count && every; ++i)
                every = w.objects[i]->signaled();
            if (every) {
                // All at once: none is consumed unless every one is signalled.
                for (DWORD i = 0; i < w.count; ++i)
                    w.objects[i]->satisfy();
                return WAIT_OBJECT_0;
            }
        } else {
            for (DWORD i = 0; i < w.count; ++i)
                if (w.objects[i]->signaled()) {
                    w.objects[i]->satisfy();
                    return WAIT_OBJECT_0 + i;
                }
        }
        if (timed.woken()) {
            cut_short.fetch_add(1, std::memory_order_relaxed);
            return WAIT_TIMEOUT;
        }
        if (milliseconds == 0 || !lock.wait(deadline))
            return WAIT_TIMEOUT;
    }
}

} // namespace

namespace qx::kernel {

unsigned wake_timed_waits() {
    qx::rt::note("wake_timed_waits");
    unsigned waiting = 0;
    {
        StateLock lock;
        waiting = timed_waiters;
        ++wake_generation;
        broadcast();
    }
    QX_TRACE(kernel, "wake_timed_waits: %u timed waits in progress woken", waiting);
    return waiting;
}

std::uint64_t timed_waits_cut_short() {
    return cut_short.load(std::memory_order_relaxed);
}

} // namespace qx::kernel

extern "C" {

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    qx::rt::note("WaitForSingleObject");
    Waited w;
    w.objects[0] = acquire(hHandle);
    if (!w.objects[0])
        return WAIT_FAILED;
    w.count = 1;
    return wait_for(w, false, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    qx::rt::note("WaitForMultipleObjects");
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    Waited w;
    for (DWORD i = 0; i < nCount; ++i) {
        Object* o = acquire(lpHandles[i]);
        if (!o)
            return WAIT_FAILED;
        w.objects[w.count++] = o;
    }
    if (bWaitAll) {
        // One object twice can't be consumed twice at once.
        for (DWORD i = 0; i < nCount; ++i)
            for (DWORD j = i + 1; j < nCount; ++j)
                if (w.objects[i] == w.objects[j]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    return wait_for(w, bWaitAll != FALSE, dwMilliseconds);
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    qx::rt::note("Sleep");
    if (dwMilliseconds == 0) {
        sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        for (;;)
            ::pause();
    }
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(dwMilliseconds / 1000u);
    ts.tv_nsec = static_cast<long>(dwMilliseconds % 1000u) * 1000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}
}
