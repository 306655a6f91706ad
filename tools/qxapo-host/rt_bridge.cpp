/*
 * Carries audio between the real-time thread and the rings, and times each period on the way. A
 * RingSource read starts the clock and the RingSink write stops it; further starts while it runs
 * change nothing, so a period with several streams is timed from its first read. Shortfalls are
 * counted and replaced by silence or dropped, because neither side may wait.
 */
#include "rt_bridge.h"

#include <algorithm>
#include <cstring>

namespace qxhost {

void PeriodClock::stop() noexcept {
    if (!running_)
        return;
    running_ = false;
    double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin_)
                    .count();
    // Each bin covers 10 us, so 2345 us falls in bin 234; 100 ms and more share the extra last
    // bin.
    std::size_t bin = std::min<std::size_t>(static_cast<std::size_t>(us / 10.0), kBins);
    ++bins_[bin];
    sum_us_ += us;
    max_us_ = std::max(max_us_, us);
    // Raised last, with release, to pair with the acquire load in stats(): whoever sees the count
    // also sees the sums and bins behind it.
    count_.fetch_add(1, std::memory_order_release);
}

PeriodClock::Stats PeriodClock::stats() const {
    Stats s;
    s.periods = count_.load(std::memory_order_acquire);
    if (s.periods == 0)
        return s;
    s.mean_ms = sum_us_ / static_cast<double>(s.periods) / 1000.0;
    s.max_ms = max_us_ / 1000.0;
    // The rank of the 99th percentile, rounded up: of 250 periods the 248th shortest, of a single
    // period the first.
    std::uint64_t want = (s.periods * 99 + 99) / 100, seen = 0;
    for (std::size_t b = 0; b <= kBins; ++b) {
        seen += bins_[b];
        if (seen >= want) {
            // Reports the bin's upper edge, 2.35 ms for bin 234, but not more than the longest
            // period measured.
            s.p99_ms = std::min((static_cast<double>(b) + 1) * 0.01, s.max_ms);
            break;
        }
    }
    return s;
}

qx::audio::Source::Chunk RingSource::read(float* out, UINT32 frames) noexcept {
    clock_->start();
    std::size_t want = static_cast<std::size_t>(frames) * channels_;
    std::size_t got = ring_.read(out, want);
    if (got == want)
        return {frames, false};
    UINT32 full = static_cast<UINT32>(got / channels_);
    // The ring is asked again after finished(), since the feeder may have added its last samples
    // and finished after the read above; those must still be played.
    if (finished() && ring_.readable() == 0) {
        // The feeder is done: what is missing is the end of the stream.
        std::memset(out + got, 0, (want - got) * sizeof(float));
        return {full, false};
    }
    // The feeder fell behind: play silence rather than end the stream.
    underruns_.fetch_add(1, std::memory_order_relaxed);
    std::memset(out + got, 0, (want - got) * sizeof(float));
    return {frames, false};
}

void RingSink::write(const float* samples, UINT32 frames, UINT32 channels, bool silent) noexcept {
    // A real-time endpoint runs from its start; the output begins with its first stream.
    if (!clock_->streams_seen())
        return;
    clock_->stop();
    bool quiet = true;
    if (!silent)
        for (std::size_t i = 0, n = static_cast<std::size_t>(frames) * channels; i < n; ++i)
            if (samples[i] != 0.0f) {
                quiet = false;
                break;
            }
    periods_.fetch_add(1, std::memory_order_relaxed);
    if (quiet) {
        silent_.fetch_add(1, std::memory_order_relaxed);
        // A plain load and store will do, as only this thread writes longest_.
        if (++silent_run_ > longest_.load(std::memory_order_relaxed))
            longest_.store(silent_run_, std::memory_order_relaxed);
    } else {
        silent_run_ = 0;
    }
    std::size_t want = static_cast<std::size_t>(frames) * channels_;
    std::size_t n = 0;
    // A period goes in whole or not at all, so the ring isn't left with part of one. It has
    // already been counted in periods_ and, if quiet, in silent_.
    if (ring_.writable() < want) {
        dropped_.fetch_add(frames, std::memory_order_relaxed);
        return;
    }
    if (channels == channels_ && !silent) {
        n = ring_.write(samples, want);
    } else {
        // Another channel count (after a restart with a new layout) or silence: channel i to i.
        float frame[64];
        for (UINT32 f = 0; f < frames; ++f) {
            for (unsigned c = 0; c < channels_ && c < 64; ++c)
                frame[c] = (!silent && c < channels) ? samples[f * channels + c] : 0.0f;
            n += ring_.write(frame, std::min(channels_, 64u));
        }
    }
    frames_.fetch_add(n / channels_, std::memory_order_release);
}

} // namespace qxhost
