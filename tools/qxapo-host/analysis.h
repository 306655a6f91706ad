// What the report says about a signal: loudness, loudness range and true peak (libebur128),
// samples beyond full scale, and for the picture its spectrum, its transfer function against a
// reference and its level over time. Each measure takes the signal whole and in order: the
// threads in async_analysis.h share the work by measure and by channel, never by stretch.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qxhost {

// libebur128's channel kinds (EBUR128_LEFT ...) for a speaker mask (SPEAKER_FRONT_LEFT ...),
// in channel order: front channels weigh 1, side and back channels 1.41 (+1.5 dB), the
// low-frequency channel is left out. Channels beyond the mask's bits, or every channel when the
// mask is 0, take the default layout of that many channels.
std::vector<int> ebu_channels(std::uint32_t mask, unsigned channels);
// The default speaker mask of a channel count, as multichannel WAV files and endpoints use.
std::uint32_t default_mask(unsigned channels);

// Integrated loudness and loudness range, every channel with its weight.
class Loudness {
  public:
    Loudness(unsigned channels, unsigned rate, const std::vector<int>& kinds);
    ~Loudness();
    Loudness(const Loudness&) = delete;
    Loudness& operator=(const Loudness&) = delete;

    void add(const float* frames, std::size_t count);

    // Nothing for silence or too short a signal.
    std::optional<double> integrated_lufs() const;
    std::optional<double> range_lu() const;

  private:
    struct State; // the library's measurement
    std::unique_ptr<State> state_;
};

// The true peak of channels [first, first + count) of interleaved frames of `stride` channels:
// the largest magnitude of the signal oversampled 4 times (2 from 96 kHz on, none from 192 kHz),
// with the interpolator libebur128 uses (a 49-tap sinc in a Hann window, in polyphase form), so
// that the figure is libebur128's; written out here with the taps in the inner loop over frames,
// which the compiler vectorizes, at a tenth of the library's cost.
class TruePeak {
  public:
    TruePeak(unsigned stride, unsigned first, unsigned count, unsigned rate);
    void add(const float* frames, std::size_t count);
    // Linear, the largest of the channels; 0 before any sample.
    double peak() const { return peak_; }

  private:
    static constexpr unsigned kTaps = 49;
    static constexpr long kHistory = 24; // the frames before that the widest phase reaches
    unsigned stride_, first_, count_;
    unsigned factor_ = 1; // the oversampling
    // Phases 1 to factor - 1, each as its taps on x[n - k] at k.
    float taps4_[3][12] = {};
    float taps2_[1][24] = {};
    std::vector<std::vector<float>> history_; // per channel, its last kHistory samples
    std::vector<float> line_;
    float peak_ = 0;
};

// Per channel, the averaged spectra of a signal y and a reference x (what went in) in 4096-point
// Hann windows overlapped by half (Welch), and their cross-spectrum: the transfer function
// H = Pxy / Pxx of each channel, whatever delay or phase the channels have.
class Transfer {
  public:
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kBins = kSize / 2 + 1;
    Transfer(unsigned channels, double rate);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    // Interleaved frames of the output and of the reference, both `channels` wide.
    void add(const float* output, const float* reference, std::size_t count);

    std::size_t windows() const { return windows_; }
    double bin_hz(std::size_t bin) const { return bin * rate_ / kSize; }
    // Power per bin averaged over windows and channels, normalized so that a full-scale sine
    // peaks near 0 dB; empty before one window.
    std::vector<double> output_power() const;
    std::vector<double> reference_power() const;
    // |H| in dB for channel c, NaN where the reference has no energy to speak of.
    std::vector<double> response_db(unsigned c) const;

  private:
    void window();
    unsigned channels_;
    double rate_;
    std::vector<float> hann_;
    std::vector<float> y_, x_; // the last kSize frames, per channel, channel-major
    std::size_t filled_ = 0;
    std::vector<double> pyy_, pxx_; // channel-major, kBins each
    std::vector<std::complex<double>> pxy_;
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
