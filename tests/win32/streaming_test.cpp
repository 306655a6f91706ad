// The Windows DLL streaming as the audio engine drives it, on the render endpoint Wine makes of
// ALSA's null device, with the PE32 engine: the GFX initialized with the endpoint's store and a
// system-effects store, its formats negotiated and locked for float stereo 48 kHz, APOProcess
// called every 10 ms from a thread of its own while qxapo-ctl.exe changes the parameters; the
// change heard within the worker's period, an uncommitted change not heard until commit, the
// endpoint's signal properties, the meters read back by the tool, a speaker request taken by the
// next Initialize; the LFX mixing mono to stereo and taking its stream gain when it is told of
// the new ParamTime, as the platform would tell it (Wine never does); and nothing left behind by
// a whole session.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <tuple>
#include <vector>

#include "endpoint_session.h"
#include "process_holdings.h"
#include "qxapo/com/contract.h"

namespace qxtest {
namespace {

using qxapo::com::kLocalEffectKey;
using qxapo::com::kParamTimeKey;
using qxapo::com::kStreamRateKey;

constexpr UINT32 kRate = 48000;
constexpr UINT32 kFrames = 480; // 10 ms, the audio engine's period
constexpr int kDevice = 7;
constexpr double kPi = 3.14159265358979323846;
// The GFX worker reads the parameter store every 50 ms while audio flows. A change is heard in
// the first buffer after that worker's next tick: within its period plus the buffer in flight,
// and what Wine's scheduler adds to both.
constexpr double kWorkerPeriodMs = 50;
constexpr double kHeardWithinMs = kWorkerPeriodMs + 10 + 20;

double Db(double ratio) {
    return 20.0 * std::log10(ratio);
}

double Rms(const float* samples, std::size_t count, std::size_t stride) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < count; i += stride, ++n)
        sum += double{samples[i]} * samples[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Calls the GFX's APOProcess every 10 ms on a thread of its own, in place as the audio engine
// does, on a 1 kHz sine of amplitude 0.25 (ten whole periods a buffer), and records when each
// buffer went in and the gain it came out with on either channel.
class RealTimeStream {
  public:
    struct Buffer {
        LARGE_INTEGER startedAt;
        double leftDb;
        double rightDb;
    };

    explicit RealTimeStream(IAudioProcessingObjectRT* rt) : rt_(rt), buffers_(4096) {
        thread_ = std::thread([this] { Run(); });
    }
    ~RealTimeStream() { Stop(); }
    void Stop() {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    const Buffer& At(std::size_t i) const { return buffers_[i]; }

    // Waits (at most timeoutMs) for the first buffer that went in after `after` and satisfies
    // pred; its index, or nothing.
    template <class Pred>
    std::optional<std::size_t> FirstAfter(LARGE_INTEGER after, Pred pred, DWORD timeoutMs) const {
        const ULONGLONG until = GetTickCount64() + timeoutMs;
        std::size_t i = 0;
        for (;;) {
            for (const std::size_t n = Count(); i < n; ++i)
                if (buffers_[i].startedAt.QuadPart > after.QuadPart && pred(buffers_[i]))
                    return i;
            if (GetTickCount64() > until)
                return std::nullopt;
            Sleep(2);
        }
    }
    // Waits until n more buffers have gone through.
    void WaitBuffers(std::size_t n) const {
        const std::size_t target = Count() + n;
        while (Count() < target && !stop_.load())
            Sleep(5);
    }
    // The gain of the last buffer through, in dB.
    double LastLeftDb() const { return buffers_[Count() - 1].leftDb; }

  private:
    void Run() {
        std::vector<float> buffer(kFrames * 2);
        LARGE_INTEGER frequency, next;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&next);
        const LONGLONG period = frequency.QuadPart / 100;
        UINT64 frame = 0;
        while (!stop_.load() && Count() < buffers_.size()) {
            for (UINT32 f = 0; f < kFrames; ++f, ++frame) {
                const float s = static_cast<float>(
                    0.25 * std::sin(2 * kPi * 1000.0 * static_cast<double>(frame % kRate) / kRate));
                buffer[2 * f] = s;
                buffer[2 * f + 1] = s;
            }
            const double in = Rms(buffer.data(), buffer.size(), 2);
            Buffer& record = buffers_[Count()];
            QueryPerformanceCounter(&record.startedAt);
            APO_CONNECTION_PROPERTY inProp{reinterpret_cast<UINT_PTR>(buffer.data()), kFrames,
                                           BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
            APO_CONNECTION_PROPERTY outProp = inProp;
            APO_CONNECTION_PROPERTY* ins[] = {&inProp};
            APO_CONNECTION_PROPERTY* outs[] = {&outProp};
            rt_->APOProcess(1, ins, 1, outs);
            record.leftDb = Db(Rms(buffer.data(), buffer.size(), 2) / in);
            record.rightDb = Db(Rms(buffer.data() + 1, buffer.size() - 1, 2) / in);
            count_.fetch_add(1, std::memory_order_release);
            // The next period starts on the clock, not after this one's work.
            next.QuadPart += period;
            LARGE_INTEGER now;
            for (QueryPerformanceCounter(&now); now.QuadPart < next.QuadPart;
                 QueryPerformanceCounter(&now))
                Sleep(1);
        }
    }

    IAudioProcessingObjectRT* rt_;
    std::vector<Buffer> buffers_;
    std::atomic<std::size_t> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The GFX as the audio engine holds it between Initialize and release.
struct Gfx {
    Ref<IAudioProcessingObject> apo;
    Ref<IAudioProcessingObjectConfiguration> config;
    Ref<IAudioProcessingObjectRT> rt;
    Ref<IMMNotificationClient> notify;
};

class EndpointStreaming : public LoadedModule {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        const std::optional<RenderEndpoint> found = DefaultRenderEndpoint();
        // Skipping counts as failing for this program (see checks.cmake).
        if (!found)
            GTEST_SKIP() << "no render endpoint (ALSA_CONFIG_PATH=tests/win32/ctl_null_alsa.conf "
                            "gives Wine one)";
        endpoint_ = *found;
        fx_ = std::make_unique<SystemEffectsStore>(endpoint_.guid);
        store_ = OpenEndpointStore(endpoint_.id, STGM_READ);
        ASSERT_TRUE(store_);
        ClearParameterStore();
        Ctl(L"device map " + endpoint_.id + L" " + std::to_wstring(kDevice));
        LoadedModule::SetUp();
    }
    void TearDown() override {
        LoadedModule::TearDown();
        // The signals the effects left on the endpoint go with the parameter store.
        if (!endpoint_.guid.empty())
            for (const PROPERTYKEY& key : {kParamTimeKey, kStreamRateKey, kLocalEffectKey})
                ForgetEndpointProperty(endpoint_.guid, key);
        if (fx_) {
            EXPECT_EQ(fx_->refs, 1) << "the system-effects store is still held";
        }
        store_.reset();
        ClearParameterStore();
        CoUninitialize();
    }

    // qxapo-ctl.exe on this endpoint; a failed run fails the test.
    ToolRun Ctl(const std::wstring& arguments) {
        ToolRun run = RunCtl(L"-e " + endpoint_.id + L" " + arguments);
        EXPECT_EQ(run.exitCode, 0u)
            << "qxapo-ctl " << std::string(arguments.begin(), arguments.end()) << ": "
            << run.output;
        return run;
    }

    HRESULT Initialize(IAudioProcessingObject* apo, const CLSID& clsid) {
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = clsid;
        record.pAPOEndpointProperties = store_.get();
        record.pAPOSystemEffectsProperties = fx_.get();
        return apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
    }

    // A GFX initialized on the endpoint with the module's engine loaded.
    Gfx InitializedGfx() {
        Gfx gfx;
        gfx.apo = Create<IAudioProcessingObject>(kGfxClsid);
        EXPECT_TRUE(gfx.apo);
        if (!gfx.apo)
            return gfx;
        EXPECT_EQ(Initialize(gfx.apo.get(), kGfxClsid), S_OK);
        EXPECT_NE(GetModuleHandleW(L"RIRUV.DLL"), nullptr) << "no engine loaded";
        EXPECT_EQ(gfx.apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration),
                                          gfx.config.put_void()),
                  S_OK);
        EXPECT_EQ(gfx.apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), gfx.rt.put_void()),
                  S_OK);
        EXPECT_EQ(gfx.apo->QueryInterface(QX_IIDOF(IMMNotificationClient), gfx.notify.put_void()),
                  S_OK);
        return gfx;
    }

    // Locks the GFX for float stereo 48 kHz in place, as the audio engine connects it.
    void Lock(Gfx& gfx) {
        APO_CONNECTION_DESCRIPTOR in{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, kFrames, &stereo_,
                                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR out = in;
        APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
        ASSERT_EQ(gfx.config->LockForProcess(1, ins, 1, outs), S_OK);
    }

    // A GFX locked on the endpoint with audio flowing through it for `buffers` buffers already.
    void StartStreaming(Gfx& gfx, std::unique_ptr<RealTimeStream>& stream, std::size_t buffers) {
        gfx = InitializedGfx();
        ASSERT_TRUE(gfx.rt);
        ASSERT_NO_FATAL_FAILURE(Lock(gfx));
        stream = std::make_unique<RealTimeStream>(gfx.rt.get());
        stream->WaitBuffers(buffers);
    }

    // A change made by the tool: the first buffer after its exit whose gain moved more than
    // 0.5 dB from `before`, and how long after the exit it went in. Nothing when none did in a
    // second.
    std::optional<double> HeardAfter(const RealTimeStream& stream, const ToolRun& change,
                                     double before) {
        auto moved = [before](const RealTimeStream::Buffer& b) {
            return std::abs(b.leftDb - before) > 0.5;
        };
        const std::optional<std::size_t> at = stream.FirstAfter(change.exitedAt, moved, 1000);
        if (!at)
            return std::nullopt;
        return MillisecondsBetween(change.exitedAt, stream.At(*at).startedAt);
    }

    RenderEndpoint endpoint_;
    std::unique_ptr<SystemEffectsStore> fx_;
    Ref<IPropertyStore> store_;
    MediaType stereo_{2, kRate};
};

