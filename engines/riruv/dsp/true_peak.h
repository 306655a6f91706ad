// Inter-sample peak detection by 4x oversampling: a polyphase interpolator gives the three points
// between each pair of samples, with a gain that rises towards 20 kHz so that the four points per
// sample never read a sine's peak low. Its answers lag the input by kDelay samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace riruv::dsp {

class Interpolator4x {
  public:
    static constexpr int kTaps = 12;
    static constexpr int kDelay = kTaps / 2; // the pair interpolated is (n-kDelay, n-kDelay+1)
    static constexpr std::uint32_t kMaxBlock = 256;

    Interpolator4x();
    // Pushes sample n; returns the largest magnitude of the points between samples n-kDelay and
    // n-kDelay+1 (exclusive of the samples themselves).
    float Push(float x);
    // Pushes `count` (at most kMaxBlock) samples `stride` floats apart; raises between[f] to the
    // answer for each. The same sums in the same order as Push, four frames at a time.
    void PushBlock(const float* x, std::size_t stride, std::uint32_t count, float* between);
    void Reset();

    // The kTaps coefficients for the point k/4 (k 1 to 3) after the earlier sample.
    static void Design(int k, double* taps);

  private:
    float tail_[kTaps - 1] = {}; // the last samples, oldest first
    float coeffs_[3][kTaps];
};

} // namespace riruv::dsp
