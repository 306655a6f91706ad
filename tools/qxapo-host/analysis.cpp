/*
 * Measures a signal with libebur128 and FFTW. Loudness feeds frames to the library and turns its
 * failures and infinities into no value. Transfer collects output and reference side by side, and
 * each time its buffers fill, window() adds the power of both and their cross-spectrum to running
 * sums. The power and response getters only scale or divide those sums, so they can be asked at
 * any point between calls to add.
 */
#include "analysis.h"

#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "qxplat/mmreg.h"

namespace qxhost {

// Walks the mask from its lowest bit, each set bit being the next channel. Mask 0x3F with 6
// channels gives left, right, center, unused, left surround, right surround.
std::vector<int> ebu_channels(std::uint32_t mask, unsigned channels) {
    if (mask == 0)
        mask = default_mask(channels);
    std::vector<int> kinds;
    // The bit becomes 0 once it is shifted out at the top, which ends the walk when the mask names
    // too few channels; bits beyond the channel count are ignored.
    for (std::uint32_t bit = 1; bit != 0 && kinds.size() < channels; bit <<= 1) {
        if (!(mask & bit))
            continue;
        switch (bit) {
        case SPEAKER_LOW_FREQUENCY:
            kinds.push_back(EBUR128_UNUSED);
            break;
        case SPEAKER_FRONT_RIGHT:
        case SPEAKER_FRONT_RIGHT_OF_CENTER:
        case SPEAKER_TOP_FRONT_RIGHT:
            kinds.push_back(EBUR128_RIGHT);
            break;
        case SPEAKER_FRONT_CENTER:
        case SPEAKER_TOP_CENTER:
        case SPEAKER_TOP_FRONT_CENTER:
        case SPEAKER_TOP_BACK_CENTER:
            kinds.push_back(EBUR128_CENTER);
            break;
        case SPEAKER_BACK_LEFT:
        case SPEAKER_SIDE_LEFT:
            kinds.push_back(EBUR128_LEFT_SURROUND);
            break;
        case SPEAKER_BACK_RIGHT:
        case SPEAKER_SIDE_RIGHT:
        case SPEAKER_BACK_CENTER:
            kinds.push_back(EBUR128_RIGHT_SURROUND);
            break;
        default: // the left front ones, the top left ones
            kinds.push_back(EBUR128_LEFT);
            break;
        }
    }
    // More channels than the mask names: libebur128's own default for the rest, which leaves
    // channels beyond the sixth out.
    static const int fallback[] = {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                                   EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    // The fallback is picked by the channel's position: mask 0x3 with 4 channels gives left and
    // right from the mask, then center and unused from the table.
    while (kinds.size() < channels)
        kinds.push_back(kinds.size() < 6 ? fallback[kinds.size()] : EBUR128_UNUSED);
    return kinds;
}

struct Loudness::State {
    ebur128_state* st = nullptr;
    ~State() {
        if (st)
            ebur128_destroy(&st);
    }
};

Loudness::Loudness(unsigned channels, unsigned rate, const std::vector<int>& kinds)
    : state_(std::make_unique<State>()) {
    // If the library can't make a state, st stays null: add then does nothing and both results are
    // empty.
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    state_->st = st;
    if (st)
        for (unsigned c = 0; c < channels && c < kinds.size(); ++c)
            ebur128_set_channel(st, c, kinds[c]);
}

Loudness::~Loudness() = default;

void Loudness::add(const float* frames, std::size_t count) {
    if (state_->st && count > 0)
        ebur128_add_frames_float(state_->st, frames, count);
}

// Silence comes out of the library as minus infinity, which the finite test turns into no value.
std::optional<double> Loudness::integrated_lufs() const {
    double v = 0;
    if (!state_->st || ebur128_loudness_global(state_->st, &v) != EBUR128_SUCCESS ||
        !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> Loudness::range_lu() const {
    double v = 0;
    // A range can be finite even for silence, so it counts only when there is an integrated
    // loudness too.
    if (!state_->st || ebur128_loudness_range(state_->st, &v) != EBUR128_SUCCESS ||
        !std::isfinite(v) || !integrated_lufs())
        return std::nullopt;
    return v;
}

// fftw's planner is not thread-safe: plans are made under one lock.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

// One channel's transform buffers and the plan bound to them; every channel and both signals go
// through the same pair in turn.
struct Transfer::Plan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    Plan() {
        std::lock_guard lock(planner_lock());
        in = fftwf_alloc_real(kSize);
        out = fftwf_alloc_complex(kBins);
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kSize), in, out, FFTW_ESTIMATE);
    }
    ~Plan() {
        // Destroying a plan touches the planner's shared state as making one does, so it takes the
        // same lock.
        std::lock_guard lock(planner_lock());
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
};

Transfer::Transfer(unsigned channels, double rate)
    : channels_(channels), rate_(rate), hann_(kSize), y_(kSize * channels), x_(kSize * channels),
      pyy_(kBins * channels, 0.0), pxx_(kBins * channels, 0.0), pxy_(kBins * channels),
      plan_(std::make_unique<Plan>()) {
    // Dividing by kSize, not kSize - 1, makes the window periodic: points half a window apart add
    // up to 1, so the overlapped windows weigh the samples evenly.
    for (std::size_t i = 0; i < kSize; ++i)
        hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSize));
}

