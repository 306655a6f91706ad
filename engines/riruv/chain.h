// One stream's processing, in order: input guard, gains, stereo width (local streams), the EQ
// cascade with loudness compensation, bass management, channel delays and the limiter (global
// streams), output guard and meter sums. Everything is allocated when the chain is built;
// Apply and Process neither allocate nor wait.
#pragma once

#include <cstdint>
#include <memory>

#include "dsp/svf_cascade.h"
#include "dsp/delay_line.h"
#include "dsp/limiter.h"
#include "dsp/ramp.h"
#include "plan.h"

namespace riruv {

struct ProcessStats {
    float peak[kMaxChannels];
    double sumSquares[kMaxChannels];
    std::uint32_t clipped;
    float minGain;         // the limiter's smallest gain
    std::uint32_t latency; // frames, after the call
};

class Chain {
  public:
    static constexpr std::uint32_t kChunk = 512;

    Chain(bool global, std::uint32_t channels, double rate, const Plan& initial);

    // Glides to a new plan over its glide time.
    void Apply(const Plan& plan);
    // Processes interleaved frames in place and adds to the stats.
    void Process(float* frames, std::uint32_t count, ProcessStats* stats);
    std::uint32_t latency() const { return limiter_ ? limiter_->latency() : 0; }

  private:
    void ProcessChunk(float* frames, std::uint32_t count, ProcessStats* stats);
    void Bass(std::uint32_t count);
    // Adds a chunk's meter sums to the stats, unless a magnitude's bit pattern exceeds
    // `limitBits` (NaN and infinity included): then it adds nothing and returns false.
    bool MeterChunk(const float* frames, std::uint32_t count, ProcessStats* stats,
                    std::uint32_t limitBits);
    bool LanesIdle() const;
    void Retarget(const Plan& plan, std::uint32_t glide);
    void Fold(float* frames, std::uint32_t count);

    bool global_;
    std::uint32_t channels_;
    std::uint32_t groups_;
    std::unique_ptr<dsp::SvfCascade> eq_[kGroups];
    std::unique_ptr<dsp::SvfCascade> highPass_[kGroups];
    std::unique_ptr<dsp::SvfCascade> lowPass_;
    dsp::LaneRamp gain_[kGroups];
    dsp::LaneRamp small_[kGroups];
    dsp::LaneRamp send_[kGroups];
    dsp::LaneRamp width_;
    bool bassRunning_ = false;
    std::unique_ptr<dsp::DelayLine> delay_;
    std::unique_ptr<dsp::Limiter> limiter_;
    std::unique_ptr<dsp::Lanes[]> lanes_[kGroups];
    std::unique_ptr<dsp::Lanes[]> weights_[kGroups];
    std::unique_ptr<dsp::Lanes[]> filtered_;
    std::unique_ptr<dsp::Lanes[]> bus_;
    // Fold-down: the gains now, their steps while they glide, and the frames left to glide.
    float fold_[kMaxChannels][kMaxChannels] = {};
    float foldTarget_[kMaxChannels][kMaxChannels] = {};
    float foldStep_[kMaxChannels][kMaxChannels] = {};
    std::uint32_t foldLeft_ = 0;
    bool folding_ = false;
};

} // namespace riruv
