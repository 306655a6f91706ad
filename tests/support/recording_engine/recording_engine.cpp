// The recording engine library (see recording_engine.h). Every call appends to a fixed record
// without allocating or waiting, so Process may run on a real-time thread. Ended engines and
// streams are kept until the record is reset, so that a late call finds a flag that says so
// instead of freed memory.
#include "recording_engine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using qxrec::Call;
using qxrec::CallRecord;
using qxrec::Violation;

constexpr std::uint32_t kCallCapacity = 1u << 16;
constexpr std::uint32_t kMessageCapacity = 4096;
constexpr std::uint32_t kViolationCapacity = 256;

struct StoredMessage {
    std::uint32_t size;
    BlockMessage message;
};

struct Record {
    CallRecord calls[kCallCapacity];
    std::atomic<std::uint32_t> callReady[kCallCapacity];
    std::atomic<std::uint32_t> callCount{0};
    std::atomic<std::uint32_t> dropped{0};
    StoredMessage messages[kMessageCapacity];
    std::atomic<std::uint32_t> messageCount{0};
    Violation violations[kViolationCapacity];
    std::atomic<std::uint32_t> violationReady[kViolationCapacity];
    std::atomic<std::uint32_t> violationCount{0};

    std::atomic<std::uint32_t> noEngine{0};
    std::atomic<std::uint32_t> noStream{0};
    std::atomic<float> gain{1.0f};
    std::atomic<std::uint32_t> dwell{0};
    std::atomic<std::uint32_t> setBlockDelayMs{0};
    std::atomic<std::uint32_t> quietProcess{0};
    std::atomic<std::uint32_t> begun[16];
    std::atomic<std::uint32_t> afterDestroy{0};
    std::atomic<std::uint32_t> nextEngine{1};
    std::atomic<std::uint32_t> nextStream{1};
    std::atomic<std::uint32_t> liveEngines{0};
};

Record record;

std::uint64_t Now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

void Begin(Call call) {
    record.begun[static_cast<std::uint32_t>(call) & 15].fetch_add(1, std::memory_order_acq_rel);
}

void Append(CallRecord r) {
    r.nanos = Now();
    std::uint32_t i = record.callCount.fetch_add(1, std::memory_order_acq_rel);
    if (i >= kCallCapacity) {
        record.callCount.fetch_sub(1, std::memory_order_acq_rel);
        record.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    record.calls[i] = r;
    record.callReady[i].store(1, std::memory_order_release);
}

void Violate(Call call, std::uint32_t engine, std::uint32_t stream, std::uint32_t kind) {
    std::uint32_t i = record.violationCount.fetch_add(1, std::memory_order_acq_rel);
    if (i >= kViolationCapacity)
        return; // counted, not kept
    record.violations[i] = {call, engine, stream, kind};
    record.violationReady[i].store(1, std::memory_order_release);
}

void Dwell() {
    std::uint32_t n = record.dwell.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < n; ++i)
        std::atomic_signal_fence(std::memory_order_seq_cst);
}

class RecEngine;

class RecStream final : public EngineStream {
  public:
    RecStream(RecEngine* owner, std::uint32_t id, std::uint32_t channels)
        : owner_(owner), id_(id), channels_(channels) {}

    void SetBlock(std::uint32_t size, const BlockMessage* message) override;
    void Process(float* frames, std::uint32_t frameCount) override;

    RecEngine* owner() const { return owner_; }
    std::uint32_t id() const { return id_; }
    void End() { alive_.store(false, std::memory_order_seq_cst); }
    bool alive() const { return alive_.load(std::memory_order_seq_cst); }

  private:
    RecEngine* owner_;
    std::uint32_t id_;
    std::uint32_t channels_;
    std::atomic<bool> alive_{true};
};

class RecEngine final : public EffectsEngine {
  public:
    explicit RecEngine(std::uint32_t id) : id_(id) {}

    void Destroy() override {
        Begin(Call::Destroy);
        if (!alive_.load(std::memory_order_seq_cst))
            record.afterDestroy.fetch_add(1, std::memory_order_acq_rel);
        alive_.store(false, std::memory_order_seq_cst);
        // A call that entered before the flag fell is still inside: that is a fault too.
        if (inCalls_.load(std::memory_order_seq_cst) != 0)
            Violate(Call::Destroy, id_, 0, 4);
        {
            std::lock_guard guard(streamsLock_);
            for (auto& s : streams_)
                s->End();
        }
        if (!destroyed_.exchange(true))
            record.liveEngines.fetch_sub(1, std::memory_order_acq_rel);
        else
            Violate(Call::Destroy, id_, 0, 1);
        Append(Base(Call::Destroy));
    }

