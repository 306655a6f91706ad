// Inter-sample peak detection for the limiter. Each channel is interpolated to four points per
// sample by two half-band stages (32 taps to twice the rate, then 8 to four times), both flat
// within 0.004 up to 20 kHz at 44.1 kHz; the largest of an interval's points is then refined to
// the vertex of the parabola through it and its two neighbours. Four points alone read a 20 kHz
// sine up to 0.56 dB low; refined, a sine's peak reads within -0.052 to +0.032 dB at any
// frequency up to 20 kHz at 44.1 or 48 kHz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace riruv::dsp {

// The arithmetic of one interval's reading, in one kernel per instruction set
// (true_peak_kernel*.cpp), chosen by what the processor runs. `history` holds kHistory + count
// samples of one channel, oldest first, and is readable kPadding floats beyond; peak[f] is raised
// to the reading of the interval from sample f + kHistory - kDelay to the next one.
struct TruePeakKernel {
    const char* name;
    void (*run)(const float* history, std::uint32_t count, float* peak);
    bool (*supported)();
};

class TruePeakDetector {
  public:
    static constexpr std::uint32_t kDelay = 18; // the interval read lags the newest sample
    static constexpr std::uint32_t kHistory = 2 * kDelay;
    static constexpr std::uint32_t kMaxBlock = 256;
    static constexpr std::uint32_t kPadding = 64;
    static constexpr int kWideTaps = 16; // half of the first stage's symmetric taps
    static constexpr int kNarrowTaps = 4;
    // The first stage's taps, nearest pair first: the point halfway between two samples is
    // sum(wide[i] * (x[n - i] + x[n + 1 + i])). Designed minimax (Lawson's iteration) for a flat
    // response up to 20 kHz at 44.1 kHz; the second stage likewise up to half of that, on the
    // twice-rate sequence.
    static const float kWide[kWideTaps];
    static const float kNarrow[kNarrowTaps];
    // Largest correction the refinement may add, as a share of the point: a full-band sine's
    // own (1 / cos(pi / 8) - 1), so that nothing outside the band can read far high.
    static constexpr float kMaxRefinement = 0.0823922f;

    explicit TruePeakDetector(std::uint32_t channels);
    explicit TruePeakDetector(std::uint32_t channels, const TruePeakKernel& kernel);

    // Pushes `count` (at most kMaxBlock) interleaved frames. With `truePeak`, peak[f] becomes the
    // largest reading over the channels of the interval from sample n - kDelay to n - kDelay + 1,
    // n being frame f; without, the largest magnitude of sample n - kDelay. `peak` holds
    // count + kPadding floats (those beyond count are scratch).
    void Push(const float* frames, std::uint32_t count, bool truePeak, float* peak);
    void Reset();

  private:
    std::uint32_t channels_;
    const TruePeakKernel* kernel_;
    // Each channel's history, then the new samples and the kernels' padding.
    static constexpr std::uint32_t kSpan = kHistory + kMaxBlock + kPadding;
    alignas(64) float run_[8][kSpan] = {};
};

// The kernels of this build, widest first; the baseline is always last and always supported.
std::span<const TruePeakKernel* const> TruePeakKernels();
const TruePeakKernel& BestTruePeakKernel();

} // namespace riruv::dsp
