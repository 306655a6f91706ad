// A look-ahead peak limiter with linked channels.
//
// For every frame the detector finds the gain that keeps the frame's peak (optionally its 4x
// oversampled true peak) at the ceiling. The smallest such gain over the look-ahead window is
// held, and the held gain is averaged over the same window: the average of values that are all
// at most the gain a frame needs is itself at most that gain, so the attack is a straight ramp
// that reaches the needed gain exactly when the frame is output. A one-pole release lets the
// gain rise again, never above the attack's value. A final clamp at the ceiling removes what
// floating-point rounding could leave, so no sample above the ceiling ever leaves.
//
// The output is delayed by latency() frames whether the limiter is on or off, so switching it
// never shifts the sound in time. Switched off, it releases to unity gain and then only delays.
#pragma once

#include <cstdint>
#include <memory>

#include "true_peak.h"

namespace riruv::dsp {

struct LimiterSettings {
    bool on = false;
    float ceiling = 0.891251f; // linear, -1 dBFS
    float release = 0.0f;      // one-pole coefficient per frame (0 < release <= 1)
    bool truePeak = false;
};

class Limiter {
  public:
    static constexpr std::uint32_t kMaxChannels = 8;

    // lookahead: frames of look-ahead (at least 1).
    Limiter(std::uint32_t channels, std::uint32_t lookahead);

    std::uint32_t latency() const { return lookahead_ + Interpolator4x::kDelay; }
    // Switching on (or changing the detection) first runs the detector over the frames still in
    // the look-ahead delay, so that those frames are limited as if it had always been on.
    // The ceiling glides to a new value over `glide` frames. A frame is limited to the ceiling
    // in force when it leaves; switched on, the ceiling starts at the loudest frame already in
    // the delay and glides down, so switching on is as smooth as any other change.
    void Set(const LimiterSettings& s, std::uint32_t glide = 0);
    // Limits interleaved frames in place; `minGain` receives the smallest gain applied.
    void Process(float* frames, std::uint32_t count, float* minGain);
    void Reset();

    // The one-pole coefficient for a release time.
    static float ReleaseCoefficient(double seconds, double rate);

  private:
    // The peak of the frame kDelay frames back; `between` is the true peak between the frame's
    // pair (0 without true-peak detection).
    float Detect(const float* frame, float between);
    void ProcessRun(float* frames, std::uint32_t count, float* lowest);
    static constexpr std::uint32_t kRun = 256;
    float between_[kRun];
    void PushRequired(float g);
    float Hold(float need); // pushes a required gain, returns the averaged held gain
    void ResetDetector();
    void Prime();

    std::uint32_t channels_;
    std::uint32_t lookahead_;
    std::uint32_t window_; // lookahead + 1 gains
    LimiterSettings settings_;

    Interpolator4x interp_[kMaxChannels];
    // The last kDelay + 1 input frames, for the sample peak aligned with the interpolator.
    std::unique_ptr<float[]> recent_;
    std::uint32_t recentPos_ = 0;
    float lastBetween_ = 0.0f; // true peak between the previous pair

    // Audio delay of latency() frames.
    std::unique_ptr<float[]> audio_;
    std::uint32_t audioSize_;
    std::uint32_t audioPos_ = 0;

    // Running minimum of the required gain over the window (monotonic queue).
    std::unique_ptr<float[]> minValue_;
    std::unique_ptr<std::uint64_t[]> minIndex_;
    std::uint32_t minHead_ = 0, minCount_ = 0;
    std::uint64_t frameIndex_ = 0;

    // Moving average of the held gain over the window.
    std::unique_ptr<float[]> held_;
    std::uint32_t heldPos_ = 0;
    double heldSum_;

    float gain_ = 1.0f;

    // The ceiling's glide.
    float CeilingIn(std::uint32_t frames) const; // the ceiling `frames` frames from now
    void AdvanceCeiling();
    float ceiling_ = 1.0f;
    float target_ = 1.0f;
    float ceilingStep_ = 0.0f;
    std::uint32_t ceilingLeft_ = 0;
};

} // namespace riruv::dsp
