/*
 * Spreads the measures over worker threads, one job each: loudness, a group of true-peak channels,
 * or the picture. add takes the sample peak and clip count on the caller's thread and gathers
 * frames; dispatch shares each full stretch with every worker's queue, and work measures them in
 * order. One mutex and one condition variable guard the queues, their sizes and the stop flag.
 * finish sends the remainder and joins the threads, and must come before the workers' results are
 * read.
 */
#include "async_analysis.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "qxtools/tool_error.h"

namespace qxhost {

namespace {
constexpr std::size_t kMaxQueuedSamples = 1u << 22; // 16 MB of floats per worker
// Negative, so they can't collide with the true-peak jobs, which are indexes into peaks_ from 0.
constexpr int kLoudnessJob = -1, kPictureJob = -2;
} // namespace

AsyncAnalysis::AsyncAnalysis(unsigned channels, unsigned rate, std::uint32_t mask,
                             Measures measures)
    : channels_(channels), rate_(rate), measures_(measures) {
    // Only the picture uses the reference; clearing the flag also keeps it out of the chunks,
    // whose layout measure() derives from this flag.
    if (!measures_.picture)
        measures_.reference = false;
    if (measures_.loudness) {
        loudness_ = std::make_unique<Loudness>(channels, rate, ebu_channels(mask, channels));
        jobs_.push_back(kLoudnessJob);
    }
    if (measures_.true_peak) {
        // Groups of adjacent channels, one per worker.
        unsigned groups = std::min(channels, kPeakWorkers);
        for (unsigned g = 0, first = 0; g < groups; ++g) {
            // The first channels % groups groups take one channel more: 6 channels in 4 groups are
            // 2, 2, 1, 1, starting at 0, 2, 4 and 5.
            unsigned count = channels / groups + (g < channels % groups ? 1 : 0);
            peaks_.push_back(std::make_unique<TruePeak>(channels, first, count, rate));
            jobs_.push_back(static_cast<int>(g));
            first += count;
        }
    }
    if (measures_.picture) {
        level_ = std::make_unique<LevelTrack>(channels, rate);
        if (measures_.reference) {
            reference_level_ = std::make_unique<LevelTrack>(channels, rate);
            transfer_ = std::make_unique<Transfer>(channels, rate);
        }
        jobs_.push_back(kPictureJob);
    }
    // The queues and sizes get their final length before any thread starts, since each worker
    // indexes them by its own number.
    queue_.resize(jobs_.size());
    queued_samples_.assign(jobs_.size(), 0);
    gathered_.reserve(kStretchFrames * channels);
    try {
        for (unsigned w = 0; w < jobs_.size(); ++w)
            threads_.emplace_back([this, w] { work(w); });
    } catch (const std::system_error& e) {
        // The threads that did start end before the error leaves: a joinable thread destroyed
        // would end the process.
        stop_workers();
        throw qxtool::Error("analysis", std::string("can't start a thread: ") + e.code().message());
    }
}

AsyncAnalysis::~AsyncAnalysis() {
    finish();
}

// The frames are copied, so the caller's buffers are free again on return. Can block in dispatch
// when a worker is far behind.
void AsyncAnalysis::add(const float* frames, std::size_t count, const float* reference) {
    std::size_t samples = count * channels_;
    frames_ += count;
    float peak = sample_peak_;
    std::uint64_t clipped = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        float v = std::fabs(frames[i]);
        peak = std::max(peak, v);
        // Exactly 1.0 is full scale and isn't counted.
        clipped += v > 1.0f;
    }
    sample_peak_ = peak;
    clipped_ += clipped;
    if (jobs_.empty())
        return;
    gathered_.insert(gathered_.end(), frames, frames + samples);
    if (measures_.reference) {
        // A missing reference is filled with silence, so that it stays as long as the frames and
        // in step with them.
        if (reference)
            gathered_reference_.insert(gathered_reference_.end(), reference, reference + samples);
        else
            gathered_reference_.resize(gathered_reference_.size() + samples, 0.0f);
    }
    if (gathered_.size() >= kStretchFrames * channels_)
        dispatch();
}

