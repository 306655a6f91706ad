// The analysis of one signal (loudness, and for the picture its spectrum and level) on threads
// of its own, so that measuring does not slow the render down: add() hands over a copy,
// finish() waits until everything handed over has been measured. The true peak, the costly
// part, is shared by several threads, each taking every few stretches of the signal.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis.h"

namespace qxhost {

class AsyncAnalysis {
  public:
    // with_loudness: loudness, range, true peak and clip count; with_picture: spectrum and level.
    // Throws qxtool::Error when a thread can't start.
    AsyncAnalysis(unsigned channels, unsigned rate, bool with_loudness, bool with_picture);
    ~AsyncAnalysis();
    AsyncAnalysis(const AsyncAnalysis&) = delete;
    AsyncAnalysis& operator=(const AsyncAnalysis&) = delete;

    // Waits while too much is queued, so memory stays bounded.
    void add(const float* frames, std::size_t count);
    void finish();

    // After finish().
    const Loudness& loudness() const { return loudness_; }
    const Spectrum* spectrum() const { return spectrum_.get(); }
    const LevelTrack* level() const { return level_.get(); }

  private:
    using Chunk = std::shared_ptr<const std::vector<float>>;
    // Hands the gathered stretch to the workers: all of it to worker 0 (loudness, picture), and
    // with the frames before it to the next true-peak worker in turn.
    void dispatch();
    void work(unsigned worker);
    void stop_workers();

    static constexpr unsigned kPeakWorkers = 4;
    static constexpr std::size_t kStretchFrames = 8192;

    unsigned channels_;
    bool with_loudness_;
    Loudness loudness_;
    std::unique_ptr<Spectrum> spectrum_;
    std::unique_ptr<LevelTrack> level_;
    std::vector<float> gathered_, before_; // the stretch being gathered; the frames before it
    unsigned next_peak_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned workers_;
    std::vector<std::deque<Chunk>> queue_;
    std::vector<std::size_t> queued_samples_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace qxhost
