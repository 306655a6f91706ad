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

std::uint32_t default_mask(unsigned channels) {
    switch (channels) {
    case 1:
        return SPEAKER_FRONT_CENTER;
    case 2:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    case 3:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER;
    case 4:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 5:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER | SPEAKER_BACK_LEFT |
               SPEAKER_BACK_RIGHT;
    case 6:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
               SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT;
    case 7:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
               SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_CENTER | SPEAKER_SIDE_LEFT | SPEAKER_SIDE_RIGHT;
    case 8:
        return SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT | SPEAKER_FRONT_CENTER |
               SPEAKER_LOW_FREQUENCY | SPEAKER_BACK_LEFT | SPEAKER_BACK_RIGHT | SPEAKER_SIDE_LEFT |
               SPEAKER_SIDE_RIGHT;
    default:
        return 0;
    }
}

std::vector<int> ebu_channels(std::uint32_t mask, unsigned channels) {
    if (mask == 0)
        mask = default_mask(channels);
    std::vector<int> kinds;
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
    while (kinds.size() < channels)
        kinds.push_back(kinds.size() < 6 ? fallback[kinds.size()] : EBUR128_UNUSED);
    return kinds;
}

Loudness::Loudness(unsigned channels, unsigned rate, const std::vector<int>& kinds) {
    state_ = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    if (state_)
        for (unsigned c = 0; c < channels && c < kinds.size(); ++c)
            ebur128_set_channel(state_, c, kinds[c]);
}

Loudness::~Loudness() {
    if (state_)
        ebur128_destroy(&state_);
}

void Loudness::add(const float* frames, std::size_t count) {
    if (state_ && count > 0)
        ebur128_add_frames_float(state_, frames, count);
}

std::optional<double> Loudness::integrated_lufs() const {
    double v = 0;
    if (!state_ || ebur128_loudness_global(state_, &v) != EBUR128_SUCCESS || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> Loudness::range_lu() const {
    double v = 0;
    if (!state_ || ebur128_loudness_range(state_, &v) != EBUR128_SUCCESS || !std::isfinite(v) ||
        !integrated_lufs())
        return std::nullopt;
    return v;
}

namespace {

using Lanes = float __attribute__((vector_size(16)));

// The largest magnitude of the phases' outputs over frames [0, count) of x (x[-k] for k up to
// Taps - 1 are the frames before): each frame's window is loaded once, four frames at a time,
// for every phase, and the sums stay in registers.
template <unsigned Phases, unsigned Taps>
float phase_peak(const float* x, std::size_t count, const float (&taps)[Phases][Taps]) {
    Lanes most = {0, 0, 0, 0};
    std::size_t n = 0;
    for (; n + 4 <= count; n += 4) {
        Lanes sum[Phases] = {};
        for (unsigned k = 0; k < Taps; ++k) {
            Lanes v;
            std::memcpy(&v, x + n - k, sizeof v);
            for (unsigned p = 0; p < Phases; ++p)
                sum[p] += taps[p][k] * v;
        }
        for (unsigned p = 0; p < Phases; ++p) {
            Lanes magnitude = sum[p] < 0 ? -sum[p] : sum[p];
            most = magnitude > most ? magnitude : most;
        }
    }
    float peak = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
    for (; n < count; ++n)
        for (unsigned p = 0; p < Phases; ++p) {
            float sum = 0;
            for (unsigned k = 0; k < Taps; ++k)
                sum += taps[p][k] * x[n - k];
            peak = std::max(peak, std::fabs(sum));
        }
    return peak;
}

} // namespace

TruePeak::TruePeak(unsigned stride, unsigned first, unsigned count, unsigned rate)
    : stride_(stride), first_(first), count_(count) {
    factor_ = rate < 96000 ? 4 : rate < 192000 ? 2 : 1;
    // Tap j of the prototype goes to phase j % factor on x[n - j / factor]. Phase 0's only tap
    // that is not 0 is the middle one, 1: that phase is the signal itself, its sample peak.
    for (unsigned j = 0; j < kTaps && factor_ > 1; ++j) {
        double m = static_cast<double>(j) - (kTaps - 1) / 2.0;
        double x = m * std::numbers::pi / factor_;
        double c = std::fabs(m) > 1e-9 ? std::sin(x) / x : 1.0;
        c *= 0.5 * (1 - std::cos(2 * std::numbers::pi * j / (kTaps - 1)));
        unsigned phase = j % factor_, k = j / factor_;
        if (phase == 0 || std::fabs(c) < 1e-9)
            continue;
        if (factor_ == 4)
            taps4_[phase - 1][k] = static_cast<float>(c);
        else
            taps2_[0][k] = static_cast<float>(c);
    }
    history_.assign(count, std::vector<float>(kHistory, 0.0f));
}

void TruePeak::add(const float* frames, std::size_t count) {
    if (count == 0)
        return;
    line_.resize(kHistory + count);
    float peak = peak_;
    for (unsigned c = 0; c < count_; ++c) {
        // The channel's samples after the ones before them: line_[kHistory + n] is frame n.
        std::copy(history_[c].begin(), history_[c].end(), line_.begin());
        float* x = line_.data() + kHistory;
        for (std::size_t n = 0; n < count; ++n) {
            x[n] = frames[n * stride_ + first_ + c];
            peak = std::max(peak, std::fabs(x[n]));
        }
        if (factor_ == 4)
            peak = std::max(peak, phase_peak(x, count, taps4_));
        else if (factor_ == 2)
            peak = std::max(peak, phase_peak(x, count, taps2_));
        std::copy(line_.end() - kHistory, line_.end(), history_[c].begin());
    }
    peak_ = peak;
}

// fftw's planner is not thread-safe: plans are made under one lock.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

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
    for (std::size_t i = 0; i < kSize; ++i)
        hann_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSize));
}

Transfer::~Transfer() = default;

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
        for (std::size_t b = 0; b < kBins; ++b)
            y[b] = {plan_->out[b][0], plan_->out[b][1]};
        for (std::size_t k = 0; k < kSize; ++k)
            plan_->in[k] = x_[c * kSize + k] * hann_[k];
        fftwf_execute(plan_->plan);
        for (std::size_t b = 0; b < kBins; ++b) {
            std::complex<double> x(plan_->out[b][0], plan_->out[b][1]);
            pyy_[c * kBins + b] += std::norm(y[b]);
            pxx_[c * kBins + b] += std::norm(x);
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

std::vector<double> Transfer::response_db(unsigned c) const {
    if (windows_ == 0 || c >= channels_)
        return {};
    std::vector<double> db(kBins, NAN);
    const double* pxx = pxx_.data() + c * kBins;
    double peak = *std::max_element(pxx, pxx + kBins);
    for (std::size_t b = 0; b < kBins; ++b)
        if (pxx[b] > peak * 1e-6 && pxx[b] > 0) {
            double h = std::abs(pxy_[c * kBins + b]) / pxx[b];
            if (h > 0)
                db[b] = 20.0 * std::log10(h);
        }
    return db;
}

LevelTrack::LevelTrack(unsigned channels, double rate)
    : channels_(channels), block_(static_cast<std::size_t>(rate / 10)) {}

void LevelTrack::add(const float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < channels_; ++c) {
            double v = frames[i * channels_ + c];
            sum_ += v * v;
        }
        if (++n_ == block_) {
            double ms = sum_ / static_cast<double>(n_ * channels_);
            db_.push_back(ms > 1e-12 ? 10.0 * std::log10(ms) : -120.0);
            n_ = 0;
            sum_ = 0;
        }
    }
}

} // namespace qxhost