TEST_F(EndpointStreaming, FormatsAreAnsweredForTheEndpointsConnection) {
    Gfx gfx = InitializedGfx();
    ASSERT_TRUE(gfx.apo);
    struct Case {
        const char* name;
        MediaType requested;
        HRESULT expected;
    };
    Case cases[] = {
        {"float stereo 48 kHz", MediaType(2, kRate), S_OK},
        {"16-bit stereo 48 kHz", MediaType(2, kRate, false, 16), S_FALSE},
        {"float mono 48 kHz", MediaType(1, kRate), S_FALSE},
        {"float stereo 44.1 kHz", MediaType(2, 44100), S_FALSE},
    };
    for (Case& c : cases) {
        for (bool input : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (input ? " in" : " out"));
            IAudioMediaType* supported = nullptr;
            const HRESULT hr =
                input ? gfx.apo->IsInputFormatSupported(&stereo_, &c.requested, &supported)
                      : gfx.apo->IsOutputFormatSupported(&stereo_, &c.requested, &supported);
            EXPECT_EQ(hr, c.expected);
            ASSERT_NE(supported, nullptr);
            // What is offered instead is the connection itself: float stereo at its rate.
            UNCOMPRESSEDAUDIOFORMAT u{};
            ASSERT_EQ(supported->GetUncompressedAudioFormat(&u), S_OK);
            EXPECT_TRUE(IsEqualGUID(u.guidFormatType, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
            EXPECT_EQ(u.dwSamplesPerFrame, 2u);
            EXPECT_EQ(u.dwValidBitsPerSample, 32u);
            EXPECT_EQ(u.fFramesPerSecond, static_cast<FLOAT>(kRate));
            if (hr == S_OK) {
                EXPECT_EQ(supported, &c.requested) << "an accepted format is handed back as is";
            }
            supported->Release();
        }
        EXPECT_EQ(c.requested.refs, 1);
    }
}

TEST_F(EndpointStreaming, ToolChangesAreHeardAtRealTimePaceOnlyOnceCommitted) {
    Gfx gfx;
    std::unique_ptr<RealTimeStream> running;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(gfx, running, 10));
    RealTimeStream& stream = *running;
    EXPECT_NEAR(stream.LastLeftDb(), 0.0, 0.01) << "nothing switched on yet: unchanged";

    // Once audio went through the engine, the GFX reports its rate on the endpoint.
    std::optional<UINT32> rate;
    for (int i = 0; i < 50 && !(rate = ReadUInt(store_.get(), kStreamRateKey)); ++i)
        Sleep(20);
    EXPECT_EQ(rate, std::optional<UINT32>(kRate)) << "StreamRateKey while streaming";

    const ToolRun preamp = Ctl(L"eq preamp -6dB");
    const std::optional<double> heard = HeardAfter(stream, preamp, 0.0);
    ASSERT_TRUE(heard) << "the preamp change was never heard";
    EXPECT_LE(*heard, kHeardWithinMs) << "the preamp change came late";
    std::printf("preamp change heard %.1f ms after qxapo-ctl exited\n", *heard);
    stream.WaitBuffers(5);
    EXPECT_NEAR(stream.LastLeftDb(), -6.0, 0.05);
    EXPECT_NEAR(stream.At(stream.Count() - 1).rightDb, -6.0, 0.05);

    // The GFX published the ParamTime it took on the endpoint, for the LFX instances.
    const std::optional<DWORD> committed = StoredParamTime(kDevice);
    ASSERT_TRUE(committed);
    std::optional<UINT32> published;
    for (int i = 0; i < 50 && (published = ReadUInt(store_.get(), kParamTimeKey)) != committed; ++i)
        Sleep(20);
    EXPECT_EQ(published, committed) << "ParamTimeKey on the endpoint";

    // Written but not committed: three worker periods later still the old gain.
    const ToolRun pending = Ctl(L"eq preamp -12dB --no-commit");
    Sleep(static_cast<DWORD>(3 * kWorkerPeriodMs + 20));
    const std::size_t last = stream.Count();
    for (std::size_t i = 0; i < last; ++i)
        if (stream.At(i).startedAt.QuadPart > pending.exitedAt.QuadPart) {
            ASSERT_NEAR(stream.At(i).leftDb, -6.0, 0.05) << "heard before commit, buffer " << i;
        }
    EXPECT_EQ(ReadUInt(store_.get(), kParamTimeKey), committed);

    const ToolRun commit = Ctl(L"commit");
    const std::optional<double> heardCommit = HeardAfter(stream, commit, -6.0);
    ASSERT_TRUE(heardCommit) << "the committed change was never heard";
    EXPECT_LE(*heardCommit, kHeardWithinMs) << "the committed change came late";
    std::printf("commit heard %.1f ms after qxapo-ctl exited\n", *heardCommit);
    stream.WaitBuffers(5);
    EXPECT_NEAR(stream.LastLeftDb(), -12.0, 0.05);

    // The meters go back 5 times a second: after half a second they show this level.
    stream.WaitBuffers(50);
    const ToolRun meters = Ctl(L"--json meters");
    const nlohmann::json record = nlohmann::json::parse(meters.output, nullptr, false);
    ASSERT_TRUE(record.is_object()) << meters.output;
    const nlohmann::json& reading = record["reference_engine"];
    EXPECT_GT(reading["sequence"].get<double>(), 0);
    ASSERT_GE(reading["channels"].get<int>(), 2) << meters.output;
    // A sine of amplitude 0.25 at -12 dB: RMS 0.25 / sqrt(2) * 10^(-12/20).
    const double expectedRms = 0.25 / std::sqrt(2.0) * std::pow(10.0, -12.0 / 20.0);
    for (int c = 0; c < 2; ++c) {
        const nlohmann::json& channel = reading["per_channel"][c];
        EXPECT_NEAR(Db(channel["rms"].get<double>() / expectedRms), 0.0, 0.5) << "channel " << c;
        EXPECT_NEAR(channel["peak"].get<double>(), 0.25 * std::pow(10.0, -12.0 / 20.0), 0.01)
            << "channel " << c;
    }
    EXPECT_EQ(reading["clipped"].get<double>(), 0);

    stream.Stop();
    EXPECT_EQ(gfx.config->UnlockForProcess(), S_OK);
    EXPECT_EQ(ReadUInt(store_.get(), kStreamRateKey), std::optional<UINT32>(0))
        << "StreamRateKey after unlock";
}