Transfer::~Transfer() = default;

// Splits the interleaved frames by channel and runs a window whenever kSize frames are held. The
// first takes 4096 frames and each later one 2048 more, so 8192 frames give 3 windows; a tail that
// fills no window is not measured.
void Transfer::add(const float* output, const float* reference, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < channels_; ++c) {
            y_[c * kSize + filled_] = output[i * channels_ + c];
            x_[c * kSize + filled_] = reference[i * channels_ + c];
        }
        if (++filled_ == kSize) {
            window();
            // The second half starts the next window.
            for (unsigned c = 0; c < channels_; ++c) {
                std::copy(y_.begin() + c * kSize + kSize / 2, y_.begin() + (c + 1) * kSize,
                          y_.begin() + c * kSize);
                std::copy(x_.begin() + c * kSize + kSize / 2, x_.begin() + (c + 1) * kSize,
                          x_.begin() + c * kSize);
            }
            filled_ = kSize / 2;
        }
    }
}

void Transfer::window() {
    std::vector<std::complex<double>> y(kBins);
    for (unsigned c = 0; c < channels_; ++c) {
        for (std::size_t k = 0; k < kSize; ++k)
            plan_->in[k] = y_[c * kSize + k] * hann_[k];
        fftwf_execute(plan_->plan);
        // The output's spectrum is copied out because the reference's transform overwrites the
        // same buffer.
        for (std::size_t b = 0; b < kBins; ++b)
            y[b] = {plan_->out[b][0], plan_->out[b][1]};
        for (std::size_t k = 0; k < kSize; ++k)
            plan_->in[k] = x_[c * kSize + k] * hann_[k];
        fftwf_execute(plan_->plan);
        for (std::size_t b = 0; b < kBins; ++b) {
            std::complex<double> x(plan_->out[b][0], plan_->out[b][1]);
            pyy_[c * kBins + b] += std::norm(y[b]);
            pxx_[c * kBins + b] += std::norm(x);
            // Summed as complex numbers, so that what is unrelated to the reference tends to
            // cancel over the windows, while a steady phase between the two adds up.
            pxy_[c * kBins + b] += y[b] * std::conj(x);
        }
    }
    ++windows_;
}

namespace {
std::vector<double> mean_power(const std::vector<double>& per_channel, unsigned channels,
                               std::size_t windows) {
    if (windows == 0 || channels == 0)
        return {};
    std::vector<double> p(Transfer::kBins, 0.0);
    // A full-scale sine centered on a bin has magnitude kSize / 2 there, halved by the Hann
    // window's mean of 0.5: 4096 / 4 = 1024. Dividing by its square gives 1, or 0 dB; windows and
    // channels make the sum a mean.
    double norm =
        static_cast<double>(windows) * channels * (Transfer::kSize / 4.0) * (Transfer::kSize / 4.0);
    for (unsigned c = 0; c < channels; ++c)
        for (std::size_t b = 0; b < p.size(); ++b)
            p[b] += per_channel[c * Transfer::kBins + b] / norm;
    return p;
}
} // namespace

std::vector<double> Transfer::output_power() const {
    return mean_power(pyy_, channels_, windows_);
}

std::vector<double> Transfer::reference_power() const {
    return mean_power(pxx_, channels_, windows_);
}

// Divides the summed cross-spectrum by the reference's summed power; both hold the same number of
// windows, so no averaging is needed. A ratio of 0.5 gives about -6 dB.
std::vector<double> Transfer::response_db(unsigned c) const {
    if (windows_ == 0 || c >= channels_)
        return {};
    std::vector<double> db(kBins, NAN);
    const double* pxx = pxx_.data() + c * kBins;
    double peak = *std::max_element(pxx, pxx + kBins);
    // Bins 60 dB or more below the channel's strongest reference bin stay NaN, as the ratio there
    // would be mostly noise. A silent reference has a peak of 0, and the second test keeps all its
    // bins NaN.
    for (std::size_t b = 0; b < kBins; ++b)
        if (pxx[b] > peak * 1e-6 && pxx[b] > 0) {
            double h = std::abs(pxy_[c * kBins + b]) / pxx[b];
            if (h > 0)
                db[b] = 20.0 * std::log10(h);
        }
    return db;
}

} // namespace qxhost
