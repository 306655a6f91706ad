// A look-ahead peak limiter with linked channels.
//
// For every frame the detector finds the gain that keeps the frame's peak (optionally its true
// peak, true_peak.h) at the ceiling. The smallest such gain over the look-ahead window is
// held (for a further hold time after the frame has left), and the held gain is averaged over the
// look-ahead window: the average of values that are all
// at most the gain a frame needs is itself at most that gain, so the attack is a straight ramp
// that reaches the needed gain exactly when the frame is output. A one-pole release lets the
// gain rise again, never above the attack's value. A final clamp at the ceiling removes what
// floating-point rounding could leave, so no sample above the ceiling ever leaves.
//
// On, the output is delayed by its look-ahead. Switched off, it releases to unity gain, then
// crossfades from the delayed sound to the undelayed one and steps out of the path (latency 0),
// keeping only the last frames for a later switch on. Switched on again, it crossfades from the
// undelayed sound into the limited delayed one within the look-ahead, the mix clamped at the
// ceiling in force, so neither way clicks or lets a sample over.
#pragma once

#include <algorithm>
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

    // lookahead: frames of look-ahead (at least 1); hold: frames the gain stays down after a
    // peak has left before it may release, so that the gain does not follow a low tone's
    // waveform between its peaks; rate: the stream's, for the true-peak detector's taps (0: the
    // longest, right for any rate).
    Limiter(std::uint32_t channels, std::uint32_t lookahead, std::uint32_t hold = 0,
            double rate = 0);

    // The delay of the output now: the look-ahead while the limiter is in the path, 0 out of it.
    std::uint32_t latency() const { return bypassed_ ? 0 : lineLatency(); }
    std::uint32_t lineLatency() const { return lookahead_ + TruePeakDetector::kDelay; }
    bool bypassed() const { return bypassed_; }
    // Switched on, or with a lower ceiling, the frames already in the delay leave under a
    // ceiling that starts at their own level and comes down to the new one within the
    // look-ahead (their gain follows it down, so the clamp has nothing to cut), while the frames
    // entering from then on are measured against the new ceiling: no sample leaves above the
    // ceiling in force, and the new one holds after the look-ahead. A higher ceiling glides up
    // over `glide` frames. Changing the detection runs it again over the frames in the delay.
    void Set(const LimiterSettings& s, std::uint32_t glide = 0);
    // Limits interleaved frames in place; `minGain` receives the smallest gain applied.
    void Process(float* frames, std::uint32_t count, float* minGain);
    void Reset();

    // The one-pole coefficient for a release time.
    static float ReleaseCoefficient(double seconds, double rate);

  private:
    void ProcessRun(float* frames, std::uint32_t count, float* lowest);
    // The same for a limiter on, at a steady ceiling, neither fading nor ramping down: the
    // delayed frames laid out in one line, the gain and the output in one tight loop.
    void SteadyRun(float* frames, std::uint32_t count, float* lowest);
    static constexpr std::uint32_t kRun = TruePeakDetector::kMaxBlock;
    // The peak a frame needs kept under the ceiling: its sample's, or with true-peak detection
    // the largest reading of the intervals on either side of it.
    float FramePeak(float interval) {
        const float p = settings_.truePeak ? std::max(lastInterval_, interval) : interval;
        lastInterval_ = interval;
        return p;
    }
    float WindowMinimum(float g); // pushes a required gain, returns the window's smallest
    float Hold(float need);       // pushes a required gain, returns the averaged held gain
    void ResetDetector();
    void Prime();

    std::uint32_t channels_;
    std::uint32_t lookahead_;
    std::uint32_t window_;    // lookahead + 1 gains
    std::uint32_t minWindow_; // window_ + hold: the span of the running minimum
    LimiterSettings settings_;

    TruePeakDetector detector_;
    float interval_[kRun + TruePeakDetector::kPadding]; // the detector's readings for a run
    float lastInterval_ = 0.0f;                         // the reading of the interval before
    std::unique_ptr<float[]> line_;                     // (latency + kRun) frames, for SteadyRun
    std::unique_ptr<float[]> prime_;                    // the delay's frames in order, for Prime

    // Audio delay of latency() frames.
    std::unique_ptr<float[]> audio_;
    std::uint32_t audioSize_;
    std::uint32_t audioPos_ = 0;

    // Running minimum of the required gain over minWindow_ frames, by blocks of that length: the
    // smallest of the current block so far, and the suffix minima of the block before.
    std::unique_ptr<float[]> block_;
    std::unique_ptr<float[]> suffix_; // minWindow_ + 1 entries, the last one +infinity
    std::uint32_t blockPos_ = 0;
    float prefix_ = 0.0f;

    // Moving average of the held gain over the window.
    std::unique_ptr<float[]> held_;
    std::uint32_t heldPos_ = 0;
    double heldSum_;

    float gain_ = 1.0f;
    // Out of the path; and the crossfade between the undelayed sound (weight direct_) and the
    // delayed one, from directFrom_ to directTo_ over fadeLength_ frames.
    void StartFade(float to, std::uint32_t length);
    void KeepLastFrames(const float* frames, std::uint32_t count);
    bool bypassed_ = true;
    float direct_ = 1.0f, directFrom_ = 1.0f, directTo_ = 1.0f;
    std::uint32_t fadeDone_ = 0, fadeLength_ = 0;
    // After a lower ceiling: the frames then in the delay, and the loudest of them.
    std::uint32_t rampLeft_ = 0;
    float rampLoudest_ = 1.0f;

    // The ceiling's glide.
    float CeilingIn(std::uint32_t frames) const; // the ceiling `frames` frames from now
    void AdvanceCeiling();
    float ceiling_ = 1.0f;
    float target_ = 1.0f;
    float ceilingStep_ = 0.0f;
    std::uint32_t ceilingLeft_ = 0;
};

} // namespace riruv::dsp