// The format the endpoint's property store gives as the device format, as a blob.
std::vector<BYTE> DeviceFormat(IPropertyStore* store) {
    PROPVARIANT value;
    PropVariantInit(&value);
    std::vector<BYTE> blob;
    if (SUCCEEDED(store->GetValue(PKEY_AudioEngine_DeviceFormat, &value)) && value.vt == VT_BLOB &&
        value.blob.pBlobData)
        blob.assign(value.blob.pBlobData, value.blob.pBlobData + value.blob.cbSize);
    PropVariantClear(&value);
    return blob;
}

TEST_F(EndpointStreaming, ASpeakerRequestIsTakenByTheNextInitialize) {
    const std::vector<BYTE> before = DeviceFormat(store_.get());
    ASSERT_GE(before.size(), 40u) << "the endpoint gives no extensible device format";
    const std::optional<UINT32> speakersBefore =
        ReadUInt(store_.get(), PKEY_AudioEndpoint_PhysicalSpeakers);

    Ctl(L"speaker-config quad");
    EXPECT_EQ(DeviceFormat(store_.get()), before) << "nothing changes before an Initialize";
    {
        Gfx gfx = InitializedGfx();
        ASSERT_TRUE(gfx.apo);
    }
    const std::vector<BYTE> after = DeviceFormat(store_.get());
    // Restored first, so that a failure below leaves the endpoint as it was.
    Ref<IPropertyStore> writable = OpenEndpointStore(endpoint_.id, STGM_READWRITE);
    ASSERT_TRUE(writable);
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_BLOB;
    value.blob.cbSize = static_cast<ULONG>(before.size());
    value.blob.pBlobData = const_cast<BYTE*>(before.data());
    EXPECT_EQ(writable->SetValue(PKEY_AudioEngine_DeviceFormat, value), S_OK);
    const std::optional<UINT32> speakersAfter =
        ReadUInt(store_.get(), PKEY_AudioEndpoint_PhysicalSpeakers);
    if (speakersBefore) {
        PROPVARIANT speakers;
        PropVariantInit(&speakers);
        speakers.vt = VT_UI4;
        speakers.ulVal = *speakersBefore;
        EXPECT_EQ(writable->SetValue(PKEY_AudioEndpoint_PhysicalSpeakers, speakers), S_OK);
    } else {
        ForgetEndpointProperty(endpoint_.guid, PKEY_AudioEndpoint_PhysicalSpeakers);
    }

    ASSERT_EQ(after.size(), before.size());
    WAVEFORMATEXTENSIBLE format;
    std::memcpy(&format, after.data(), sizeof(format));
    EXPECT_EQ(format.Format.nChannels, 4);
    EXPECT_EQ(format.dwChannelMask, 0x33u);
    EXPECT_EQ(format.Format.nBlockAlign, 4 * format.Format.wBitsPerSample / 8);
    EXPECT_EQ(speakersAfter, std::optional<UINT32>(0x33u));
    // The request was taken: a second Initialize finds none.
    const std::wstring key = L"Software\\Velmora\\" + std::to_wstring(kDevice);
    DWORD size = 0;
    EXPECT_NE(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"NewSpeakerConfig", RRF_RT_ANY,
                           nullptr, nullptr, &size),
              ERROR_SUCCESS);
}

