#include "limiter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace riruv::dsp {

// The fraction of the remaining distance covered per frame, so that 1/e of it is left after the
// given time: 0.1 s at 48000 Hz is 4800 frames, about 0.000208. Times under one frame count as
// one.
float Limiter::ReleaseCoefficient(double seconds, double rate) {
    const double frames = std::max(1.0, seconds * rate);
    return static_cast<float>(1.0 - std::exp(-1.0 / frames));
}

Limiter::Limiter(std::uint32_t channels, std::uint32_t lookahead, std::uint32_t hold, double rate)
    : channels_(std::min(channels, kMaxChannels)), lookahead_(std::max(1u, lookahead)),
      window_(lookahead_ + 1), minWindow_(window_ + hold), detector_(channels_, rate),
      line_(new float[static_cast<std::size_t>(lookahead_ + TruePeakDetector::kDelay + kRun) *
                      channels_]),
      prime_(
          new float[static_cast<std::size_t>(lookahead_ + TruePeakDetector::kDelay) * channels_]),
      audio_(
          new float[static_cast<std::size_t>(lookahead_ + TruePeakDetector::kDelay) * channels_]()),
      audioSize_(lookahead_ + TruePeakDetector::kDelay), block_(new float[minWindow_]),
      suffix_(new float[minWindow_ + 1]), held_(new float[window_]),
      heldSum_(static_cast<double>(window_)) {
    Reset();
}

void Limiter::ResetDetector() {
    detector_.Reset();
    lastInterval_ = 0.0f;
    std::fill_n(held_.get(), window_, 1.0f);
    heldSum_ = static_cast<double>(window_);
    // Nothing pushed yet: the block before counts as +infinity.
    std::fill_n(suffix_.get(), minWindow_ + 1, std::numeric_limits<float>::infinity());
    prefix_ = std::numeric_limits<float>::infinity();
    blockPos_ = heldPos_ = 0;
}

void Limiter::Reset() {
    ResetDetector();
    std::fill_n(audio_.get(), static_cast<std::size_t>(audioSize_) * channels_, 0.0f);
    audioPos_ = 0;
    gain_ = 1.0f;
    rampLeft_ = 0;
    bypassed_ = !settings_.on;
    direct_ = directFrom_ = directTo_ = bypassed_ ? 1.0f : 0.0f;
    fadeDone_ = fadeLength_ = 0;
}

namespace {
// A fade's shape from 0 to 1, flat at both ends.
float Smooth(float t) {
    return t * t * t * (10.0f + t * (-15.0f + 6.0f * t));
}
} // namespace

void Limiter::StartFade(float to, std::uint32_t length) {
    directFrom_ = direct_;
    directTo_ = to;
    fadeDone_ = 0;
    fadeLength_ = std::max(1u, length);
}

void Limiter::KeepLastFrames(const float* frames, std::uint32_t count) {
    // The delay keeps the last latency() frames, oldest at audioPos_, as if they had gone
    // through it.
    const std::uint32_t keep = std::min(count, audioSize_);
    const float* from = frames + static_cast<std::size_t>(count - keep) * channels_;
    std::uint32_t done = 0;
    while (done < keep) {
        const std::uint32_t n = std::min(keep - done, audioSize_ - audioPos_);
        std::copy_n(from + static_cast<std::size_t>(done) * channels_,
                    static_cast<std::size_t>(n) * channels_,
                    audio_.get() + static_cast<std::size_t>(audioPos_) * channels_);
        audioPos_ = audioPos_ + n == audioSize_ ? 0 : audioPos_ + n;
        done += n;
    }
}

void Limiter::Set(const LimiterSettings& s, std::uint32_t glide) {
    const bool switchedOn = s.on && !settings_.on;
    const bool lowered = s.on && settings_.on && s.ceiling < ceiling_;
    const bool reprime = s.on && !switchedOn && s.truePeak != settings_.truePeak;
    if (switchedOn)
        ResetDetector();
    if (switchedOn || lowered) {
        // The frames already in the delay were measured against no ceiling or a higher one.
        // They leave under a ceiling that starts where they already are (nothing needs a jump
        // of gain) and comes down to the new one within the look-ahead; frames entering from
        // now on are measured against the new ceiling.
        float loudest = 0.0f;
        for (std::size_t i = 0; i < static_cast<std::size_t>(audioSize_) * channels_; ++i)
            loudest = std::max(loudest, std::fabs(audio_[i]));
        const float level = loudest * gain_;
        ceiling_ = std::max(s.ceiling, switchedOn ? level : std::min(ceiling_, level));
        rampLoudest_ = loudest;
        rampLeft_ = loudest > 0.0f ? audioSize_ : 0;
        if (switchedOn && (bypassed_ || directTo_ != 0.0f)) {
            // Back into the path: from the undelayed sound to the delayed one within the
            // look-ahead; at once when only silence has passed.
            bypassed_ = false;
            if (loudest > 0.0f) {
                StartFade(0.0f, lookahead_);
            } else {
                direct_ = directFrom_ = directTo_ = 0.0f;
                fadeDone_ = fadeLength_ = 0;
            }
        }
        glide = std::min(std::max(glide, 1u), lookahead_);
    }
    if (s.ceiling != settings_.ceiling || switchedOn) {
        if (glide == 0 || ceiling_ == s.ceiling) {
            ceiling_ = s.ceiling;
            ceilingLeft_ = 0;
        } else {
            ceilingStep_ = (s.ceiling - ceiling_) / static_cast<float>(glide);
            ceilingLeft_ = glide;
        }
    }
    target_ = s.ceiling;
    settings_ = s;
    if (reprime)
        Prime();
}

