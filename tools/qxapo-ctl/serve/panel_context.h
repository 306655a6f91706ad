// What the panel's routes share while the server runs. It holds no parameter values: every
// read goes to the store, and every change is a read-modify-write by the verbs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "serve/request_checks.h"
#include "serve/undo_snapshots.h"

namespace qxtool::panel {

// At least 20 meter events a second.
inline constexpr std::chrono::milliseconds kMeterInterval{40};
// An event stream holds one of the server's threads while it is open: so many at once, and the
// server keeps threads for the API calls besides.
inline constexpr int kMaxEventStreams = 16;
inline constexpr int kServerThreads = kMaxEventStreams + 8;

struct PanelContext {
    Access access;
    std::filesystem::path presets;
    // One change of the panel at a time: the blocks read before and after a change belong to it.
    std::mutex changes;
    UndoSnapshots undo;

    // Set by stop(): the event streams end at their next wait.
    std::atomic<bool> stopping{false};
    std::atomic<int> event_streams{0};
    std::mutex wake_mutex;
    std::condition_variable wake;
    // Waits up to `d`; false once the server stops.
    bool wait_for(std::chrono::steady_clock::duration d) {
        std::unique_lock lock(wake_mutex);
        return !wake.wait_for(lock, d, [this] { return stopping.load(); });
    }
};

} // namespace qxtool::panel