    EngineStream* OpenGlobalStream(std::uint32_t channels, std::uint32_t rate) override {
        Scope scope(this, Call::OpenGlobalStream);
        RecStream* s = NewStream(channels);
        CallRecord r = Base(Call::OpenGlobalStream);
        r.stream = s ? s->id() : 0;
        r.args[0] = channels;
        r.args[1] = rate;
        Append(r);
        return s;
    }

    void NotifyLocalEffect() override {
        Scope scope(this, Call::NotifyLocalEffect);
        Append(Base(Call::NotifyLocalEffect));
    }

    EngineStream* OpenLocalStream(std::uint32_t in, std::uint32_t out,
                                  std::uint32_t rate) override {
        Scope scope(this, Call::OpenLocalStream);
        RecStream* s = NewStream(in > out ? in : out);
        CallRecord r = Base(Call::OpenLocalStream);
        r.stream = s ? s->id() : 0;
        r.args[0] = in;
        r.args[1] = out;
        r.args[2] = rate;
        Append(r);
        return s;
    }

    void CloseLocalStream(EngineStream* stream) override {
        Scope scope(this, Call::CloseLocalStream);
        auto* s = static_cast<RecStream*>(stream);
        CallRecord r = Base(Call::CloseLocalStream);
        r.stream = s ? s->id() : 0;
        if (s) {
            if (s->owner() != this)
                Violate(Call::CloseLocalStream, id_, s->id(), 3);
            else if (!s->alive())
                Violate(Call::CloseLocalStream, id_, s->id(), 2);
            s->End();
        }
        Append(r);
    }

    void SetMasterVolume(float volume) override {
        Scope scope(this, Call::SetMasterVolume);
        CallRecord r = Base(Call::SetMasterVolume);
        r.volume = volume;
        Append(r);
    }

    void ReadMeters(MeterRecord* meters) override {
        Scope scope(this, Call::ReadMeters);
        *meters = qxrec::KnownMeters(id_);
        Append(Base(Call::ReadMeters));
    }

    std::uint32_t id() const { return id_; }

    // Counts a call in and checks that the engine has not ended.
    class Scope {
      public:
        Scope(RecEngine* e, Call call, std::uint32_t stream = 0) : e_(e) {
            e_->inCalls_.fetch_add(1, std::memory_order_seq_cst);
            Begin(call);
            if (!e_->alive_.load(std::memory_order_seq_cst)) {
                Violate(call, e_->id_, stream, 1);
                record.afterDestroy.fetch_add(1, std::memory_order_acq_rel);
            }
            Dwell();
        }
        ~Scope() { e_->inCalls_.fetch_sub(1, std::memory_order_seq_cst); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        RecEngine* e_;
    };

    CallRecord Base(Call call) const {
        CallRecord r{};
        r.call = call;
        r.engine = id_;
        return r;
    }

  private:
    RecStream* NewStream(std::uint32_t channels) {
        if (record.noStream.load(std::memory_order_relaxed))
            return nullptr;
        std::lock_guard guard(streamsLock_);
        streams_.push_back(std::make_unique<RecStream>(
            this, record.nextStream.fetch_add(1, std::memory_order_relaxed), channels));
        return streams_.back().get();
    }

