// Per-channel delay of whole samples with a fixed maximum, allocated up front. A change of delay
// crossfades from the old tap to the new one over the glide, so that the sound never jumps.
// With no delay on, the line keeps no history (the audio passes untouched); a delay switched on
// then waits until it has collected the history its tap reads before its crossfade starts.
#pragma once

#include <cstdint>
#include <memory>

namespace riruv::dsp {

class DelayLine {
  public:
    DelayLine(std::uint32_t channels, std::uint32_t maxDelay);

    std::uint32_t maxDelay() const { return size_ - 1; }

    // New delays per channel (clamped to the maximum), reached over `glide` samples.
    void SetDelays(const std::uint32_t* delays, std::uint32_t glide);
    // Delays the interleaved frames in place.
    void Process(float* frames, std::uint32_t count);
    // No channel delayed and no change in progress: Process touches nothing.
    bool Idle() const;
    void Reset();

  private:
    static constexpr std::uint32_t kMaxTapChannels = 8;
    std::uint32_t channels_;
    std::uint32_t size_; // ring length per channel
    std::unique_ptr<float[]> ring_;
    std::unique_ptr<std::uint32_t[]> from_;
    std::unique_ptr<std::uint32_t[]> to_;
    std::uint32_t pos_ = 0;
    std::uint32_t fadeLength_ = 0;
    std::uint32_t fadeDone_ = 0;
    std::uint32_t fresh_;         // frames of the ring that hold the recent input, at most size_
    std::uint32_t Needed() const; // the history the taps read
    void Collect(const float* frames, std::uint32_t count);
};

} // namespace riruv::dsp
