// The pieces of the host that run on the endpoint's real-time thread: a stream source that
// reads from a ring its feeder fills, a sink that writes into a ring its writer drains, and the
// clock that times each period from its first read to its output. None of them waits, allocates
// or logs.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "qxplat/audiosvc.h"
#include "ring.h"

namespace qxhost {

// Per-period processing time: a histogram in 10 us steps up to 100 ms, with sum and maximum.
class PeriodClock {
  public:
    void start() noexcept {
        streams_seen_ = true;
        if (!running_) {
            running_ = true;
            begin_ = std::chrono::steady_clock::now();
        }
    }
    void stop() noexcept;
    // Whether any stream has been read yet: output before that is not part of the run.
    bool streams_seen() const noexcept { return streams_seen_; }

    struct Stats {
        std::uint64_t periods = 0;
        double mean_ms = 0, p99_ms = 0, max_ms = 0;
    };
    // Read after the endpoint has stopped, or between offline batches.
    Stats stats() const;

  private:
    static constexpr std::size_t kBins = 10000;
    bool running_ = false;
    bool streams_seen_ = false;
    std::chrono::steady_clock::time_point begin_;
    std::array<std::uint32_t, kBins + 1> bins_{};
    std::atomic<std::uint64_t> count_{0};
    double sum_us_ = 0, max_us_ = 0;
};

class RingSource final : public qx::audio::Source {
  public:
    RingSource(unsigned channels, std::size_t capacity_frames, PeriodClock* clock)
        : channels_(channels), ring_(capacity_frames * channels), clock_(clock) {}
    UINT32 channels() const noexcept override { return channels_; }
    Chunk read(float* out, UINT32 frames) noexcept override;

    Ring& ring() { return ring_; }
    // Set by the feeder once everything is in the ring: then a short read ends the stream.
    void finish() { finished_.store(true, std::memory_order_release); }
    bool finished() const { return finished_.load(std::memory_order_acquire); }
    std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

  private:
    unsigned channels_;
    Ring ring_;
    PeriodClock* clock_;
    std::atomic<bool> finished_{false};
    std::atomic<std::uint64_t> underruns_{0};
};

class RingSink final : public qx::audio::Sink {
  public:
    RingSink(unsigned channels, std::size_t capacity_frames, PeriodClock* clock)
        : channels_(channels), ring_(capacity_frames * channels), clock_(clock) {}
    void write(const float* samples, UINT32 frames, UINT32 channels, bool silent) noexcept override;

    unsigned channels() const { return channels_; }
    Ring& ring() { return ring_; }
    std::uint64_t frames() const { return frames_.load(std::memory_order_acquire); }
    std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
    // Output periods, those that were silent (marked so, or all zeros), and the longest run of
    // silent periods in a row.
    std::uint64_t periods() const { return periods_.load(std::memory_order_relaxed); }
    std::uint64_t silent_periods() const { return silent_.load(std::memory_order_relaxed); }
    std::uint64_t longest_silence() const { return longest_.load(std::memory_order_relaxed); }

  private:
    unsigned channels_;
    Ring ring_;
    PeriodClock* clock_;
    std::atomic<std::uint64_t> frames_{0}, dropped_{0};
    std::atomic<std::uint64_t> periods_{0}, silent_{0}, longest_{0};
    std::uint64_t silent_run_ = 0; // the real-time thread's own
};

} // namespace qxhost
