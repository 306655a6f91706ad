#include "async_analysis.h"

#include <algorithm>
#include <system_error>

#include "qxtools/tool_error.h"

namespace qxhost {

namespace {
constexpr std::size_t kMaxQueuedSamples = 1u << 22; // 16 MB of floats per worker
}

AsyncAnalysis::AsyncAnalysis(unsigned channels, unsigned rate, bool with_loudness,
                             bool with_picture)
    : channels_(channels), with_loudness_(with_loudness),
      loudness_(channels, rate, with_loudness ? kPeakWorkers : 1),
      workers_(with_loudness ? 1 + kPeakWorkers : 1), queue_(workers_),
      queued_samples_(workers_, 0) {
    if (with_picture) {
        spectrum_ = std::make_unique<Spectrum>(channels, rate);
        level_ = std::make_unique<LevelTrack>(channels, rate);
    }
    gathered_.reserve(kStretchFrames * channels);
    try {
        for (unsigned w = 0; w < workers_; ++w)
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

void AsyncAnalysis::add(const float* frames, std::size_t count) {
    gathered_.insert(gathered_.end(), frames, frames + count * channels_);
    if (gathered_.size() >= kStretchFrames * channels_)
        dispatch();
}

void AsyncAnalysis::dispatch() {
    if (gathered_.empty())
        return;
    auto all = std::make_shared<const std::vector<float>>(gathered_);
    Chunk peak;
    if (with_loudness_) {
        std::vector<float> with_before(before_);
        with_before.insert(with_before.end(), gathered_.begin(), gathered_.end());
        peak = std::make_shared<const std::vector<float>>(std::move(with_before));
        std::size_t keep = std::min(gathered_.size(), Loudness::kTruePeakOverlap * channels_);
        before_.assign(gathered_.end() - static_cast<long>(keep), gathered_.end());
    }
    gathered_.clear();
    unsigned peak_worker = 1 + next_peak_;
    next_peak_ = (next_peak_ + 1) % kPeakWorkers;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return queued_samples_[0] < kMaxQueuedSamples &&
               (!peak || queued_samples_[peak_worker] < kMaxQueuedSamples);
    });
    queued_samples_[0] += all->size();
    queue_[0].push_back(std::move(all));
    if (peak) {
        queued_samples_[peak_worker] += peak->size();
        queue_[peak_worker].push_back(std::move(peak));
    }
    changed_.notify_all();
}

void AsyncAnalysis::finish() {
    if (threads_.empty() || !threads_[0].joinable())
        return;
    dispatch();
    stop_workers();
}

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

void AsyncAnalysis::work(unsigned w) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_[w].empty(); });
        if (queue_[w].empty())
            return; // stopping, and everything measured
        Chunk chunk = std::move(queue_[w].front());
        queue_[w].pop_front();
        lock.unlock();
        std::size_t frames = chunk->size() / channels_;
        if (w == 0) {
            if (with_loudness_)
                loudness_.add_loudness(chunk->data(), frames);
            if (spectrum_)
                spectrum_->add(chunk->data(), frames);
            if (level_)
                level_->add(chunk->data(), frames);
        } else {
            loudness_.add_true_peak(chunk->data(), frames, w - 1);
        }
        lock.lock();
        queued_samples_[w] -= chunk->size();
        changed_.notify_all();
    }
}

} // namespace qxhost
