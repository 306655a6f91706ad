// The measures of a signal that need no library: the default speaker mask of a channel count,
// the true peak (libebur128's interpolator written out) and the level over time. Built for both
// targets; analysis.cpp has the measures that use libebur128 and fftw.
#include "analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "qxtools/platform_seam.h"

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
