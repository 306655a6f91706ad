// The LFX's real-time path, 480 frames a buffer:
// - MixChannels for the common layouts, each with memcpy of its destination's bytes timed in the
//   same run (counter vs_memcpy: the mixer's share of memcpy's bandwidth; the goal is 0.5 or more);
// - APOProcess of a locked LFX with an engine that does nothing, against MixChannels alone for
//   the same counts (counter vs_mix: the goal is 1.25 or less).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qxapo/lfx/channel_mixer.h"
#include "qxapo/lfx/qxapo_lfx.h"
#include "qxapo/shared/engine_slots.h"
#include "qxplat/audiosvc.h"
#include "qxplat/regfile.h"
#include "qxplat/registry.h"

namespace {

// 10 ms at the 48000 frames per second that Describe declares.
constexpr UINT32 kFrames = 480;

// Nanoseconds per call of f, from the fastest of several rounds.
template <class F> double NanosPerCall(F&& f) {
    // Each round gives the mean of 2000 calls, which makes the clock's own cost negligible. The
    // smallest of the seven means is kept, because preemption and cold caches can only make a
    // round slower.
    constexpr int kCalls = 2000;
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            f();
        std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count() / kCalls);
    }
    return best;
}

// Sizes are in samples, not frames: 2 in and 6 out give 960 source floats and 2880 in each of the
// other two. The copy buffer is memcpy's own target, so timing memcpy leaves the mixer's output
// alone. The source repeats a ramp from 0 to 0.96 every 97 samples, which stays within full scale.
struct Buffers {
    std::vector<float> source, destination, copy;
    Buffers(UINT32 in, UINT32 out)
        : source(std::size_t{in} * kFrames), destination(std::size_t{out} * kFrames),
          copy(std::size_t{out} * kFrames) {
        for (std::size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<float>(i % 97) * 0.01f;
    }
};

double MemcpyNanos(Buffers& b) {
    const std::size_t bytes = b.destination.size() * sizeof(float);
    return NanosPerCall([&] {
        // The min keeps the read inside the source when that is the smaller buffer. BM_Mix widens
        // its source beforehand, so there the whole destination size is copied: 480 * 6 * 4 =
        // 11520 bytes for six channels.
        std::memcpy(b.copy.data(), b.source.data(), std::min(bytes, b.source.size() * 4));
        // Nothing reads the copy afterwards, so without these two barriers the compiler could drop
        // the memcpy and time an empty loop.
        benchmark::DoNotOptimize(b.copy.data());
        benchmark::ClobberMemory();
    });
}

void BM_Mix(benchmark::State& state) {
    const auto in = static_cast<UINT32>(state.range(0));
    const auto out = static_cast<UINT32>(state.range(1));
    Buffers b(in, out);
    // memcpy copies the destination's bytes; a narrower source gives it a source of that size.
    if (b.source.size() < b.destination.size())
        b.source.resize(b.destination.size());
    for (auto _ : state) {
        qxapo::lfx::MixChannels(b.source.data(), in, b.destination.data(), out, kFrames);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    }
    // Measured again outside the library's loop, so that both sides of the ratio come from the
    // same fastest-round method.
    const double mix = NanosPerCall([&] {
        qxapo::lfx::MixChannels(b.source.data(), in, b.destination.data(), out, kFrames);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    });
    const double copy = MemcpyNanos(b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(b.destination.size() * sizeof(float)));
    state.counters["mix_ns"] = mix;
    state.counters["memcpy_ns"] = copy;
    // Both sides produce the same number of bytes, so the bandwidth ratio is the inverse ratio of
    // the times: a 300 ns copy against a 400 ns mix gives 0.75.
    state.counters["vs_memcpy"] = copy / mix;
}
BENCHMARK(BM_Mix)
    ->ArgNames({"in", "out"})
    ->Args({1, 2})
    ->Args({2, 6})
    ->Args({6, 2})
    ->Args({8, 2})
    ->Args({2, 2})
    ->Args({6, 6})
    ->Args({8, 8});

// An engine whose streams do nothing.
class NoStream final : public EngineStream {
  public:
    void SetBlock(std::uint32_t, const BlockMessage*) override {}
    void Process(float*, std::uint32_t) override {}
};
// Global and local opens hand out the same member stream. It lives inside the engine object, so
// Destroy and CloseLocalStream have nothing to free, and no pointer to it may outlive the engine.
class NoEngine final : public EffectsEngine {
  public:
    void Destroy() override {}
    EngineStream* OpenGlobalStream(std::uint32_t, std::uint32_t) override { return &stream; }
    void NotifyLocalEffect() override {}
    EngineStream* OpenLocalStream(std::uint32_t, std::uint32_t, std::uint32_t) override {
        return &stream;
    }
    void CloseLocalStream(EngineStream*) override {}
    void SetMasterVolume(float) override {}
    void ReadMeters(MeterRecord*) override {}
    NoStream stream;
};

// The system-effects store: the endpoint GUID and nothing else.
class GuidStore final : public IPropertyStore {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constants because the store is a plain member of LockedLfx: its lifetime
    // follows that object, and no Release may delete it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* n) override {
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* v) override {
        // The value starts as VT_EMPTY. Other keys return S_OK with it still empty, which is how a
        // property store reports a value it doesn't have.
        PropVariantInit(v);
        if (!IsEqualGUID(key.fmtid, PKEY_AudioEndpoint_GUID.fmtid) ||
            key.pid != PKEY_AudioEndpoint_GUID.pid)
            return S_OK;
        // The added one is for the terminator: 38 characters make 39 units to copy. The block
        // comes from CoTaskMemAlloc because the receiver frees the string with PropVariantClear.
        const std::size_t bytes = (kGuid.size() + 1) * sizeof(WCHAR);
        v->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(v->pwszVal, kGuid.c_str(), bytes);
        v->vt = VT_LPWSTR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }
    // ClaimSlot is given this same string, so the slot and the property store name the same
    // endpoint.
    const std::u16string kGuid = u"{6C2D1F0E-8A55-4C3B-9D0E-1F2A3B4C5D6E}";
};