TEST_F(EndpointStreaming, TheLfxMixesMonoAndTakesItsStreamGainWhenToldOfTheParamTime) {
    Gfx gfx;
    std::unique_ptr<RealTimeStream> running;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(gfx, running, 5));
    RealTimeStream& stream = *running;

    Ref<IAudioProcessingObject> lfx = Create<IAudioProcessingObject>(kLfxClsid);
    ASSERT_TRUE(lfx);
    ASSERT_EQ(Initialize(lfx.get(), kLfxClsid), S_OK);
    // The LFX announces itself on the endpoint; the platform would tell every GFX.
    EXPECT_EQ(ReadUInt(store_.get(), kLocalEffectKey), std::optional<UINT32>(0));
    EXPECT_EQ(gfx.notify->OnPropertyValueChanged(endpoint_.id.c_str(), kLocalEffectKey), S_OK);

    Ref<IAudioProcessingObjectConfiguration> config;
    Ref<IAudioProcessingObjectRT> rt;
    Ref<IMMNotificationClient> notify;
    ASSERT_EQ(lfx->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration), config.put_void()),
              S_OK);
    ASSERT_EQ(lfx->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void()), S_OK);
    ASSERT_EQ(lfx->QueryInterface(QX_IIDOF(IMMNotificationClient), notify.put_void()), S_OK);
    MediaType mono(1, kRate);
    APO_CONNECTION_DESCRIPTOR in{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, kFrames, &mono,
                                 APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR out{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, kFrames, &stereo_,
                                  APO_CONNECTION_DESCRIPTOR_SIGNATURE};
    APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
    APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
    ASSERT_EQ(config->LockForProcess(1, ins, 1, outs), S_OK);

    // The gain of a few buffers of a mono ramp, per output channel, against the mixer's 0.7.
    std::vector<float> source(kFrames), destination(2 * kFrames);
    for (UINT32 f = 0; f < kFrames; ++f)
        source[f] = 0.5f * static_cast<float>(f) / kFrames - 0.25f;
    auto gains = [&] {
        for (int b = 0; b < 4; ++b) {
            APO_CONNECTION_PROPERTY inProp{reinterpret_cast<UINT_PTR>(source.data()), kFrames,
                                           BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
            APO_CONNECTION_PROPERTY outProp{reinterpret_cast<UINT_PTR>(destination.data()), kFrames,
                                            BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
            APO_CONNECTION_PROPERTY* i[] = {&inProp};
            APO_CONNECTION_PROPERTY* o[] = {&outProp};
            rt->APOProcess(1, i, 1, o);
            EXPECT_EQ(outProp.u32ValidFrameCount, kFrames);
            EXPECT_EQ(outProp.u32BufferFlags, BUFFER_VALID);
        }
        const double in = Rms(source.data(), source.size(), 1);
        return std::pair(Db(Rms(destination.data(), destination.size(), 2) / in),
                         Db(Rms(destination.data() + 1, destination.size() - 1, 2) / in));
    };
    const double mixer = Db(0.7);
    auto [left, right] = gains();
    EXPECT_NEAR(left, mixer, 0.01);
    EXPECT_NEAR(right, mixer, 0.01);

    // The streams' gain, committed: the GFX takes it and publishes the ParamTime, and the LFX
    // feeds its stream only when it is told.
    Ctl(L"width --gain -6dB");
    const std::optional<DWORD> committed = StoredParamTime(kDevice);
    ASSERT_TRUE(committed);
    std::optional<UINT32> published;
    for (int i = 0; i < 50 && (published = ReadUInt(store_.get(), kParamTimeKey)) != committed; ++i)
        Sleep(20);
    ASSERT_EQ(published, committed);
    std::tie(left, right) = gains();
    EXPECT_NEAR(left, mixer, 0.01) << "the LFX fed its stream without being told";
    const LARGE_INTEGER told = [] {
        LARGE_INTEGER t;
        QueryPerformanceCounter(&t);
        return t;
    }();
    EXPECT_EQ(notify->OnPropertyValueChanged(endpoint_.id.c_str(), kParamTimeKey), S_OK);
    std::tie(left, right) = gains();
    LARGE_INTEGER fed;
    QueryPerformanceCounter(&fed);
    std::printf("LFX fed %.1f ms after the notification\n", MillisecondsBetween(told, fed));
    EXPECT_NEAR(left, mixer - 6.0, 0.05);
    EXPECT_NEAR(right, mixer - 6.0, 0.05);

    // The global stream went on unchanged through all of it.
    EXPECT_NEAR(stream.LastLeftDb(), 0.0, 0.01);
    EXPECT_EQ(config->UnlockForProcess(), S_OK);
    config.reset();
    rt.reset();
    notify.reset();
    lfx.reset();
    stream.Stop();
    EXPECT_EQ(gfx.config->UnlockForProcess(), S_OK);
    EXPECT_EQ(mono.refs, 1);
}

// Whole sessions, as an audio service runs one per stream start: load, GFX initialized, locked
// and streamed, unlocked, released, the module unloaded. After a first session (which sets up
// what Wine and the C runtime keep), each further one leaves nothing but the one semaphore per
// DLL load that the toolchain's unwinder keeps (see load_cycles_test.cpp).
TEST(EndpointSessions, LeaveNoThreadHandleOrTlsIndexBehind) {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    const std::optional<RenderEndpoint> endpoint = DefaultRenderEndpoint();
    if (!endpoint) {
        CoUninitialize();
        GTEST_SKIP() << "no render endpoint";
    }
    SystemEffectsStore fx(endpoint->guid);
    MediaType stereo(2, kRate);
    auto session = [&] {
        HMODULE module = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(module, nullptr);
        auto get = reinterpret_cast<DllGetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        auto can = reinterpret_cast<DllCanUnloadNowFn>(
            reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
        ASSERT_TRUE(get && can);
        {
            Ref<IPropertyStore> store = OpenEndpointStore(endpoint->id, STGM_READ);
            Ref<IClassFactory> factory;
            ASSERT_EQ(get(kGfxClsid, QX_IIDOF(IClassFactory), factory.put_void()), S_OK);
            Ref<IAudioProcessingObject> apo;
            ASSERT_EQ(
                factory->CreateInstance(nullptr, QX_IIDOF(IAudioProcessingObject), apo.put_void()),
                S_OK);
            factory.reset();
            APOInitSystemEffects record{};
            record.APOInit.cbSize = sizeof(record);
            record.APOInit.clsid = kGfxClsid;
            record.pAPOEndpointProperties = store.get();
            record.pAPOSystemEffectsProperties = &fx;
            ASSERT_EQ(apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record)), S_OK);
            Ref<IAudioProcessingObjectConfiguration> config;
            Ref<IAudioProcessingObjectRT> rt;
            ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration),
                                          config.put_void()),
                      S_OK);
            ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void()), S_OK);
            APO_CONNECTION_DESCRIPTOR in{APO_CONNECTION_BUFFER_TYPE_EXTERNAL, 0, kFrames, &stereo,
                                         APO_CONNECTION_DESCRIPTOR_SIGNATURE};
            APO_CONNECTION_DESCRIPTOR out = in;
            APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
            APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
            ASSERT_EQ(config->LockForProcess(1, ins, 1, outs), S_OK);
            {
                // Long enough for the worker to tick while audio flows (report the rate, write
                // the meters).
                RealTimeStream stream(rt.get());
                stream.WaitBuffers(30);
            }
            EXPECT_EQ(config->UnlockForProcess(), S_OK);
        }
        EXPECT_EQ(can(), S_OK);
        EXPECT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleW(L"QXAPODll.dll"), nullptr);
        EXPECT_EQ(GetModuleHandleW(L"RIRUV.DLL"), nullptr);
    };
    session();
    const Holdings baseline = MeasureHoldings();
    ASSERT_TRUE(baseline.complete);
    constexpr int kSessions = 4;
    for (int i = 0; i < kSessions && !HasFailure(); ++i)
        session();
    const Holdings after = MeasureHoldings();
    EXPECT_EQ(GrowthBetween(baseline, after, {.pagefileBytes = 256 * 1024}), "");
    for (const PROPERTYKEY& key : {kParamTimeKey, kStreamRateKey, kLocalEffectKey})
        ForgetEndpointProperty(endpoint->guid, key);
    EXPECT_EQ(fx.refs, 1);
    EXPECT_EQ(stereo.refs, 1);
    CoUninitialize();
}

} // namespace
} // namespace qxtest
