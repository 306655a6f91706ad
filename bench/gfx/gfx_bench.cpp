// The GFX's costs:
// - APOProcess over 480 frames with an engine whose Process does nothing, against memcpy of the
//   same bytes in the same run, with separate buffers and in place (where the GFX's own cost is
//   the try of the block lock and the call into the stream, measured alone as TryAndCall);
// - the delay from a registry change (switch value, then ParamTime) to the engine's SetBlock,
//   before audio flows (10 ms polls) and while it flows (50 ms polls), as p50 and p99 counters;
// - the delay from the GFX's SetBlock of a change to each LFX stream's SetBlock of it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qxapo/com/contract.h"
#include "qxplat/audiosvc.h"
#include "qxplat/devices.h"
#include "qxplat/regfile.h"
#include "qxplat/strings.h"
#include "recording_engine.h"

namespace {

// At the 48000 Hz used throughout this file, 480 frames are one 10 ms period; buffer sizes,
// connection descriptors and byte counts below all derive from this value.
constexpr UINT32 kFrames = 480;

// A registry file of the benchmark's own, the module registered in it, the recording engine
// found by its bare name, one endpoint whose GFX is the module's.
class Setup {
  public:
    // The order matters: the registry is pointed at the private file before the first key is
    // written, so the class registrations below land there. The process id in the path keeps two
    // runs at once from sharing a file.
    Setup() {
        path_ = "/tmp/qx-bench-gfx-" + std::to_string(::getpid()) + ".db";
        qx::registry::use_file(path_);
        setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Both classes, so that a stream's LFX is the module's too.
        for (const char16_t* clsid : {u"{A2414C63-45E9-48DB-9C94-EB7D28494D08}",
                                      u"{FD2EF96F-8896-4B9B-8924-CD915D3F052B}"}) {
            const std::u16string key = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
            HKEY hkey = nullptr;
            RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &hkey, nullptr);
            const std::u16string module = qx::from_utf8(QXT_MODULE_PATH);
            const std::u16string model = u"Both";
            // REG_SZ data is sized in bytes with its terminator, hence size() + 1 characters times
            // sizeof(WCHAR).
            RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(module.c_str()),
                           static_cast<DWORD>((module.size() + 1) * sizeof(WCHAR)));
            RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(model.c_str()),
                           static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
            RegCloseKey(hkey);
        }
        rec = std::make_unique<qxtest::RecordingEngine>();
    }
    // Tears down in reverse: the recording engine goes before COM is closed, and the registry lets
    // go of the file before it is deleted. The suffixes cover the side files that can lie next to
    // the database.
    ~Setup() {
        rec.reset();
        CoUninitialize();
        qx::registry::use_file("");
        for (const char* s : {"", "-wal", "-shm", "-qxgen"})
            std::remove((path_ + s).c_str());
    }

    std::unique_ptr<qxtest::RecordingEngine> rec;

  private:
    std::string path_;
};

// Built on the first call and shared by the benchmarks until the process exits. That first call
// must come before an Endpoint or LockedGfx is made, since it redirects the registry, registers
// the classes and initializes COM. As the recorder is shared too, each benchmark that uses it
// begins with Reset.
Setup& Env() {
    static Setup setup;
    return setup;
}

