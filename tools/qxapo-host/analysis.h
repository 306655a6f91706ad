// What the report says about a signal: loudness, loudness range and true peak (libebur128),
// samples beyond full scale, and for the picture its spectrum and level over time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <ebur128.h>

namespace qxhost {

class Loudness {
  public:
    // lanes: independent sets of true-peak states, so that separate threads can measure separate
    // stretches of the signal at once (the peak is the largest of all lanes).
    Loudness(unsigned channels, unsigned rate, unsigned lanes = 1);
    ~Loudness();
    Loudness(const Loudness&) = delete;
    Loudness& operator=(const Loudness&) = delete;

    void add(const float* frames, std::size_t count);
    // The two halves of add(), which may run on two threads at once: loudness and range with
    // the frame and clip counts, and the true peak (4x oversampled, the costly part).
    // add_true_peak feeds one lane; a stretch given to a lane must begin with enough frames of
    // the signal before it (kTruePeakOverlap) for the oversampling filter to be settled.
    static constexpr std::size_t kTruePeakOverlap = 64;
    void add_loudness(const float* frames, std::size_t count);
    void add_true_peak(const float* frames, std::size_t count, unsigned lane = 0);

    unsigned channels() const { return channels_; }
    unsigned rate() const { return rate_; }
    std::uint64_t frames() const { return frames_; }
    std::uint64_t clipped() const { return clipped_; } // samples with |x| > 1
    // Nothing for silence or too short a signal.
    std::optional<double> integrated_lufs() const;
    std::optional<double> range_lu() const;
    std::optional<double> true_peak_dbtp() const;

  private:
    unsigned channels_, rate_;
    ebur128_state* state_ = nullptr;
    std::vector<std::vector<ebur128_state*>> peaks_; // per lane, one state per channel
    std::uint64_t frames_ = 0, clipped_ = 0;
};

// The averaged power spectrum of the first channels' mean, in 4096-point Hann windows.
class Spectrum {
  public:
    static constexpr std::size_t kSize = 4096;
    Spectrum(unsigned channels, double rate);
    ~Spectrum();
    Spectrum(const Spectrum&) = delete;
    Spectrum& operator=(const Spectrum&) = delete;
    void add(const float* frames, std::size_t count);
    // Power per bin (kSize / 2 + 1 bins), averaged over the windows seen; empty before one.
    std::vector<double> power() const;
    double bin_hz(std::size_t bin) const { return bin * rate_ / kSize; }

  private:
    unsigned channels_;
    double rate_;
    std::vector<float> window_, fill_;
    std::vector<double> sum_;
    std::size_t windows_ = 0;
    struct Plan;
    std::unique_ptr<Plan> plan_;
};

// RMS level in dBFS per 100 ms, over all channels.
class LevelTrack {
  public:
    LevelTrack(unsigned channels, double rate);
    void add(const float* frames, std::size_t count);
    const std::vector<double>& db() const { return db_; }
    double step_seconds() const { return 0.1; }

  private:
    unsigned channels_;
    std::size_t block_;
    std::size_t n_ = 0;
    double sum_ = 0;
    std::vector<double> db_;
};

} // namespace qxhost
