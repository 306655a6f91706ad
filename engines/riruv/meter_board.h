// The meters of the engine's global stream, written by its real-time Process and read by
// ReadMeters on another thread, without locks: peaks, clip count and the limiter's smallest gain
// are atomics that the reader takes and resets; the RMS sums are running totals that Process
// publishes whole through a triple buffer, so the reader takes exact differences between reads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "block_layout.h"
#include "chain.h"
#include "dsp/triple_buffer.h"
#include "qxapo/shared/engine_abi.h"

namespace riruv {

// The 80-byte meter record (little-endian) as block_layout.h places its fields.
struct MeterLayout {
    std::uint32_t sequence;
    std::uint16_t channels;
    std::uint16_t latency;
    std::uint32_t clipped;
    float gainReductionDb;
    struct Channel {
        float peak;
        float rms;
    } channel[kMaxChannels];
};
static_assert(sizeof(MeterLayout) == sizeof(MeterRecord) && sizeof(MeterLayout) == meter::kBytes);
static_assert(offsetof(MeterLayout, sequence) == meter::kSequence &&
              offsetof(MeterLayout, channels) == meter::kChannels &&
              offsetof(MeterLayout, latency) == meter::kLatency &&
              offsetof(MeterLayout, clipped) == meter::kClipped &&
              offsetof(MeterLayout, gainReductionDb) == meter::kGainReduction);
static_assert(offsetof(MeterLayout, channel) + offsetof(MeterLayout::Channel, peak) ==
                  meter::Peak(0) &&
              offsetof(MeterLayout, channel) + offsetof(MeterLayout::Channel, rms) ==
                  meter::Rms(0) &&
              sizeof(MeterLayout::Channel) == meter::kChannelStride);

class MeterBoard {
  public:
    explicit MeterBoard(std::uint32_t channels);

    // Real-time side: after each Process.
    void Add(const ProcessStats& stats, std::uint32_t frames);
    // Reader side: the values since the previous Read (one reader at a time).
    void Read(std::uint32_t sequence, MeterRecord* record);

  private:
    struct Totals {
        double sumSquares[kMaxChannels];
        std::uint64_t frames;
    };
    std::uint32_t channels_;
    std::atomic<std::uint32_t> peak_[kMaxChannels];
    std::atomic<std::uint32_t> clipped_{0};
    std::atomic<std::uint32_t> minGain_;
    std::atomic<std::uint32_t> latency_{0};
    dsp::TripleBuffer<Totals> totals_;
    Totals writer_{};   // Process's running totals
    Totals lastRead_{}; // the totals at the previous Read
};

} // namespace riruv
