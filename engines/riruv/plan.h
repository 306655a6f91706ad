// A chain's targets, computed off the real-time thread from the decoded settings: linear gains,
// filter coefficients, delays in samples, limiter settings. The real-time side glides to them.
#pragma once

#include <cstdint>

#include "block_map.h"
#include "dsp/svf_cascade.h"
#include "dsp/limiter.h"

namespace riruv {

inline constexpr std::uint32_t kGroups = kMaxChannels / dsp::kLanes;
inline constexpr std::uint32_t kEqSections = block::kEqBanks * kBandsPerBank + 2;
inline constexpr std::uint32_t kLoudnessLow = block::kEqBanks * kBandsPerBank;
inline constexpr std::uint32_t kLoudnessHigh = kLoudnessLow + 1;
inline constexpr std::uint32_t kCrossoverSections = 2; // LR4: two Butterworth sections
// Longer than half the period of 40 Hz: a bass tone's peaks keep the gain down between them.
inline constexpr float kLimiterHoldMs = 25.0f;
inline constexpr float kMaxDelayMs = 100.0f;

struct Plan {
    std::uint32_t glide = 1; // samples
    float gain[kMaxChannels];
    float width = 1.0f;
    dsp::SvfTarget eq[kGroups][kEqSections];
    // Bass management: channel c keeps (1 - small[c]) of itself plus small[c] of its high-passed
    // self, and adds send[c] times the low-passed sum of small[c] x channel c over all channels.
    float small[kMaxChannels];
    float send[kMaxChannels];
    dsp::SvfTarget lowPass[kCrossoverSections];
    dsp::SvfTarget highPass[kCrossoverSections];
    std::uint32_t delay[kMaxChannels];
    dsp::LimiterSettings limiter;
    // Fold-down (local streams): channel `to` adds `fold[to][from]` of channel `from`, for the
    // channels the endpoint's mixer drops; all zero when nothing is dropped or folding is off.
    float fold[kMaxChannels][kMaxChannels];
};

// What a plan depends on besides the stream's own blocks.
struct PlanContext {
    bool global = true;
    std::uint32_t channels = 2;
    std::uint32_t endpointChannels = 2; // local streams: the channels the mixer keeps
    double rate = 48000.0;
    float volume = 1.0f;     // master volume scalar (global streams)
    bool frontSmall = false; // from the newest block 31 of any local stream
    bool centreSmall = false;
};

void BuildPlan(const StreamSettings& s, const PlanContext& ctx, Plan* plan);

// Which channels of `in` the endpoint's mixer keeps when it narrows them to `out` (bit c: c).
std::uint32_t KeptChannels(std::uint32_t in, std::uint32_t out);

// The boosts of loudness compensation for a volume, in dB (low shelf, high shelf).
void LoudnessBoost(const StreamSettings& s, float volume, float* lowDb, float* highDb);

} // namespace riruv