// A locked LFX on the no-op engine, in a registry of its own.
class LockedLfx {
  public:
    // The order matters. The registry file is chosen before the LFX is created, the class is
    // registered before CoCreateInstance asks for it, the engine is in its slot before the LFX is
    // initialized, and both connections are described before the lock. The object must not be
    // copied or moved, since the descriptors, properties and property lists point into its own
    // members and buffers.
    LockedLfx(UINT32 in, UINT32 out) : buffers_(in, out) {
        path_ = "/tmp/qx-bench-lfx-" + std::to_string(::getpid()) + ".db";
        qx::registry::use_file(path_);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        qx::com::RegisterBuiltinClass(CLSID_QXAPOLFX, &CreateQXAPOLFX);
        qxapo::shared::ResetSlots();
        hold_ = qxapo::shared::ClaimSlot(fx_.kGuid.c_str(), &engine_);
        CoCreateInstance(CLSID_QXAPOLFX, nullptr, CLSCTX_INPROC_SERVER,
                         QX_IIDOF(IAudioProcessingObject), reinterpret_cast<void**>(&apo_));
        apo_->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), reinterpret_cast<void**>(&rt_));
        apo_->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration),
                             reinterpret_cast<void**>(&config_));
        APOInitSystemEffects record{};
        // The size is that of the whole system-effects record, not of the APOInit header inside
        // it, and matches the size passed to Initialize.
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = CLSID_QXAPOLFX;
        record.pAPOSystemEffectsProperties = &fx_;
        apo_->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
        Describe(inDesc_, in, buffers_.source.data(), &inType_);
        Describe(outDesc_, out, buffers_.destination.data(), &outType_);
        APO_CONNECTION_DESCRIPTOR* ins[1] = {&inDesc_};
        APO_CONNECTION_DESCRIPTOR* outs[1] = {&outDesc_};
        // A constructor can't return the failure, so it is kept for BM_APOProcess, which skips the
        // run when the lock was refused.
        locked_ = SUCCEEDED(config_->LockForProcess(1, ins, 1, outs));
        // The input claims 480 valid frames. The output starts with none and marked invalid,
        // because filling in its count and flags is the APO's part of APOProcess.
        inProp_ = {reinterpret_cast<UINT_PTR>(buffers_.source.data()), kFrames, BUFFER_VALID,
                   APO_CONNECTION_PROPERTY_SIGNATURE};
        outProp_ = {reinterpret_cast<UINT_PTR>(buffers_.destination.data()), 0, BUFFER_INVALID,
                    APO_CONNECTION_PROPERTY_SIGNATURE};
    }
    // Teardown mirrors setup: unlock, drop the interfaces, then give the slot back. The engine and
    // the store are members, so they are still alive through all of this body.
    ~LockedLfx() {
        config_->UnlockForProcess();
        config_->Release();
        rt_->Release();
        apo_->Release();
        inType_->Release();
        outType_->Release();
        qxapo::shared::ReleaseSlot(hold_, nullptr);
        qx::registry::use_file("");
        for (const char* s : {"", "-wal", "-shm", "-qxgen"})
            std::remove((path_ + s).c_str());
    }
    bool locked() const { return locked_; }
    void Process() {
        // Set again for each call, so that every timed call starts from a valid input whatever
        // flag the previous one left; a silent buffer could take another path.
        inProp_.u32BufferFlags = BUFFER_VALID;
        rt_->APOProcess(1, inPropList_, 1, outPropList_);
    }
    Buffers& buffers() { return buffers_; }

  private:
    // The media type created here belongs to the caller, which releases it in the destructor. The
    // descriptor only borrows the pointer, so the type has to outlive the descriptor's use.
    static void Describe(APO_CONNECTION_DESCRIPTOR& d, UINT32 channels, float* buffer,
                         IAudioMediaType** type) {
        UNCOMPRESSEDAUDIOFORMAT u{};
        u.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        u.dwSamplesPerFrame = channels;
        u.dwBytesPerSampleContainer = 4;
        u.dwValidBitsPerSample = 32;
        u.fFramesPerSecond = 48000.0f;
        CreateAudioMediaTypeFromUncompressedAudioFormat(&u, type);
        // External means the caller supplies the memory, here the vectors in buffers_, which are
        // not resized once their addresses are taken.
        d.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
        d.pBuffer = reinterpret_cast<UINT_PTR>(buffer);
        d.u32MaxFrameCount = kFrames;
        d.pFormat = *type;
        d.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
    }

    std::string path_;
    Buffers buffers_;
    NoEngine engine_;
    GuidStore fx_;
    qxapo::shared::SlotHold hold_;
    IAudioProcessingObject* apo_ = nullptr;
    IAudioProcessingObjectRT* rt_ = nullptr;
    IAudioProcessingObjectConfiguration* config_ = nullptr;
    IAudioMediaType* inType_ = nullptr;
    IAudioMediaType* outType_ = nullptr;
    APO_CONNECTION_DESCRIPTOR inDesc_{};
    APO_CONNECTION_DESCRIPTOR outDesc_{};
    APO_CONNECTION_PROPERTY inProp_{};
    APO_CONNECTION_PROPERTY outProp_{};
    APO_CONNECTION_PROPERTY* inPropList_[1] = {&inProp_};
    APO_CONNECTION_PROPERTY* outPropList_[1] = {&outProp_};
    bool locked_ = false;
};