// Foretells what AdvanceCeiling will arrive at: gliding from 1.0 to 0.5 over 100 frames, the
// ceiling is 0.9 in 20 frames and the target from 100 on.
float Limiter::CeilingIn(std::uint32_t frames) const {
    if (frames >= ceilingLeft_)
        return target_;
    return ceiling_ + ceilingStep_ * static_cast<float>(frames);
}

void Limiter::AdvanceCeiling() {
    if (ceilingLeft_ == 0)
        return;
    if (--ceilingLeft_ == 0)
        ceiling_ = target_;
    else
        ceiling_ += ceilingStep_;
}

void Limiter::Prime() {
    ResetDetector();
    // The delay holds the last latency() input frames, oldest at audioPos_. Frame k of them was
    // detected kDelay frames after it entered and leaves k frames from now.
    const std::size_t split = static_cast<std::size_t>(audioPos_) * channels_;
    const std::size_t all = static_cast<std::size_t>(audioSize_) * channels_;
    std::copy(audio_.get() + split, audio_.get() + all, prime_.get());
    std::copy(audio_.get(), audio_.get() + split, prime_.get() + (all - split));
    for (std::uint32_t k = 0; k < audioSize_; k += kRun) {
        const std::uint32_t n = std::min(kRun, audioSize_ - k);
        detector_.Push(prime_.get() + static_cast<std::size_t>(k) * channels_, n,
                       settings_.truePeak, interval_, std::min(ceiling_, target_));
        for (std::uint32_t j = 0; j < n; ++j) {
            const float peak = FramePeak(interval_[j]);
            const std::uint32_t at = k + j;
            const std::uint32_t leaves =
                at >= TruePeakDetector::kDelay ? at - TruePeakDetector::kDelay : 0;
            const float ceiling = CeilingIn(leaves);
            Hold(peak > ceiling ? ceiling / peak : 1.0f);
        }
    }
}

float Limiter::Hold(float need) {
    const float hold = WindowMinimum(need);
    heldSum_ += static_cast<double>(hold) - held_[heldPos_];
    held_[heldPos_] = hold;
    heldPos_ = heldPos_ + 1 == window_ ? 0 : heldPos_ + 1;
    return std::min(1.0f, static_cast<float>(heldSum_ / static_cast<double>(window_)));
}

float Limiter::WindowMinimum(float g) {
    // The window is the current block up to g and the rest of the block before.
    block_[blockPos_] = g;
    prefix_ = std::min(prefix_, g);
    const float least = std::min(prefix_, suffix_[blockPos_ + 1]);
    if (++blockPos_ == minWindow_) {
        for (std::uint32_t i = minWindow_; i-- > 0;)
            suffix_[i] = std::min(block_[i], suffix_[i + 1]);
        blockPos_ = 0;
        prefix_ = std::numeric_limits<float>::infinity();
    }
    return least;
}

void Limiter::Process(float* frames, std::uint32_t count, float* minGain) {
    if (bypassed_) {
        KeepLastFrames(frames, count);
        *minGain = 1.0f;
        return;
    }
    if (!settings_.on && gain_ == 1.0f && ceilingLeft_ == 0 && fadeDone_ == fadeLength_ &&
        directTo_ == 0.0f) {
        // Off and released: out of the path, through a crossfade long enough to be smooth on a
        // bass tone.
        StartFade(1.0f, 4 * lookahead_);
    }
    float lowest = gain_;
    for (std::uint32_t done = 0; done < count; done += kRun) {
        float* run = frames + static_cast<std::size_t>(done) * channels_;
        if (bypassed_) {
            KeepLastFrames(run, count - done);
            break;
        }
        ProcessRun(run, std::min(kRun, count - done), &lowest);
    }
    *minGain = lowest;
}

