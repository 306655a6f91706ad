/*
 * Turns interleaved frames into one reading per frame, the largest over the channels. The
 * constructors fix the tap set by rate and the kernel; each Push then lays a channel's new samples
 * behind the 36 kept from the last call, so successive blocks read as one unbroken signal.
 */
#include "true_peak.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace riruv::dsp {

const float TruePeakDetector::kWide32[16] = {
    6.354249693e-01f, -2.086436965e-01f, 1.214571149e-01f, -8.287925915e-02f,
    6.061101274e-02f, -4.586565868e-02f, 3.527833983e-02f, -2.728666944e-02f,
    2.106676089e-02f, -1.614036588e-02f, 1.220756224e-02f, -9.066119205e-03f,
    6.570919899e-03f, -4.610911087e-03f, 3.097072119e-03f, -3.059746131e-03f};
const float TruePeakDetector::kWide20[10] = {
    6.330922594e-01f,  -2.018150151e-01f, 1.106223110e-01f,  -6.879614259e-02f, 4.422555480e-02f,
    -2.821599194e-02f, 1.739448122e-02f,  -1.009891976e-02f, 5.332792730e-03f,  -2.797780621e-03f};
// Each tap weighs two samples, so a set sums to about one half for unit gain: 0.6086 - 0.1400 +
// 0.0374 - 0.0061 = 0.4999.
const float TruePeakDetector::kWide8[4] = {6.085921087e-01f, -1.400331438e-01f, 3.743146756e-02f,
                                           -6.091548834e-03f};
const float TruePeakDetector::kNarrow[kNarrowTaps] = {6.085921087e-01f, -1.400331438e-01f,
                                                      3.743146756e-02f, -6.091548834e-03f};

extern const TruePeakKernel kTruePeakSse2;
#ifdef RIRUV_WIDE_KERNELS
extern const TruePeakKernel kTruePeakAvx2;
extern const TruePeakKernel kTruePeakAvx512;
#endif

namespace {
constexpr std::array kAll = {
#ifdef RIRUV_WIDE_KERNELS
    &kTruePeakAvx512,
    &kTruePeakAvx2,
#endif
    &kTruePeakSse2,
};
} // namespace

std::span<const TruePeakKernel* const> TruePeakKernels() {
    return kAll;
}

const TruePeakKernel& BestTruePeakKernel() {
    // The first supported entry wins, so the order of kAll is the order of preference.
    for (const TruePeakKernel* k : kAll)
        if (k->supported())
            return *k;
    return kTruePeakSse2;
}

TruePeakDetector::TruePeakDetector(std::uint32_t channels, double rate)
    : TruePeakDetector(channels, rate, BestTruePeakKernel()) {}

// wide_ and pairs_ must switch at the same rates, since pairs_ tells the kernel how many taps to
// read: 16 at 44100, 10 at 48000, 4 at 96000.
TruePeakDetector::TruePeakDetector(std::uint32_t channels, double rate,
                                   const TruePeakKernel& kernel)
    : channels_(std::min<std::uint32_t>(channels, 8)), kernel_(&kernel),
      wide_(rate >= 88200   ? kWide8
            : rate >= 48000 ? kWide20
                            : kWide32),
      pairs_(rate >= 88200   ? 4
             : rate >= 48000 ? 10
                             : 16) {}

void TruePeakDetector::Push(const float* frames, std::uint32_t count, bool truePeak, float* peak,
                            float floor) {
    // Each channel in one contiguous run after its history, split from the frames in one pass.
    for (std::uint32_t f = 0; f < count; ++f)
        for (std::uint32_t c = 0; c < channels_; ++c)
            run_[c][kHistory + f] = frames[static_cast<std::size_t>(f) * channels_ + c];
    // Kernels raise whole vectors, so the padding is cleared too: with 16 lanes, a count of 10
    // touches peak[0] to peak[15].
    std::fill_n(peak, count + kPadding, 0.0f);
    for (std::uint32_t c = 0; c < channels_; ++c) {
        float* run = run_[c];
        if (truePeak) {
            std::fill_n(run + kHistory + count, kPadding, 0.0f);
            kernel_->run(run, count, wide_, pairs_, floor, peak);
        } else {
            // Reads at the same delay as the kernels, so both modes stay aligned in time.
            for (std::uint32_t f = 0; f < count; ++f)
                peak[f] = std::max(peak[f], std::fabs(run[kHistory - kDelay + f]));
        }
        // A count of 10 keeps run[10] to run[45]: 26 older samples, then the 10 new ones.
        std::copy_n(run + count, kHistory, run);
    }
}

void TruePeakDetector::Reset() {
    for (auto& r : run_)
        std::fill_n(r, kHistory, 0.0f);
}

} // namespace riruv::dsp