void BM_APOProcess(benchmark::State& state) {
    const auto in = static_cast<UINT32>(state.range(0));
    const auto out = static_cast<UINT32>(state.range(1));
    LockedLfx lfx(in, out);
    if (!lfx.locked()) {
        state.SkipWithError("the LFX did not lock");
        return;
    }
    for (auto _ : state) {
        lfx.Process();
        benchmark::ClobberMemory();
    }
    // The plain mix runs on the very buffers the LFX is locked on, so cache state and alignment
    // are the same for both timings.
    Buffers& b = lfx.buffers();
    const double process = NanosPerCall([&] {
        lfx.Process();
        benchmark::ClobberMemory();
    });
    const double mix = NanosPerCall([&] {
        qxapo::lfx::MixChannels(b.source.data(), in, b.destination.data(), out, kFrames);
        benchmark::DoNotOptimize(b.destination.data());
        benchmark::ClobberMemory();
    });
    state.counters["process_ns"] = process;
    state.counters["mix_ns"] = mix;
    // What the APO adds around the mix shows as the part above 1: 250 ns against 200 ns gives
    // 1.25, the most the goal allows.
    state.counters["vs_mix"] = process / mix;
}
BENCHMARK(BM_APOProcess)
    ->ArgNames({"in", "out"})
    ->Args({2, 2})
    ->Args({2, 6})
    ->Args({6, 2})
    ->Args({1, 2});

} // namespace

BENCHMARK_MAIN();
