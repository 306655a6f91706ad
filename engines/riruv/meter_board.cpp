#include "meter_board.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace riruv {
namespace {

// Non-negative floats order like their bit patterns, so a maximum works on the bits.
void AtomicMax(std::atomic<std::uint32_t>& a, float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::uint32_t old = a.load(std::memory_order_relaxed);
    while (bits > old && !a.compare_exchange_weak(old, bits, std::memory_order_relaxed)) {
    }
}

void AtomicMin(std::atomic<std::uint32_t>& a, float v) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    std::uint32_t old = a.load(std::memory_order_relaxed);
    while (bits < old && !a.compare_exchange_weak(old, bits, std::memory_order_relaxed)) {
    }
}

constexpr std::uint32_t kOne = std::bit_cast<std::uint32_t>(1.0f);

} // namespace

MeterBoard::MeterBoard(std::uint32_t channels) : channels_(channels), minGain_(kOne) {
    for (auto& p : peak_)
        p.store(0, std::memory_order_relaxed);
}

void MeterBoard::Add(const ProcessStats& s, std::uint32_t frames) {
    for (std::uint32_t c = 0; c < channels_ && c < kMaxChannels; ++c) {
        AtomicMax(peak_[c], s.peak[c]);
        writer_.sumSquares[c] += s.sumSquares[c];
    }
    writer_.frames += frames;
    if (s.clipped)
        clipped_.fetch_add(s.clipped, std::memory_order_relaxed);
    AtomicMin(minGain_, s.minGain);
    latency_.store(s.latency, std::memory_order_relaxed);
    totals_.Back() = writer_;
    totals_.Publish();
}

void MeterBoard::Read(std::uint32_t sequence, MeterRecord* record) {
    MeterLayout m{};
    m.sequence = sequence;
    m.channels = static_cast<std::uint16_t>(channels_ < kMaxChannels ? channels_ : kMaxChannels);
    m.latency = static_cast<std::uint16_t>(latency_.load(std::memory_order_relaxed));
    m.clipped = clipped_.exchange(0, std::memory_order_relaxed);
    const float gain = std::bit_cast<float>(minGain_.exchange(kOne, std::memory_order_relaxed));
    m.gainReductionDb = gain < 1.0f && gain > 0.0f ? -20.0f * std::log10(gain) : 0.0f;
    const Totals* fresh = totals_.TakeNew();
    const Totals& now = fresh ? *fresh : totals_.Front();
    const std::uint64_t frames = now.frames - lastRead_.frames;
    for (std::uint32_t c = 0; c < m.channels; ++c) {
        m.channel[c].peak = std::bit_cast<float>(peak_[c].exchange(0, std::memory_order_relaxed));
        const double sum = now.sumSquares[c] - lastRead_.sumSquares[c];
        m.channel[c].rms =
            frames ? static_cast<float>(std::sqrt(std::max(0.0, sum) / static_cast<double>(frames)))
                   : 0.0f;
    }
    lastRead_ = now;
    std::memcpy(record->bytes, &m, sizeof(m));
}

} // namespace riruv