void Limiter::ProcessRun(float* frames, std::uint32_t count, float* lowestOut) {
    if (settings_.on)
        detector_.Push(frames, count, settings_.truePeak, interval_, std::min(ceiling_, target_));
    if (settings_.on && rampLeft_ == 0 && fadeDone_ == fadeLength_ && direct_ == 0.0f &&
        ceilingLeft_ == 0) {
        SteadyRun(frames, count, lowestOut);
        return;
    }
    float lowest = *lowestOut;
    for (std::uint32_t f = 0; f < count; ++f) {
        float* frame = frames + static_cast<std::size_t>(f) * channels_;
        if (settings_.on) {
            // The frame detected now leaves after the look-ahead.
            const float peak = FramePeak(interval_[f]);
            const float ahead = CeilingIn(lookahead_);
            const float attack = Hold(peak > ahead ? ahead / peak : 1.0f);
            gain_ = attack < gain_ ? attack : gain_ + settings_.release * (attack - gain_);
        } else if (gain_ != 1.0f) {
            gain_ += settings_.release * (1.0f - gain_);
            if (gain_ > 0.999999f)
                gain_ = 1.0f;
        }
        if (rampLeft_ != 0) {
            // A frame that was in the delay when the ceiling came down.
            --rampLeft_;
            gain_ = std::min(gain_, ceiling_ / rampLoudest_);
        }
        lowest = std::min(lowest, gain_);

        if (fadeDone_ != fadeLength_) {
            ++fadeDone_;
            const float t = static_cast<float>(fadeDone_) / static_cast<float>(fadeLength_);
            direct_ = fadeDone_ == fadeLength_
                          ? directTo_
                          : directFrom_ + (directTo_ - directFrom_) * Smooth(t);
        }

        // The frame that leaves is the one that entered the line's latency frames ago.
        float* slot = audio_.get() + static_cast<std::size_t>(audioPos_) * channels_;
        if (direct_ != 0.0f) {
            // Crossfading with the undelayed frame.
            const float ceiling = settings_.on ? ceiling_ : 3.4e38f;
            const float delayed = 1.0f - direct_;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const float out = delayed * (slot[c] * gain_) + direct_ * frame[c];
                slot[c] = frame[c];
                frame[c] = std::clamp(out, -ceiling, ceiling);
            }
        } else if (settings_.on) {
            const float ceiling = ceiling_;
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const float out = slot[c] * gain_;
                slot[c] = frame[c];
                frame[c] = std::clamp(out, -ceiling, ceiling);
            }
        } else {
            for (std::uint32_t c = 0; c < channels_; ++c) {
                const float out = slot[c] * gain_;
                slot[c] = frame[c];
                frame[c] = out;
            }
        }
        audioPos_ = audioPos_ + 1 == audioSize_ ? 0 : audioPos_ + 1;
        AdvanceCeiling();
        if (direct_ == 1.0f && fadeDone_ == fadeLength_ && !settings_.on) {
            // Faded out of the path: the rest of the run only fills the delay.
            bypassed_ = true;
            KeepLastFrames(frames + static_cast<std::size_t>(f + 1) * channels_, count - f - 1);
            break;
        }
    }
    *lowestOut = lowest;
}

void Limiter::SteadyRun(float* frames, std::uint32_t count, float* lowestOut) {
    // The arithmetic of ProcessRun's loop for this case, frame for frame.
    const std::size_t c = channels_;
    const std::size_t held = static_cast<std::size_t>(audioSize_) * c;
    const std::size_t split = static_cast<std::size_t>(audioPos_) * c;
    float* line = line_.get();
    std::copy(audio_.get() + split, audio_.get() + held, line);
    std::copy(audio_.get(), audio_.get() + split, line + (held - split));
    std::copy_n(frames, count * c, line + held);
    const float ahead = target_, ceiling = ceiling_, release = settings_.release;
    float gain = gain_, lowest = *lowestOut;
    for (std::uint32_t f = 0; f < count; ++f) {
        const float peak = FramePeak(interval_[f]);
        const float attack = Hold(peak > ahead ? ahead / peak : 1.0f);
        gain = attack < gain ? attack : gain + release * (attack - gain);
        lowest = std::min(lowest, gain);
        const float* in = line + f * c;
        float* out = frames + f * c;
        for (std::size_t k = 0; k < c; ++k)
            out[k] = std::clamp(in[k] * gain, -ceiling, ceiling);
    }
    gain_ = gain;
    *lowestOut = lowest;
    // The delay keeps the line's last frames, oldest first.
    std::copy_n(line + count * c, held, audio_.get());
    audioPos_ = 0;
}

} // namespace riruv::dsp
