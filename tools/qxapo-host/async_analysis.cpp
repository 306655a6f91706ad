#include "async_analysis.h"

#include <algorithm>

namespace qxhost {

namespace {
constexpr std::size_t kMaxQueuedSamples = 1u << 22; // 16 MB of floats per worker
}

AsyncAnalysis::AsyncAnalysis(unsigned channels, unsigned rate, bool with_loudness,
                             bool with_picture)
    : channels_(channels), with_loudness_(with_loudness), loudness_(channels, rate),
      workers_(with_loudness ? 1 + std::min(channels, 4u) : 1), queue_(workers_),
      queued_samples_(workers_, 0) {
    if (with_picture) {
        spectrum_ = std::make_unique<Spectrum>(channels, rate);
        level_ = std::make_unique<LevelTrack>(channels, rate);
    }
    for (unsigned w = 0; w < workers_; ++w)
        threads_.emplace_back([this, w] { work(w); });
}

AsyncAnalysis::~AsyncAnalysis() {
    finish();
}

void AsyncAnalysis::add(const float* frames, std::size_t count) {
    if (count == 0)
        return;
    auto copy = std::make_shared<const std::vector<float>>(frames, frames + count * channels_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        for (std::size_t n : queued_samples_)
            if (n >= kMaxQueuedSamples)
                return false;
        return true;
    });
    for (unsigned w = 0; w < workers_; ++w) {
        queued_samples_[w] += copy->size();
        queue_[w].push_back(copy);
    }
    changed_.notify_all();
}

void AsyncAnalysis::finish() {
    {
        std::unique_lock lock(mutex_);
        if (threads_.empty() || !threads_[0].joinable())
            return;
        stopping_ = true;
        changed_.notify_all();
    }
    for (auto& t : threads_)
        t.join();
}

void AsyncAnalysis::work(unsigned w) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || !queue_[w].empty(); });
        if (queue_[w].empty())
            return; // stopping, and everything measured
        auto chunk = std::move(queue_[w].front());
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
            loudness_.add_true_peak(chunk->data(), frames, w - 1, workers_ - 1);
        }
        lock.lock();
        queued_samples_[w] -= chunk->size();
        changed_.notify_all();
    }
}

} // namespace qxhost