void AsyncAnalysis::dispatch() {
    if (gathered_.empty() || jobs_.empty())
        return;
    // One copy, shared by every worker: the frames, then the reference's.
    gathered_.insert(gathered_.end(), gathered_reference_.begin(), gathered_reference_.end());
    auto chunk = std::make_shared<const std::vector<float>>(std::move(gathered_));
    // A moved-from vector's content is unspecified, so it is set empty before it gathers again.
    gathered_ = {};
    gathered_.reserve(kStretchFrames * channels_);
    gathered_reference_.clear();
    std::unique_lock lock(mutex_);
    // Holds the caller back while any queue is at the limit, so a slow worker bounds the memory.
    // The size is tested before the chunk is added, so a queue can pass the limit by one chunk.
    changed_.wait(lock, [&] {
        return std::all_of(queued_samples_.begin(), queued_samples_.end(),
                           [](std::size_t q) { return q < kMaxQueuedSamples; });
    });
    for (unsigned w = 0; w < jobs_.size(); ++w) {
        queued_samples_[w] += chunk->size();
        queue_[w].push_back(chunk);
    }
    changed_.notify_all();
}

// Lets the workers empty their queues, then joins them. The flag is set under the mutex, so a
// worker between its test and its wait can't miss the wake-up.
void AsyncAnalysis::stop_workers() {
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
}

// Does nothing once the threads are joined, so the destructor may call it again. The dispatch
// comes first, as workers leave when they see the flag and an empty queue.
void AsyncAnalysis::finish() {
    if (threads_.empty() || !threads_[0].joinable())
        return;
    dispatch();
    stop_workers();
}

void AsyncAnalysis::measure(unsigned w, const std::vector<float>& chunk) {
    // With a reference half the chunk is its samples: 8000 floats of 2 channels are 2000 frames,
    // and the reference starts at float 4000.
    std::size_t frames = chunk.size() / channels_ / (measures_.reference ? 2 : 1);
    const float* data = chunk.data();
    switch (jobs_[w]) {
    case kLoudnessJob:
        loudness_->add(data, frames);
        break;
    case kPictureJob:
        level_->add(data, frames);
        if (measures_.reference) {
            const float* reference = data + frames * channels_;
            reference_level_->add(reference, frames);
            transfer_->add(data, reference, frames);
        }
        break;
    default:
        // Each group gets the whole interleaved chunk and picks its channels by the first and
        // count it was built with.
        peaks_[static_cast<std::size_t>(jobs_[w])]->add(data, frames);
        break;
    }
}

void AsyncAnalysis::work(unsigned w) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_[w].empty(); });
        // The queue decides, not the flag: a stopping worker still takes every chunk left.
        if (queue_[w].empty())
            return; // stopping, and everything measured
        Chunk chunk = std::move(queue_[w].front());
        queue_[w].pop_front();
        // Measuring needs no lock: the chunk is const and each measure object belongs to one
        // worker. Holding it would make the workers take turns.
        lock.unlock();
        measure(w, *chunk);
        lock.lock();
        // Taken off only after measuring, so the chunk in hand counts towards the limit. The
        // notice goes to all, as dispatch waits on the same variable as the workers.
        queued_samples_[w] -= chunk->size();
        changed_.notify_all();
    }
}

std::optional<double> AsyncAnalysis::sample_peak_dbfs() const {
    // Silence has no level in dB: the logarithm of 0 is minus infinity.
    if (frames_ == 0 || sample_peak_ <= 0)
        return std::nullopt;
    return 20.0 * std::log10(static_cast<double>(sample_peak_));
}

std::optional<double> AsyncAnalysis::integrated_lufs() const {
    return loudness_ ? loudness_->integrated_lufs() : std::nullopt;
}

std::optional<double> AsyncAnalysis::range_lu() const {
    return loudness_ ? loudness_->range_lu() : std::nullopt;
}

std::optional<double> AsyncAnalysis::true_peak_dbtp() const {
    if (peaks_.empty() || frames_ == 0)
        return std::nullopt;
    double peak = 0;
    // Each group holds the peak of its own channels, so the largest of them is the signal's.
    for (const auto& p : peaks_)
        peak = std::max(peak, p->peak());
    if (peak <= 0)
        return std::nullopt;
    return 20.0 * std::log10(peak);
}

} // namespace qxhost
