// Files the tools read whole (scenarios, presets, profiles, block data), read so that no input
// can take the machine: a regular file (or "-", standard input) under a size cap, every line
// under a length cap, and a wait for data that a signal can end.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace qxtool {

struct InputLimits {
    std::size_t max_bytes = 16u << 20; // 16 MiB
    std::size_t max_line = 1u << 20;   // bytes between two line ends
};

// The whole of `path` ("-": standard input, which may be a pipe). Throws Error naming the file:
// not found or unreadable (the system's reason), not a regular file (a device, a FIFO, a
// folder: refused without waiting for it), over a cap, or interrupted (kExitInterrupted) when
// *stop becomes true while standard input has no data yet.
std::string read_bounded_file(const std::string& path, const InputLimits& limits = {},
                              const std::atomic<bool>* stop = nullptr);

} // namespace qxtool
