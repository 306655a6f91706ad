/*
 * Interleaved frames are written into a ring and read back a set number of frames behind the write
 * position, separately for each channel. SetDelays only records the old and new taps and restarts
 * the fade counters; Process does the audio work, choosing on each call between leaving the frames
 * alone, gathering history, a fast steady loop and a general loop that can crossfade. These paths
 * share pos_, the next slot to write, and fresh_, which tells how much of the ring can be trusted
 * as recent input.
 */
#include "delay_line.h"

#include <algorithm>
#include <cstring>

namespace riruv::dsp {

// The extra frame lets a tap at the maximum delay read the oldest slot while the current frame
// fills its own. The zeroed ring counts as full history, so a delay set before the first audio
// starts without waiting.
DelayLine::DelayLine(std::uint32_t channels, std::uint32_t maxDelay)
    : channels_(channels), size_(maxDelay + 1),
      ring_(new float[static_cast<std::size_t>(channels) * (maxDelay + 1)]()),
      from_(new std::uint32_t[channels]()), to_(new std::uint32_t[channels]()),
      fresh_(maxDelay + 1) {}

void DelayLine::SetDelays(const std::uint32_t* delays, std::uint32_t glide) {
    bool changed = false;
    for (std::uint32_t c = 0; c < channels_; ++c)
        changed |= (delays[c] < size_ ? delays[c] : size_ - 1) != to_[c];
    if (!changed)
        return; // an ongoing crossfade goes on
    // A change during a crossfade starts from the tap that is louder at this moment.
    const bool late = fadeLength_ != 0 && 2 * fadeDone_ >= fadeLength_;
    // from_ has to be taken before to_ is overwritten. With 30 of 100 frames faded the old tap
    // stays the start; from 50 on the former target takes its place.
    for (std::uint32_t c = 0; c < channels_; ++c) {
        if (fadeDone_ >= fadeLength_ || late)
            from_[c] = to_[c];
        to_[c] = delays[c] < size_ ? delays[c] : size_ - 1;
        if (glide == 0)
            from_[c] = to_[c];
    }
    fadeLength_ = glide;
    fadeDone_ = 0;
}

bool DelayLine::Idle() const {
    // A fade towards zero still reads the old tap, so the line isn't idle until that fade has
    // ended.
    bool zero = fadeDone_ >= fadeLength_;
    for (std::uint32_t c = 0; c < channels_ && zero; ++c)
        zero = to_[c] == 0;
    return zero;
}

std::uint32_t DelayLine::Needed() const {
    std::uint32_t most = 0;
    for (std::uint32_t c = 0; c < channels_; ++c)
        most = std::max({most, from_[c], to_[c]});
    return most;
}

void DelayLine::Collect(const float* frames, std::uint32_t count) {
    // The frames pass unchanged (the taps read the frame itself) and fill the ring.
    std::uint32_t done = 0;
    while (done < count) {
        // Each copy stops at the ring's end, and the next one goes on from slot 0.
        const std::uint32_t n = std::min(count - done, size_ - pos_);
        std::memcpy(ring_.get() + static_cast<std::size_t>(pos_) * channels_,
                    frames + static_cast<std::size_t>(done) * channels_,
                    static_cast<std::size_t>(n) * channels_ * sizeof(float));
        pos_ = pos_ + n == size_ ? 0 : pos_ + n;
        done += n;
    }
}

void DelayLine::Process(float* frames, std::uint32_t count) {
    if (Idle()) {
        // No delay: nothing to keep. A later change first collects the history it needs.
        if (count != 0)
            fresh_ = 0;
        return;
    }
    if (fresh_ < size_) {
        const std::uint32_t needed = Needed();
        // Coming from idle with a delay of 480 and a block of 512, 480 frames are collected and
        // the last 32 go through the taps.
        if (fresh_ < needed) {
            // Waiting for history: every tap still reads the frame itself.
            const std::uint32_t n = std::min(count, needed - fresh_);
            Collect(frames, n);
            fresh_ += n;
            frames += static_cast<std::size_t>(n) * channels_;
            count -= n;
            if (count == 0)
                return;
        }
        fresh_ = std::min(size_, fresh_ + count);
    }
    if (fadeDone_ >= fadeLength_) {
        // Steady delays: each channel's tap walks the ring one frame behind the other.
        std::uint32_t tap[kMaxTapChannels];
        // With more channels than tap has room for, n becomes 0 and the general loop below does
        // the steady case too.
        const std::uint32_t n = channels_ < kMaxTapChannels ? channels_ : 0;
        for (std::uint32_t c = 0; c < n; ++c)
            tap[c] = pos_ >= to_[c] ? pos_ - to_[c] : pos_ + size_ - to_[c];
        if (n == channels_) {
            for (std::uint32_t f = 0; f < count; ++f) {
                float* frame = frames + static_cast<std::size_t>(f) * channels_;
                float* slot = ring_.get() + static_cast<std::size_t>(pos_) * channels_;
                // Storing before reading lets a delay of 0 return the current frame.
                for (std::uint32_t c = 0; c < channels_; ++c)
                    slot[c] = frame[c];
                for (std::uint32_t c = 0; c < channels_; ++c) {
                    frame[c] = ring_[static_cast<std::size_t>(tap[c]) * channels_ + c];
                    tap[c] = tap[c] + 1 == size_ ? 0 : tap[c] + 1;
                }
                pos_ = pos_ + 1 == size_ ? 0 : pos_ + 1;
            }
            return;
        }
    }
    for (std::uint32_t f = 0; f < count; ++f) {
        float* frame = frames + static_cast<std::size_t>(f) * channels_;
        float* slot = ring_.get() + static_cast<std::size_t>(pos_) * channels_;
        for (std::uint32_t c = 0; c < channels_; ++c)
            slot[c] = frame[c];
        const bool fading = fadeDone_ < fadeLength_;
        // A fade of 4 frames weighs the new tap 0.25, 0.5, 0.75 and 1, so its last frame is
        // already purely the new delay.
        const float t = fading ? static_cast<float>(fadeDone_ + 1) / fadeLength_ : 1.0f;
        for (std::uint32_t c = 0; c < channels_; ++c) {
            const std::uint32_t bt = pos_ >= to_[c] ? pos_ - to_[c] : pos_ + size_ - to_[c];
            float y = ring_[static_cast<std::size_t>(bt) * channels_ + c];
            if (fading && from_[c] != to_[c]) {
                const std::uint32_t bf =
                    pos_ >= from_[c] ? pos_ - from_[c] : pos_ + size_ - from_[c];
                y = t * y + (1.0f - t) * ring_[static_cast<std::size_t>(bf) * channels_ + c];
            }
            frame[c] = y;
        }
        // Dropping the old tap keeps Needed from counting a delay that is no longer read.
        if (fading && ++fadeDone_ == fadeLength_) {
            for (std::uint32_t c = 0; c < channels_; ++c)
                from_[c] = to_[c];
        }
        pos_ = pos_ + 1 == size_ ? 0 : pos_ + 1;
    }
}

// Delays, write position and fade progress stay as they are.
void DelayLine::Reset() {
    for (std::size_t i = 0; i < static_cast<std::size_t>(channels_) * size_; ++i)
        ring_[i] = 0.0f;
    fresh_ = size_; // silence counts as history
}

} // namespace riruv::dsp