// One render endpoint with its settings key. It is added to the device list and given its registry
// values on construction, and taken off the list on destruction, so it must outlive whatever plays
// through it.
struct Endpoint {
    GUID guid{};
    std::u16string guidText, id;
    DWORD number;
    // Each instance gets its own GUID and number from the running serial and the process id. The
    // first in a process with id 0x1234 ends in 000100001234 and has number 7001.
    explicit Endpoint(WORD channels, bool withLfx = false) {
        static unsigned serial = 0;
        char text[40];
        std::snprintf(text, sizeof(text), "{6C2D1F0E-8A55-4C3B-9D0E-%04X%08X}", ++serial,
                      static_cast<unsigned>(::getpid()));
        // The text is exactly 38 characters: 25 of fixed prefix, 4 and 8 hex digits, and the
        // closing brace.
        guidText.assign(text, text + 38);
        CLSIDFromString(guidText.c_str(), &guid);
        qx::devices::Endpoint e;
        e.guid = guid;
        e.name = u"Bench speakers";
        // The mask has to agree with the channel count: 3 has two bits set and 0x63F has eight, so
        // 2 and 8 are the counts this fits.
        e.format = {48000, channels, channels == 2 ? 3u : 0x63Fu};
        e.gfx = CLSID_QXAPOGFX;
        if (withLfx)
            e.lfx = CLSID_QXAPOLFX;
        qx::devices::add(e);
        id = qx::devices::endpoint_id(guid);
        number = 7000 + serial;
        HKEY root = nullptr;
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &root, nullptr);
        // Settings are found in two steps: this value, named by the endpoint's id, gives a number,
        // and DeviceKey() uses that number as the name of the key holding the settings, for
        // example Software\Velmora\7001.
        RegSetValueExW(root, id.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
        RegCloseKey(root);
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, DeviceKey().c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &device, nullptr);
        // Every block of both classes has a switch value: a feed sends nothing while one is
        // missing.
        for (UINT32 block = 0; block <= 40; ++block)
            Set(u"Block" + Number(block) + u"TimeEnabled", 0);
        // Written last, once every switch value is in place. The benchmarks' own paramTime
        // counters also start at 1, so their first change writes 2 and differs from this.
        Set(u"ParamTime", 1);
    }
    // The settings key stays open for the object's whole life, because Set writes through it; it
    // is closed here before the device is removed.
    ~Endpoint() {
        RegCloseKey(device);
        qx::devices::remove(guid);
    }
    // Decimal digits are ASCII, so widening char by char gives correct UTF-16.
    static std::u16string Number(UINT32 n) {
        std::string s = std::to_string(n);
        return std::u16string(s.begin(), s.end());
    }
    std::u16string DeviceKey() const { return u"Software\\Velmora\\" + Number(number); }
    void Set(const std::u16string& name, DWORD v) {
        RegSetValueExW(device, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
    }
    HKEY device = nullptr;
};

// A GFX created, initialized and locked as the audio engine does it.
struct LockedGfx {
    // The pointers start as null so that the destructor can tell which interfaces were obtained
    // when the constructor returns early.
    IAudioProcessingObject* apo = nullptr;
    IAudioProcessingObjectRT* rt = nullptr;
    IAudioProcessingObjectConfiguration* config = nullptr;
    IAudioMediaType* type = nullptr;
    // The locked connections point into these vectors, so they must not be resized or moved while
    // the GFX is locked.
    std::vector<float> input, output;
    // Becomes true only when LockForProcess succeeds; each early return leaves it false. Callers
    // must check it before using rt.
    bool ok = false;

