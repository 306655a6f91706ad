// Inter-sample peak detection by 4x oversampling: a windowed-sinc polyphase interpolator gives
// the three points between each pair of samples. Its answers lag the input by kDelay samples.
#pragma once

#include <cstdint>

#include "lanes.h"

namespace riruv::dsp {

class Interpolator4x {
  public:
    static constexpr int kTaps = 12;
    static constexpr int kDelay = kTaps / 2; // the pair interpolated is (n-kDelay, n-kDelay+1)

    Interpolator4x();
    // Pushes sample n; returns the largest magnitude of the points between samples n-kDelay and
    // n-kDelay+1 (exclusive of the samples themselves).
    float Push(float x);
    void Reset();

    // Coefficient k (1 to 3: the point k/4 after the earlier sample) for tap i.
    static double Tap(int k, int i);

  private:
    float history_[2 * kTaps] = {};
    int pos_ = 0;
    Lanes coeffs_[kTaps]; // lane k-1: the point k/4; lane 3 unused (zero)
};

} // namespace riruv::dsp
