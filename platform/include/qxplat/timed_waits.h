// Cutting timed waits short, for a process that paces its own threads offline: a tool that
// renders faster than real time and has just written a change that some thread polls for on a
// timer need not sit out the rest of that timer. Real-time use never calls this.
#pragma once

#include <cstdint>

namespace qx::kernel {

// Every WaitForSingleObject or WaitForMultipleObjects with a finite, non-zero timeout that is in
// progress now returns WAIT_TIMEOUT at once, as if its timeout had elapsed; an object already
// signalled still wins. Waits that begin afterwards, and INFINITE waits, are not affected.
// Traced on the kernel channel. Returns the number of waits that were in progress.
unsigned wake_timed_waits();

// How many timed waits returned early because of wake_timed_waits, since the process began.
std::uint64_t timed_waits_cut_short();

} // namespace qx::kernel