    // Goes through creation, Initialize with the endpoint's property stores, and LockForProcess,
    // in that order. The endpoint must already be in the device list, as it is looked up by its
    // id.
    LockedGfx(const Endpoint& endpoint, UINT32 channels, bool inPlace) {
        if (FAILED(CoCreateInstance(CLSID_QXAPOGFX, nullptr, CLSCTX_INPROC_SERVER,
                                    QX_IIDOF(IAudioProcessingObject),
                                    reinterpret_cast<void**>(&apo))))
            return;
        apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), reinterpret_cast<void**>(&rt));
        apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration),
                            reinterpret_cast<void**>(&config));
        IMMDeviceEnumerator* enumerator = nullptr;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                         QX_IIDOF(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator));
        IMMDevice* device = nullptr;
        enumerator->GetDevice(endpoint.id.c_str(), &device);
        IPropertyStore* fx = nullptr;
        IPropertyStore* own = nullptr;
        device->OpenPropertyStore(STGM_READ, &fx);
        device->OpenPropertyStore(STGM_READWRITE, &own);
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = CLSID_QXAPOGFX;
        record.pAPOEndpointProperties = own;
        record.pAPOSystemEffectsProperties = fx;
        HRESULT hr = apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
        // Released before hr is tested, so that the failure path drops these references as well.
        // By COM's rules an object that keeps an interface takes its own reference.
        fx->Release();
        own->Release();
        device->Release();
        enumerator->Release();
        if (FAILED(hr))
            return;
        UNCOMPRESSEDAUDIOFORMAT u{KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, channels, 4, 32, 48000.0f,
                                  channels == 2 ? 3u : 0x63Fu};
        CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &type);
        // The buffers get their final size before their addresses go into the descriptors below.
        // The size_t operand makes the product a size_t: 3840 samples for 8 channels.
        input.assign(size_t{kFrames} * channels, 0.25f);
        output.assign(size_t{kFrames} * channels, 0.0f);
        APO_CONNECTION_DESCRIPTOR in{APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                                     reinterpret_cast<UINT_PTR>(input.data()), kFrames, type,
                                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        // Copying the input descriptor gives both sides the same format and frame count; only the
        // buffer differs. In place, both point at input and the output vector goes unused.
        APO_CONNECTION_DESCRIPTOR out = in;
        out.pBuffer = reinterpret_cast<UINT_PTR>(inPlace ? input.data() : output.data());
        APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
        ok = SUCCEEDED(config->LockForProcess(1, ins, 1, outs));
    }
    // Unlocks before any interface is released, while the buffers still exist, since members are
    // destroyed only after this body. The unlock is issued whenever config was obtained, whatever
    // ok says, and its result is ignored.
    ~LockedGfx() {
        if (config) {
            config->UnlockForProcess();
            config->Release();
        }
        if (rt)
            rt->Release();
        if (apo)
            apo->Release();
        if (type)
            type->Release();
    }
};

// The zero-initialized rest of the configuration stays at its defaults. Callers apply this after
// Reset and before the GFX or stream is created.
qxrec::Config Quiet() {
    qxrec::Config c{};
    c.gain = 1.0f;
    c.quietProcess = 1;
    return c;
}

