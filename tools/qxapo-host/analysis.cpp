/*
 * Measures interleaved float audio as it arrives in chunks of any size: loudness and true peak, an
 * averaged spectrum, and a level for each tenth of a second. Each class keeps running state
 * between add calls, so results don't depend on how the audio is cut up. Loudness and Spectrum
 * give no value where there is nothing to measure.
 */
#include "analysis.h"

#include <ebur128.h>
#include <fftw3.h>

#include <cmath>
#include <mutex>
#include <numbers>

namespace qxhost {

// One state measures loudness over all channels together. True peak has its own single-channel
// states, one per lane and channel, so work on different lanes shares no library state.
Loudness::Loudness(unsigned channels, unsigned rate, unsigned lanes)
    : channels_(channels), rate_(rate), peaks_(lanes) {
    state_ = ebur128_init(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
    for (auto& lane : peaks_)
        for (unsigned c = 0; c < channels; ++c)
            lane.push_back(ebur128_init(1, rate, EBUR128_MODE_TRUE_PEAK));
}

Loudness::~Loudness() {
    if (state_)
        ebur128_destroy(&state_);
    for (auto& lane : peaks_)
        for (auto*& p : lane)
            if (p)
                ebur128_destroy(&p);
}

void Loudness::add(const float* frames, std::size_t count) {
    add_loudness(frames, count);
    add_true_peak(frames, count);
}

void Loudness::add_loudness(const float* frames, std::size_t count) {
    if (count == 0)
        return;
    frames_ += count;
    // Counts single samples, not frames, and only beyond full scale: exactly 1.0 is not clipped.
    for (std::size_t i = 0; i < count * channels_; ++i)
        if (std::fabs(frames[i]) > 1.0f)
            ++clipped_;
    if (state_)
        ebur128_add_frames_float(state_, frames, count);
}

// Picks one channel at a time out of the interleaved frames, since its states are mono. It doesn't
// count frames, so true_peak_dbtp gives nothing until add_loudness has been called too.
void Loudness::add_true_peak(const float* frames, std::size_t count, unsigned lane) {
    std::vector<float> one(count);
    for (unsigned c = 0; c < channels_; ++c) {
        if (!peaks_[lane][c])
            continue;
        for (std::size_t i = 0; i < count; ++i)
            one[i] = frames[i * channels_ + c];
        ebur128_add_frames_float(peaks_[lane][c], one.data(), count);
    }
}

std::optional<double> Loudness::integrated_lufs() const {
    double v = 0;
    // Silence, or input too short for one measuring block, yields minus infinity, which is
    // reported as no value.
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

// The result is the highest peak over all lanes and channels, so it doesn't matter which lane saw
// which part. A linear peak of 1.0 is 0 dBTP.
std::optional<double> Loudness::true_peak_dbtp() const {
    if (frames_ == 0)
        return std::nullopt;
    double peak = 0;
    for (unsigned c = 0; c < channels_; ++c) {
        double p = 0;
        for (const auto& lane : peaks_)
            if (lane[c] && ebur128_true_peak(lane[c], 0, &p) == EBUR128_SUCCESS)
                peak = std::max(peak, p);
    }
    if (peak <= 0)
        return std::nullopt;
    return 20.0 * std::log10(peak);
}

// fftw's planner is not thread-safe: plans are made under one lock.
std::mutex& planner_lock() {
    static std::mutex m;
    return m;
}

struct Spectrum::Plan {
    float* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
    Plan() {
        std::lock_guard lock(planner_lock());
        in = fftwf_alloc_real(kSize);
        out = fftwf_alloc_complex(kSize / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d(static_cast<int>(kSize), in, out, FFTW_ESTIMATE);
    }
    // Destroying a plan needs the same lock as making one; fftwf_execute does not, so transforms
    // run without it.
    ~Plan() {
        std::lock_guard lock(planner_lock());
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
};

Spectrum::Spectrum(unsigned channels, double rate)
    : channels_(channels), rate_(rate), window_(kSize), sum_(kSize / 2 + 1, 0.0),
      plan_(std::make_unique<Plan>()) {
    for (std::size_t i = 0; i < kSize; ++i)
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2 * std::numbers::pi * i / kSize));
    fill_.reserve(kSize);
}

// Defined here because unique_ptr needs the complete Plan to delete it.
Spectrum::~Spectrum() = default;

void Spectrum::add(const float* frames, std::size_t count) {
    // The first two channels are averaged into one signal, so opposite samples such as 0.5 and
    // -0.5 cancel out.
    unsigned used = std::min(channels_, 2u);
    for (std::size_t i = 0; i < count; ++i) {
        float v = 0;
        for (unsigned c = 0; c < used; ++c)
            v += frames[i * channels_ + c];
        fill_.push_back(v / static_cast<float>(used));
        // Windows follow each other without overlap. Samples short of a full window wait in fill_
        // for the next call and don't show in power() until then.
        if (fill_.size() == kSize) {
            for (std::size_t k = 0; k < kSize; ++k)
                plan_->in[k] = fill_[k] * window_[k];
            fftwf_execute(plan_->plan);
            for (std::size_t b = 0; b < sum_.size(); ++b) {
                double re = plan_->out[b][0], im = plan_->out[b][1];
                sum_[b] += re * re + im * im;
            }
            ++windows_;
            fill_.clear();
        }
    }
}

std::vector<double> Spectrum::power() const {
    if (windows_ == 0)
        return {};
    std::vector<double> p(sum_.size());
    // Normalized so that a full-scale sine peaks near 0 dB.
    double norm = static_cast<double>(windows_) * (kSize / 4.0) * (kSize / 4.0);
    for (std::size_t b = 0; b < p.size(); ++b)
        p[b] = sum_[b] / norm;
    return p;
}

LevelTrack::LevelTrack(unsigned channels, double rate)
    : channels_(channels), block_(static_cast<std::size_t>(rate / 10)) {}

void LevelTrack::add(const float* frames, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        for (unsigned c = 0; c < channels_; ++c) {
            double v = frames[i * channels_ + c];
            sum_ += v * v;
        }
        // A block is a tenth of a second, 4800 frames at 48000 Hz, and takes the mean square over
        // all channels. A mean of 0.25 gives about -6 dB, and silence is held at -120. An
        // unfinished block at the end gets no entry.
        if (++n_ == block_) {
            double ms = sum_ / static_cast<double>(n_ * channels_);
            db_.push_back(ms > 1e-12 ? 10.0 * std::log10(ms) : -120.0);
            n_ = 0;
            sum_ = 0;
        }
    }
}

} // namespace qxhost
