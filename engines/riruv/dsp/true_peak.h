// Inter-sample peak detection for the limiter. Each channel is interpolated to four points per
// sample by two half-band stages (to twice the rate, then 8 taps to four times), both flat within
// 0.004 up to 20 kHz; the largest of an interval's points is then refined to the vertex of the
// parabola through it and its two neighbours. Four points alone read a 20 kHz sine up to 0.56 dB
// low; refined, a sine's peak reads within -0.052 to +0.032 dB at any frequency up to 20 kHz at
// 44.1 kHz, and closer at higher rates. The first stage takes 32 taps below 48 kHz, where 20 kHz
// is close to half the rate, 20 from 48 kHz and 8 from 88.2 kHz, all centred alike: the delay
// is the same at every rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace riruv::dsp {

// The arithmetic of one interval's reading, in one kernel per instruction set
// (true_peak_kernel*.cpp), chosen by what the processor runs. `history` holds kHistory + count
// samples of one channel, oldest first, and is readable kPadding floats beyond; `wide` holds the
// first stage's `pairs` taps (16, 10 or 4); peak[f] is raised to the reading of the interval from
// sample f + kHistory - kDelay to the next one, exact where it may reach `floor` (below, only
// known to be below).
struct TruePeakKernel {
    const char* name;
    void (*run)(const float* history, std::uint32_t count, const float* wide, int pairs,
                float floor, float* peak);
    bool (*supported)();
};

class TruePeakDetector {
  public:
    static constexpr std::uint32_t kDelay = 18; // the interval read lags the newest sample
    static constexpr std::uint32_t kHistory = 2 * kDelay;
    static constexpr std::uint32_t kMaxBlock = 512;
    static constexpr std::uint32_t kPadding = 64;
    static constexpr int kNarrowTaps = 4;
    // The first stage's taps, nearest pair first: the point halfway between two samples is
    // sum(wide[i] * (x[n - i] + x[n + 1 + i])). Each set is designed minimax (Lawson's
    // iteration) for a flat response up to 20 kHz at the lowest rate it serves (44.1, 48 and
    // 88.2 kHz); the second stage likewise up to 20 kHz at 88.2 kHz, on the twice-rate sequence.
    static const float kWide32[16];
    static const float kWide20[10];
    static const float kWide8[4];
    static const float kNarrow[kNarrowTaps];
    // Largest correction the refinement may add, as a share of the point: a full-band sine's
    // own (1 / cos(pi / 8) - 1), so that nothing outside the band can read far high.
    static constexpr float kMaxRefinement = 0.0823922f;

    // The taps for `rate` (0: the longest, for any rate).
    explicit TruePeakDetector(std::uint32_t channels, double rate = 0);
    TruePeakDetector(std::uint32_t channels, double rate, const TruePeakKernel& kernel);

    // Pushes `count` (at most kMaxBlock) interleaved frames. With `truePeak`, peak[f] becomes the
    // largest reading over the channels of the interval from sample n - kDelay to n - kDelay + 1,
    // n being frame f; without, the largest magnitude of sample n - kDelay. `peak` holds
    // count + kPadding floats (those beyond count are scratch). A reading under `floor` may be
    // left unrefined: it stays under it.
    void Push(const float* frames, std::uint32_t count, bool truePeak, float* peak,
              float floor = 0.0f);
    void Reset();

  private:
    std::uint32_t channels_;
    const TruePeakKernel* kernel_;
    const float* wide_;
    int pairs_;
    // Each channel's history, then the new samples and the kernels' padding.
    static constexpr std::uint32_t kSpan = kHistory + kMaxBlock + kPadding;
    alignas(64) float run_[8][kSpan] = {};
};

// The kernels of this build, widest first; the baseline is always last and always supported.
std::span<const TruePeakKernel* const> TruePeakKernels();
const TruePeakKernel& BestTruePeakKernel();

} // namespace riruv::dsp