// The baseline for Separate and InPlace. The argument is the channel count: 2 gives 480 * 2 * 4 =
// 3840 bytes per copy, 8 gives 15360. DoNotOptimize and ClobberMemory keep the compiler from
// dropping a copy whose result is never read.
void Memcpy(benchmark::State& state) {
    const size_t bytes = size_t{kFrames} * static_cast<size_t>(state.range(0)) * sizeof(float);
    std::vector<float> a(bytes / 4, 0.25f), b(bytes / 4);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Shared body of Separate and InPlace. Only APOProcess is in the timed loop; creating, locking and
// releasing the GFX fall outside it. The endpoint is declared before gfx, so it is destroyed after
// it.
void Process(benchmark::State& state, bool inPlace) {
    Env().rec->Reset();
    Env().rec->Configure(Quiet());
    const UINT32 channels = static_cast<UINT32>(state.range(0));
    Endpoint endpoint(static_cast<WORD>(channels));
    LockedGfx gfx(endpoint, channels, inPlace);
    if (!gfx.ok) {
        state.SkipWithError("the GFX did not lock");
        return;
    }
    APO_CONNECTION_PROPERTY in{reinterpret_cast<UINT_PTR>(gfx.input.data()), kFrames, BUFFER_VALID,
                               APO_CONNECTION_PROPERTY_SIGNATURE};
    // The output starts with no valid frames and marked invalid, since filling it in is the APO's
    // part. Both properties are built once and are not reset between iterations.
    APO_CONNECTION_PROPERTY out{
        reinterpret_cast<UINT_PTR>(inPlace ? gfx.input.data() : gfx.output.data()), 0,
        BUFFER_INVALID, APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY* ins[] = {&in};
    APO_CONNECTION_PROPERTY* outs[] = {&out};
    for (auto _ : state) {
        gfx.rt->APOProcess(1, ins, 1, outs);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * size_t{kFrames} * channels * sizeof(float)));
}

// APOProcess and memcpy between the very same two buffers, in alternating batches, so that the
// ratio holds whatever the machine's load does meanwhile.
void SeparateAgainstMemcpy(benchmark::State& state) {
    Env().rec->Reset();
    Env().rec->Configure(Quiet());
    const UINT32 channels = static_cast<UINT32>(state.range(0));
    Endpoint endpoint(static_cast<WORD>(channels));
    LockedGfx gfx(endpoint, channels, false);
    if (!gfx.ok) {
        state.SkipWithError("the GFX did not lock");
        return;
    }
    const size_t bytes = size_t{kFrames} * channels * sizeof(float);
    APO_CONNECTION_PROPERTY in{reinterpret_cast<UINT_PTR>(gfx.input.data()), kFrames, BUFFER_VALID,
                               APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY out{reinterpret_cast<UINT_PTR>(gfx.output.data()), 0, BUFFER_INVALID,
                                APO_CONNECTION_PROPERTY_SIGNATURE};
    APO_CONNECTION_PROPERTY* ins[] = {&in};
    APO_CONNECTION_PROPERTY* outs[] = {&out};
    // Two clock reads enclose 64 calls, so the cost of reading the clock is spread thin over
    // operations this short.
    constexpr int kBatch = 64;
    // These totals are the result. The framework's own time per iteration covers a copying and a
    // processing batch together and says nothing about either alone.
    std::chrono::nanoseconds copying{0}, processing{0};
    auto copy = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(gfx.output.data(), gfx.input.data(), bytes);
            benchmark::ClobberMemory();
        }
        copying += std::chrono::steady_clock::now() - t0;
    };
    auto process = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            gfx.rt->APOProcess(1, ins, 1, outs);
            benchmark::ClobberMemory();
        }
        processing += std::chrono::steady_clock::now() - t0;
    };
    // Each batch in turn goes first, so that neither always finds the caches as the other left
    // them.
    bool copyFirst = true;
    for (auto _ : state) {
        if (copyFirst) {
            copy();
            process();
        } else {
            process();
            copy();
        }
        copyFirst = !copyFirst;
    }
    // Each iteration runs one batch of each kind, so one divisor serves both: 1000 iterations are
    // 64000 copies and 64000 APOProcess calls, and a total of 6,400,000 ns would read as 100 ns.
    // The ratio needs no divisor, as it would cancel.
    const double n = static_cast<double>(state.iterations()) * kBatch;
    state.counters["memcpy_ns"] = static_cast<double>(copying.count()) / n;
    state.counters["apo_ns"] = static_cast<double>(processing.count()) / n;
    state.counters["ratio"] =
        static_cast<double>(processing.count()) / static_cast<double>(copying.count());
}

void Separate(benchmark::State& state) {
    Process(state, false);
}
void InPlace(benchmark::State& state) {
    Process(state, true);
}

// What in-place processing cannot avoid: the try of a lock, the call into the stream, the leave.
void TryAndCall(benchmark::State& state) {
    Env().rec->Reset();
    Env().rec->Configure(Quiet());
    // The engine is taken straight from the recorder's factory, so neither COM nor the GFX is
    // involved in this measurement.
    EffectsEngine* engine = Env().rec->factory(0);
    EngineStream* stream =
        engine->OpenGlobalStream(static_cast<std::uint32_t>(state.range(0)), 48000);
    std::vector<float> buffer(size_t{kFrames} * static_cast<size_t>(state.range(0)), 0.25f);
    CRITICAL_SECTION lock;
    InitializeCriticalSection(&lock);
    for (auto _ : state) {
        // Nobody else knows this lock, so the try is always uncontended. The stream is called
        // whatever the result, but the lock may be left only if it was entered.
        const BOOL locked = TryEnterCriticalSection(&lock);
        stream->Process(buffer.data(), kFrames);
        if (locked)
            LeaveCriticalSection(&lock);
        benchmark::ClobberMemory();
    }
    DeleteCriticalSection(&lock);
    engine->Destroy();
}

