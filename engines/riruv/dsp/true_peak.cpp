#include "true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "lanes.h"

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
    for (int k = 1; k <= 3; ++k) {
        double sum = 0.0;
        for (int i = 0; i < kTaps; ++i)
            sum += Tap(k, i);
        // Normalised to unity gain at DC, so a constant never reads above itself.
        for (int i = 0; i < kTaps; ++i)
            coeffs_[k - 1][i] = static_cast<float>(Tap(k, i) / sum);
    }
}

float Interpolator4x::Push(float x) {
    float between = 0.0f;
    PushBlock(&x, 1, 1, &between);
    return between;
}

RIRUV_VECTOR_CLONES void Interpolator4x::PushBlock(const float* x, std::size_t stride,
                                                   std::uint32_t count, float* between) {
    // The history and the new samples in one contiguous run: buf[kTaps - 1 + f] is sample f.
    // Four frames are computed side by side, one lane each, and a last partial group is padded,
    // so every frame goes through the same arithmetic wherever a buffer starts.
    float buf[kTaps - 1 + kMaxBlock + 4];
    std::copy(tail_, tail_ + kTaps - 1, buf);
    for (std::uint32_t f = 0; f < count; ++f)
        buf[kTaps - 1 + f] = x[f * stride];
    std::fill(buf + kTaps - 1 + count, buf + kTaps - 1 + count + 4, 0.0f);
    for (std::uint32_t f = 0; f < count; f += 4) {
        Lanes most = Splat(0.0f);
        for (int k = 0; k < 3; ++k) {
            // Two partial sums halve the chain of dependent additions.
            Lanes even = Splat(0.0f), odd = Splat(0.0f);
            for (int i = 0; i < kTaps; i += 2) {
                Lanes h0, h1;
                std::memcpy(&h0, buf + kTaps - 1 + f - i, sizeof h0);
                std::memcpy(&h1, buf + kTaps - 2 + f - i, sizeof h1);
                even += Splat(coeffs_[k][i]) * h0;
                odd += Splat(coeffs_[k][i + 1]) * h1;
            }
            const Lanes acc = even + odd;
            const Lanes a = acc < 0 ? -acc : acc;
            most = most < a ? a : most;
        }
        const std::uint32_t n = count - f < 4 ? count - f : 4;
        for (std::uint32_t l = 0; l < n; ++l)
            between[f + l] = std::max(between[f + l], most[l]);
    }
    std::copy(buf + count, buf + count + kTaps - 1, tail_);
}

void Interpolator4x::Reset() {
    for (float& v : tail_)
        v = 0.0f;
}

} // namespace riruv::dsp
