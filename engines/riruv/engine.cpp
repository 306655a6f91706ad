/*
 * Owns the streams and the values that the global ones share, and hands out plain pointers to
 * streams it keeps. lock_ guards the stream lists, metered_ and shared_; it is held just long
 * enough to change or copy them, and work on a stream happens after it is released. A changed
 * setting is stored first and then announced to each global stream through RepublishGlobals.
 */
#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace riruv {
namespace {

bool Usable(std::uint32_t channels, std::uint32_t rate) {
    return channels >= 1 && channels <= kMaxChannels && rate >= 8000 && rate <= 384000;
}

} // namespace

void Engine::Destroy() {
    // Every stream goes with the engine; no call is in flight (the caller guarantees it).
    delete this;
}

EngineStream* Engine::OpenGlobalStream(std::uint32_t channels, std::uint32_t rate) {
    if (!Usable(channels, rate))
        return nullptr; // the endpoint then plays without effects
    try {
        auto stream = std::make_unique<Stream>(this, true, channels, rate);
        std::lock_guard guard(lock_);
        globals_.push_back(std::move(stream));
        // The global stream opened last is the one metered. If push_back throws, this line isn't
        // reached and the former one stays.
        metered_ = globals_.back().get();
        return metered_;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Engine::NotifyLocalEffect() {}

EngineStream* Engine::OpenLocalStream(std::uint32_t in, std::uint32_t out, std::uint32_t rate) {
    // Process sees the wider side.
    const std::uint32_t channels = std::max(in, out);
    // The maximum would hide an empty side (0 in, 2 out gives 2), so both are checked.
    if (!Usable(channels, rate) || in == 0 || out == 0)
        return nullptr;
    try {
        auto stream = std::make_unique<Stream>(this, false, channels, rate);
        std::lock_guard guard(lock_);
        locals_.push_back(std::move(stream));
        return locals_.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Engine::CloseLocalStream(EngineStream* stream) {
    // Declared outside the locked block, so the stream is destroyed after lock_ is released.
    std::unique_ptr<Stream> closing;
    {
        std::lock_guard guard(lock_);
        auto it = std::find_if(locals_.begin(), locals_.end(),
                               [&](const auto& s) { return s.get() == stream; });
        if (it == locals_.end())
            return; // not one of ours: nothing to do
        closing = std::move(*it);
        locals_.erase(it);
    }
}

void Engine::SetMasterVolume(float volume) {
    {
        std::lock_guard guard(lock_);
        // Clamping would let a NaN through, and since NaN equals nothing, the check below would
        // never find it unchanged.
        const float v = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
        if (v == shared_.volume)
            return;
        shared_.volume = v;
    }
    RepublishGlobals();
}

void Engine::SetFullRange(bool front, bool centre) {
    {
        std::lock_guard guard(lock_);
        if (shared_.frontSmall == front && shared_.centreSmall == centre)
            return;
        shared_.frontSmall = front;
        shared_.centreSmall = centre;
    }
    RepublishGlobals();
}

// Takes lock_ itself, so callers must have released it. Republish runs without it, leaving
// Shared() free to be called meanwhile.
void Engine::RepublishGlobals() {
    std::vector<Stream*> streams;
    {
        std::lock_guard guard(lock_);
        for (auto& s : globals_)
            streams.push_back(s.get());
    }
    // Global streams end only with the engine, so the pointers stay valid.
    for (Stream* s : streams)
        s->Republish();
}

SharedValues Engine::Shared() {
    std::lock_guard guard(lock_);
    return shared_;
}

void Engine::ReadMeters(MeterRecord* record) {
    if (!record)
        return;
    // Serialises readers, which also protects sequence_. It is taken before lock_, an order to
    // keep.
    std::lock_guard reader(meterReader_);
    Stream* metered;
    {
        std::lock_guard guard(lock_);
        metered = metered_;
    }
    ++sequence_;
    if (!metered) {
        // Without a global stream the record is all zero except for the sequence number at its
        // start, which still counts up.
        std::memset(record->bytes, 0, sizeof(record->bytes));
        std::memcpy(record->bytes, &sequence_, sizeof(sequence_));
        return;
    }
    metered->meters()->Read(sequence_, record);
}

} // namespace riruv