// Takes the vector by value so that sorting leaves the caller's order alone, then picks the
// element at floor(p * n), capped at the last: 200 values give index 100 for p50 and 198 for p99,
// while 60 values give 59, the largest, for p99. The vector must not be empty, or size() - 1 wraps
// around.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// From the write of ParamTime (after a switch value changed) to the SetBlock of that block.
void RegistryToSetBlock(benchmark::State& state) {
    // Argument 0 measures an endpoint with no stream under offline pacing, 1 an endpoint playing a
    // sine in real time.
    const bool streaming = state.range(0) != 0;
    const int samples = streaming ? 60 : 200;
    Env().rec->Reset();
    Endpoint endpoint(2);
    qx::audio::Service service;
    qx::audio::MemorySink sink(2, 480);
    qx::audio::EndpointConfig config{
        streaming ? qx::audio::Pacing::RealTime : qx::audio::Pacing::Offline, 0, &sink, true};
    if (FAILED(service.start_endpoint(endpoint.guidText, config))) {
        state.SkipWithError("the endpoint did not start");
        return;
    }
    qx::audio::StreamId id;
    if (streaming)
        service.add_stream(endpoint.guidText,
                           std::make_shared<qx::audio::SignalGenerator>(
                               qx::audio::SignalSpec{qx::audio::Waveform::Sine, 2}),
                           &id);
    std::vector<double> delays;
    DWORD paramTime = 1;
    for (auto _ : state) {
        for (int i = 0; i < samples; ++i) {
            // The recorder's list grows from Reset on, so a new SetBlock shows as a larger count.
            // The count is taken before the writes, or a quick response could be counted as old
            // and the wait would time out.
            const size_t before = Env().rec->Calls(qxrec::Call::SetBlock).size();
            // Doubling the counter gives 2, 4, 6 and so on, so the switch value differs from the
            // previous one at every change. It is written before ParamTime so that it is already
            // in place when ParamTime moves.
            endpoint.Set(u"Block23TimeEnabled", static_cast<DWORD>(paramTime * 2));
            endpoint.Set(u"ParamTime", ++paramTime);
            // Taken after the ParamTime write returns, so the write's own duration is not counted.
            // It is expressed as nanoseconds since the steady clock's epoch to be comparable with
            // the recorder's nanos.
            const auto start = std::chrono::steady_clock::now();
            const auto sent =
                std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch())
                    .count();
            std::vector<qxrec::CallRecord> blocks;
            while ((blocks = Env().rec->Calls(qxrec::Call::SetBlock)).size() == before) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                    state.SkipWithError("no SetBlock within 5 s");
                    return;
                }
                // This polling interval does not blur the result: the delay is computed from the
                // time stored with the call, not from when this loop notices it.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            // The subtraction is signed, as the SetBlock can be recorded before start was read;
            // dividing by 1e6 turns nanoseconds into milliseconds.
            delays.push_back(static_cast<double>(static_cast<int64_t>(blocks.back().nanos) - sent) /
                             1e6);
            // Start the next change at a random point of the poll period.
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + 3700 * (i % 13)));
        }
    }
    service.stop_endpoint(endpoint.guidText);
    state.counters["p50_ms"] = Percentile(delays, 0.50);
    state.counters["p99_ms"] = Percentile(delays, 0.99);
}

