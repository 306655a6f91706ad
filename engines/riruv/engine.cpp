#include "engine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include "entry_guard.h"

namespace riruv {
namespace {

bool Usable(std::uint32_t channels, std::uint32_t rate) {
    return channels >= 1 && channels <= kMaxChannels && rate >= 8000 && rate <= 384000;
}

EngineStream* NoStream() {
    return nullptr;
}

} // namespace

void Engine::Destroy() {
    // Every stream goes with the engine; no call is in flight (the caller guarantees it).
    delete this;
}

EngineStream* Engine::OpenGlobalStream(std::uint32_t channels, std::uint32_t rate) {
    if (!Usable(channels, rate))
        return nullptr; // the endpoint then plays without effects
    return Guarded(
        [&]() -> EngineStream* {
            auto stream = std::make_unique<Stream>(this, true, channels, rate);
            std::lock_guard guard(lock_);
            globals_.push_back(std::move(stream));
            metered_ = globals_.back().get();
            return metered_;
        },
        NoStream);
}

void Engine::NotifyLocalEffect() {}

EngineStream* Engine::OpenLocalStream(std::uint32_t in, std::uint32_t out, std::uint32_t rate) {
    // Process sees the wider side.
    const std::uint32_t channels = std::max(in, out);
    if (!Usable(channels, rate) || in == 0 || out == 0)
        return nullptr;
    return Guarded(
        [&]() -> EngineStream* {
            auto stream = std::make_unique<Stream>(this, false, channels, rate, out);
            std::lock_guard guard(lock_);
            locals_.push_back(std::move(stream));
            return locals_.back().get();
        },
        NoStream);
}

void Engine::CloseLocalStream(EngineStream* stream) {
    Guarded([&] {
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
    });
}

void Engine::SetMasterVolume(float volume) {
    Guarded([&] {
        {
            std::lock_guard guard(lock_);
            const float v = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f;
            if (v == shared_.volume)
                return;
            shared_.volume = v;
        }
        RepublishGlobals();
    });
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

void Engine::RepublishGlobals() {
    // One stream at a time, without a copy of the list: a change of the shared values that has
    // been recorded must reach every global stream, so this allocates nothing that could fail.
    // Global streams end only with the engine, so a pointer stays valid once the lock is left
    // (Republish takes the stream's lock, which SetBlock holds while it reads the shared values).
    for (std::size_t i = 0;; ++i) {
        Stream* s = nullptr;
        {
            std::lock_guard guard(lock_);
            if (i >= globals_.size())
                return;
            s = globals_[i].get();
        }
        s->Republish();
    }
}

SharedValues Engine::Shared() {
    std::lock_guard guard(lock_);
    return shared_;
}

void Engine::ReadMeters(MeterRecord* record) {
    if (!record)
        return;
    Guarded(
        [&] {
            std::lock_guard reader(meterReader_);
            Stream* metered;
            {
                std::lock_guard guard(lock_);
                metered = metered_;
            }
            ++sequence_;
            if (!metered) {
                std::memset(record->bytes, 0, sizeof(record->bytes));
                std::memcpy(record->bytes, &sequence_, sizeof(sequence_));
                return;
            }
            metered->meters()->Read(sequence_, record);
        },
        [&] { std::memset(record->bytes, 0, sizeof(record->bytes)); }); // all 80 bytes, always
}

} // namespace riruv
