#include "true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "lanes.h"

namespace riruv::dsp {

namespace {

// Offset in samples from the point k/4 after sample n-kDelay to sample n-i, the one tap i weighs.
double Offset(int k, int i) {
    return static_cast<double>(Interpolator4x::kDelay - 1 - i) + (1.0 - k / 4.0);
}

// Solves a small dense system in place by Gaussian elimination with partial pivoting.
template <int N> void Solve(double (&a)[N][N], double (&b)[N]) {
    for (int c = 0; c < N; ++c) {
        int p = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        std::swap(b[c], b[p]);
        for (int r = c + 1; r < N; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < N; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = N - 1; c >= 0; --c) {
        for (int k = c + 1; k < N; ++k)
            b[c] -= a[c][k] * b[k];
        b[c] /= a[c][c];
    }
}

} // namespace

void Interpolator4x::Design(int k, double* taps) {
    // Least-squares fit, over 0 to kBandEdge of the sample rate's half, of a response whose gain
    // is 1 / cos(w / 8): the true peak of a sine lies at most an eighth of a sample from the
    // nearest of the four points per sample, where a sine of frequency w reads cos(w / 8) of its
    // peak. Twelve taps cannot be flat that close to half the rate, so the fit is what keeps the
    // tones near 20 kHz at 44.1 kHz from reading low; the ripple it leaves reads high, which only
    // limits a little more.
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kBandEdge = 0.92;
    constexpr int kGrid = 512;
    double a[kTaps][kTaps] = {};
    double b[kTaps] = {};
    for (int s = 0; s <= kGrid; ++s) {
        const double w = kBandEdge * kPi * s / kGrid;
        const double target = 1.0 / std::cos(w / 8.0);
        for (int r = 0; r < kTaps; ++r) {
            b[r] += target * std::cos(w * Offset(k, r));
            for (int c = 0; c < kTaps; ++c)
                a[r][c] += std::cos(w * (Offset(k, r) - Offset(k, c)));
        }
    }
    Solve(a, b);
    std::copy(b, b + kTaps, taps);
}

Interpolator4x::Interpolator4x() {
    for (int k = 1; k <= 3; ++k) {
        double taps[kTaps];
        Design(k, taps);
        for (int i = 0; i < kTaps; ++i)
            coeffs_[k - 1][i] = static_cast<float>(taps[i]);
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