// From the GFX's SetBlock of a change to the SetBlock of the same change on the endpoint's LFX
// streams: the GFX publishes the new ParamTime after its feed, and each LFX feeds on the
// notification. Audio flows (an LFX exists only with a stream); one LFX per stream.
void LfxAfterGfx(benchmark::State& state) {
    // The number of streams played at once, and so the number of LFX messages each change has to
    // produce before the wait ends.
    const int streams = static_cast<int>(state.range(0));
    constexpr int kSamples = 40;
    Env().rec->Reset();
    Endpoint endpoint(2, true);
    qx::audio::Service service;
    qx::audio::MemorySink sink(2, 480);
    qx::audio::EndpointConfig config{qx::audio::Pacing::RealTime, 0, &sink, true};
    if (FAILED(service.start_endpoint(endpoint.guidText, config))) {
        state.SkipWithError("the endpoint did not start");
        return;
    }
    for (int i = 0; i < streams; ++i) {
        qx::audio::StreamId id;
        service.add_stream(endpoint.guidText,
                           std::make_shared<qx::audio::SignalGenerator>(
                               qx::audio::SignalSpec{qx::audio::Waveform::Sine, 2}),
                           &id);
    }
    // The stream the GFX opened: the first OpenGlobalStream's.
    std::uint32_t gfxStream = 0;
    for (const auto& r : Env().rec->Calls(qxrec::Call::OpenGlobalStream))
        gfxStream = r.stream;
    std::vector<double> delays;
    DWORD paramTime = 1;
    for (auto _ : state) {
        for (int i = 0; i < kSamples; ++i) {
            const size_t before = Env().rec->Calls(qxrec::Call::SetBlock).size();
            // Block 23 is the GFX's, block 3 the LFX's.
            endpoint.Set(u"Block23TimeEnabled", static_cast<DWORD>(paramTime * 2));
            endpoint.Set(u"Block3TimeEnabled", static_cast<DWORD>(paramTime * 2));
            // Both switch values are written before this one, so a single ParamTime step announces
            // the two changes together.
            endpoint.Set(u"ParamTime", ++paramTime);
            const auto start = std::chrono::steady_clock::now();
            // Zero stands for "not seen yet", which the loop condition relies on.
            std::uint64_t gfxAt = 0;
            std::vector<std::uint64_t> lfxAt;
            while (gfxAt == 0 || lfxAt.size() < static_cast<size_t>(streams)) {
                if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
                    state.SkipWithError("no SetBlock on every stream within 5 s");
                    // Returning from here skips the stop at the end. The endpoint has to stop
                    // while sink is alive, because config points to it and sink, declared after
                    // service, is destroyed first.
                    service.stop_endpoint(endpoint.guidText);
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                const auto blocks = Env().rec->Calls(qxrec::Call::SetBlock);
                // Each pass scans again from the same starting index, so the findings of the last
                // pass are dropped; otherwise an LFX message seen twice would count as two
                // streams.
                gfxAt = 0;
                lfxAt.clear();
                for (size_t k = before; k < blocks.size(); ++k) {
                    std::uint32_t size = 0;
                    // The block word carries flag bits beside the id, so it is masked before being
                    // compared with 23 and 3.
                    const std::uint32_t id =
                        Env().rec->Message(blocks[k], &size).block & kBlockIdMask;
                    if (blocks[k].stream == gfxStream && id == 23)
                        gfxAt = blocks[k].nanos;
                    else if (blocks[k].stream != gfxStream && id == 3)
                        lfxAt.push_back(blocks[k].nanos);
                }
            }
            // Each LFX message adds one delay, so 4 streams with one message each give 160 over
            // the 40 changes. The unsigned difference wraps if an LFX came first, and the cast
            // restores the sign: 1,000,000 - 1,500,000 becomes -0.5 ms.
            for (std::uint64_t at : lfxAt)
                delays.push_back(static_cast<double>(static_cast<int64_t>(at - gfxAt)) / 1e6);
            // The pauses run through a fixed cycle of 13 steps, from 1 ms to 45.4 ms, 3.7 ms
            // apart, so that changes fall at different points of the polling period.
            std::this_thread::sleep_for(std::chrono::microseconds(1000 + 3700 * (i % 13)));
        }
    }
    service.stop_endpoint(endpoint.guidText);
    state.counters["lfx_after_gfx_p50_ms"] = Percentile(delays, 0.50);
    state.counters["lfx_after_gfx_p99_ms"] = Percentile(delays, 0.99);
}

// The arguments here and in the next four lines are channel counts, and 2 and 8 are those for
// which the channel masks above fit.
BENCHMARK(Memcpy)->Arg(2)->Arg(8);
BENCHMARK(Separate)->Arg(2)->Arg(8);
BENCHMARK(InPlace)->Arg(2)->Arg(8);
BENCHMARK(TryAndCall)->Arg(2)->Arg(8);
BENCHMARK(SeparateAgainstMemcpy)->Arg(2)->Arg(8);
// One iteration is enough because the function takes its 200 or 60 samples itself. The time shown
// for that iteration includes the pauses, so the percentile counters are the figures to read; the
// same goes for LfxAfterGfx.
BENCHMARK(RegistryToSetBlock)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LfxAfterGfx)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
