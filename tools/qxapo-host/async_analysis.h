// The analysis of one signal on threads of its own, so that measuring does not hold the render
// up: add() hands over a copy, finish() waits until everything handed over has been measured.
// Every measure sees the whole signal in order, so it is what libebur128 gives in one pass; the
// threads share the work by measure (loudness, the true peak of a group of channels, the
// picture), and only the measures asked for run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "analysis.h"

namespace qxhost {

struct Measures {
    bool loudness = false;  // integrated loudness and range
    bool true_peak = false; // the true peak
    bool picture = false;   // level over time; with a reference, spectra and transfer function
    bool reference = false; // add() is given the reference frames too
};

class AsyncAnalysis {
  public:
    // mask: the speaker positions of the channels (0: the default of the count), which give
    // each channel its loudness weight. Throws qxtool::Error when a thread can't start.
    AsyncAnalysis(unsigned channels, unsigned rate, std::uint32_t mask, Measures measures);
    ~AsyncAnalysis();
    AsyncAnalysis(const AsyncAnalysis&) = delete;
    AsyncAnalysis& operator=(const AsyncAnalysis&) = delete;

    // reference: as many frames of the same width, when the measures take one. Waits while too
    // much is queued, so memory stays bounded.
    void add(const float* frames, std::size_t count, const float* reference = nullptr);
    void finish();

    // After finish(). The sample peak and the clip count are always measured.
    unsigned channels() const { return channels_; }
    unsigned rate() const { return rate_; }
    std::uint64_t frames() const { return frames_; }
    std::uint64_t clipped() const { return clipped_; }
    std::optional<double> sample_peak_dbfs() const;
    const Measures& measures() const { return measures_; }
    std::optional<double> integrated_lufs() const;
    std::optional<double> range_lu() const;
    std::optional<double> true_peak_dbtp() const;
    const Transfer* transfer() const { return transfer_.get(); }
    const LevelTrack* level() const { return level_.get(); }
    const LevelTrack* reference_level() const { return reference_level_.get(); }

  private:
    using Chunk = std::shared_ptr<const std::vector<float>>;
    void dispatch();
    void work(unsigned worker);
    void measure(unsigned worker, const std::vector<float>& chunk);
    void stop_workers();

    static constexpr unsigned kPeakWorkers = 4;
    static constexpr std::size_t kStretchFrames = 8192;

    unsigned channels_, rate_;
    Measures measures_;
    std::uint64_t frames_ = 0, clipped_ = 0;
    float sample_peak_ = 0;
    std::unique_ptr<Loudness> loudness_;
    std::vector<std::unique_ptr<TruePeak>> peaks_;
    std::unique_ptr<Transfer> transfer_;
    std::unique_ptr<LevelTrack> level_, reference_level_;
    // What each worker does: -1 loudness, -2 the picture, k >= 0 the true peak group k.
    std::vector<int> jobs_;
    std::vector<float> gathered_; // the stretch being gathered (then its reference)
    std::vector<float> gathered_reference_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::deque<Chunk>> queue_;
    std::vector<std::size_t> queued_samples_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qxhost