    std::uint32_t id_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> destroyed_{false};
    std::atomic<int> inCalls_{0};
    std::mutex streamsLock_;
    std::vector<std::unique_ptr<RecStream>> streams_;
};

void RecStream::SetBlock(std::uint32_t size, const BlockMessage* message) {
    RecEngine::Scope scope(owner_, Call::SetBlock, id_);
    if (!alive())
        Violate(Call::SetBlock, owner_->id(), id_, 2);
    if (std::uint32_t delay = record.setBlockDelayMs.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    CallRecord r = owner_->Base(Call::SetBlock);
    r.stream = id_;
    r.args[0] = size;
    std::uint32_t m = record.messageCount.fetch_add(1, std::memory_order_acq_rel);
    if (m < kMessageCapacity) {
        StoredMessage& stored = record.messages[m];
        stored.size = size;
        stored.message = {};
        std::uint32_t n = size < sizeof(BlockMessage) ? size : sizeof(BlockMessage);
        std::memcpy(&stored.message, message, n);
        r.message = m;
    } else {
        r.message = 0xFFFFFFFFu;
    }
    Append(r);
}

void RecStream::Process(float* frames, std::uint32_t frameCount) {
    // A stand-in for an engine that does nothing, for measuring the module's own cost.
    if (record.quietProcess.load(std::memory_order_relaxed))
        return;
    RecEngine::Scope scope(owner_, Call::Process, id_);
    if (!alive())
        Violate(Call::Process, owner_->id(), id_, 2);
    std::uint64_t samples = static_cast<std::uint64_t>(frameCount) * channels_;
    CallRecord r = owner_->Base(Call::Process);
    r.stream = id_;
    r.args[0] = frameCount;
    r.args[1] = channels_;
    r.checksum = frames ? qxrec::Checksum(frames, samples) : 0;
    float gain = record.gain.load(std::memory_order_relaxed);
    if (frames && gain != 1.0f) {
        for (std::uint64_t i = 0; i < samples; ++i)
            frames[i] *= gain;
    }
    Append(r);
}

// Every engine ever made, until the record is reset; ended ones stay readable.
std::mutex enginesLock;
std::vector<std::unique_ptr<RecEngine>>& Engines() {
    static std::vector<std::unique_ptr<RecEngine>> engines;
    return engines;
}

} // namespace

#define QXREC_EXPORT extern "C" __attribute__((visibility("default")))

QXREC_EXPORT EffectsEngine* CreateQXProc(std::uint32_t reserved) {
    CallRecord r{};
    r.call = Call::Create;
    r.args[0] = reserved;
    if (record.noEngine.load(std::memory_order_relaxed)) {
        Append(r);
        return nullptr;
    }
    auto engine =
        std::make_unique<RecEngine>(record.nextEngine.fetch_add(1, std::memory_order_relaxed));
    RecEngine* e = engine.get();
    {
        std::lock_guard guard(enginesLock);
        Engines().push_back(std::move(engine));
    }
    record.liveEngines.fetch_add(1, std::memory_order_acq_rel);
    r.engine = e->id();
    Append(r);
    return e;
}

QXREC_EXPORT void qxrec_reset() {
    {
        std::lock_guard guard(enginesLock);
        Engines().clear();
    }
    for (auto& ready : record.callReady)
        ready.store(0, std::memory_order_relaxed);
    for (auto& ready : record.violationReady)
        ready.store(0, std::memory_order_relaxed);
    record.callCount.store(0);
    record.dropped.store(0);
    record.messageCount.store(0);
    record.violationCount.store(0);
    record.liveEngines.store(0);
    record.nextEngine.store(1);
    record.nextStream.store(1);
    record.noEngine.store(0);
    record.noStream.store(0);
    record.gain.store(1.0f);
    record.dwell.store(0);
    record.setBlockDelayMs.store(0);
    record.quietProcess.store(0);
    for (auto& n : record.begun)
        n.store(0);
    record.afterDestroy.store(0);
}

QXREC_EXPORT void qxrec_configure(const qxrec::Config* config) {
    record.noEngine.store(config->noEngine);
    record.noStream.store(config->noStream);
    record.gain.store(config->gain);
    record.dwell.store(config->dwell);
    record.setBlockDelayMs.store(config->setBlockDelayMs);
    record.quietProcess.store(config->quietProcess);
}

QXREC_EXPORT std::uint32_t qxrec_call_count() {
    return record.callCount.load(std::memory_order_acquire);
}

QXREC_EXPORT int qxrec_call(std::uint32_t index, CallRecord* out) {
    if (index >= kCallCapacity || !record.callReady[index].load(std::memory_order_acquire))
        return 0;
    *out = record.calls[index];
    return 1;
}

QXREC_EXPORT int qxrec_message(std::uint32_t index, BlockMessage* message, std::uint32_t* size) {
    if (index >= kMessageCapacity || index >= record.messageCount.load(std::memory_order_acquire))
        return 0;
    *message = record.messages[index].message;
    *size = record.messages[index].size;
    return 1;
}

QXREC_EXPORT std::uint32_t qxrec_violation_count() {
    return record.violationCount.load(std::memory_order_acquire);
}

QXREC_EXPORT int qxrec_violation(std::uint32_t index, Violation* out) {
    if (index >= kViolationCapacity ||
        !record.violationReady[index].load(std::memory_order_acquire))
        return 0;
    *out = record.violations[index];
    return 1;
}

QXREC_EXPORT std::uint32_t qxrec_live_engines() {
    return record.liveEngines.load(std::memory_order_acquire);
}

QXREC_EXPORT std::uint32_t qxrec_dropped() {
    return record.dropped.load(std::memory_order_acquire);
}

QXREC_EXPORT std::uint32_t qxrec_begun(std::uint32_t call) {
    return record.begun[call & 15].load(std::memory_order_acquire);
}

QXREC_EXPORT std::uint32_t qxrec_calls_after_destroy() {
    return record.afterDestroy.load(std::memory_order_acquire);
}
