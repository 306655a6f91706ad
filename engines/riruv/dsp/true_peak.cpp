#include "true_peak.h"

#include <algorithm>
#include <cmath>

namespace riruv::dsp {

double Interpolator4x::Tap(int k, int i) {
    constexpr double kPi = 3.14159265358979323846;
    // Tap i weighs sample n-i; the point lies at n-kDelay+k/4, i.e. t = (kDelay - i) - k/4
    // samples after sample n-i... measured from the point to the sample.
    const double t = static_cast<double>(kDelay - 1 - i) + (1.0 - k / 4.0);
    const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    // Hann window over the taps' span.
    const double span = kTaps / 2.0;
    const double w = std::fabs(t) >= span ? 0.0 : 0.5 * (1.0 + std::cos(kPi * t / span));
    return sinc * w;
}

Interpolator4x::Interpolator4x() {
    for (int i = 0; i < kTaps; ++i)
        coeffs_[i] = Splat(0.0f);
    for (int k = 1; k <= 3; ++k) {
        double sum = 0.0;
        for (int i = 0; i < kTaps; ++i)
            sum += Tap(k, i);
        // Normalised to unity gain at DC, so a constant never reads above itself.
        for (int i = 0; i < kTaps; ++i)
            coeffs_[i][k - 1] = static_cast<float>(Tap(k, i) / sum);
    }
}

float Interpolator4x::Push(float x) {
    // The history is kept twice, so that the taps read one contiguous run.
    pos_ = pos_ == 0 ? kTaps - 1 : pos_ - 1;
    history_[pos_] = x;
    history_[pos_ + kTaps] = x;
    const float* h = history_ + pos_; // h[i] = x[n-i]
    // The three points at once, one lane each.
    Lanes acc = Splat(0.0f);
    for (int i = 0; i < kTaps; ++i)
        acc += coeffs_[i] * h[i];
    return std::max(std::max(std::fabs(acc[0]), std::fabs(acc[1])), std::fabs(acc[2]));
}

void Interpolator4x::Reset() {
    for (float& v : history_)
        v = 0.0f;
}

} // namespace riruv::dsp
