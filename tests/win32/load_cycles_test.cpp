// Thousands of rounds (QX_LOAD_CYCLES) of what an audio service does to the module, with the
// process's holdings flat across them: loading, creating both classes, releasing and unloading the
// module; and, with the module kept loaded, whole GFX lifetimes on the machine's render endpoint,
// each of which loads and frees RIRUV.DLL. A library that leaves a TLS index, a thread, a handle or
// memory behind per load shows in a few hundred rounds, long before the process runs out of them.
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "tests/module/module_fixture.h"
#include "process_holdings.h"

namespace qxtest {
namespace {

// The build sets the count (tests/win32/checks.cmake): fewer on the 64-bit build, whose rounds
// take longer under Wine; a handle, thread or TLS index left per round shows at the first
// comparison all the same.
constexpr int kCycles = QX_LOAD_CYCLES;
// Wine and the C runtime set things up on first use: the baseline is taken after these.
constexpr int kWarmUp = 50;
constexpr int kCheckEvery = 250;
// The heap may keep a little more after a few thousand rounds without anything being lost.
constexpr std::size_t kPagefileSlack = 1024 * 1024;

// Compares with the baseline every kCheckEvery rounds, so that a leak stops the check with the
// round it was seen in rather than with the process.
class HoldingsWatch {
  public:
    // False (with a failure recorded) when the holdings grew since the baseline by more than the
    // heap's slack and what a known cause keeps.
    bool AfterRound(int round, Allowance kept = {}) {
        if (round + 1 == kWarmUp) {
            baseline_ = MeasureHoldings();
            EXPECT_TRUE(baseline_.complete) << "a counter could not be read";
            return baseline_.complete;
        }
        if (round + 1 < kWarmUp || (round + 1) % kCheckEvery != 0)
            return true;
        const Holdings now = MeasureHoldings();
        kept.pagefileBytes += kPagefileSlack;
        const std::string grew = GrowthBetween(baseline_, now, kept);
        EXPECT_EQ(grew, "") << "after round " << round + 1 << " (baseline after round " << kWarmUp
                            << ")";
        return grew.empty();
    }

  private:
    Holdings baseline_;
};

template <class F> F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(LoadCycles, LoadCreateReleaseUnloadStaysFlat) {
    ASSERT_EQ(GetModuleHandleW(L"QXAPODll.dll"), nullptr);
    HoldingsWatch watch;
    for (int round = 0; round < kCycles; ++round) {
        HMODULE m = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(m, nullptr) << "round " << round << ": error " << GetLastError();
        auto get = Export<DllGetClassObjectFn>(m, "DllGetClassObject");
        auto can = Export<DllCanUnloadNowFn>(m, "DllCanUnloadNow");
        ASSERT_TRUE(get && can);
        for (const ClassCase& c : kClasses) {
            Ref<IClassFactory> factory;
            ASSERT_EQ(get(*c.clsid, QX_IIDOF(IClassFactory), factory.put_void()), S_OK);
            Ref<IAudioProcessingObject> apo;
            ASSERT_EQ(
                factory->CreateInstance(nullptr, QX_IIDOF(IAudioProcessingObject), apo.put_void()),
                S_OK);
            factory.reset();
            ASSERT_EQ(can(), S_FALSE) << c.name << " instance alive";
            apo.reset();
            ASSERT_EQ(can(), S_OK) << c.name << " released";
        }
        ASSERT_TRUE(FreeLibrary(m));
        ASSERT_EQ(GetModuleHandleW(L"QXAPODll.dll"), nullptr) << "round " << round;
        if (!watch.AfterRound(round))
            return;
    }
}

// A DLL built with the Windows DLLs' runtime (tests/win32/unwinding_dll.cpp) whose export throws
// and catches inside it. Each unload closes the lock of the DLL's unwinder; the loads after it
// must unwind as the first did, also with threads throwing at once, which takes that lock
// against a rival. Most rounds only load and unload; the first few also throw (before the
// baseline: Wine keeps a little of the first threads that ended), and one halfway between two
// comparisons (by the next, Wine has let go of what the threads that ended held).
TEST(LoadCycles, ExceptionsInsideADllUnwindAfterThousandsOfLoads) {
    using ThrowAndCatchFn = int(__cdecl*)(int depth);
    // What a load in which the DLL threw keeps: the C++ runtime's emulated thread-local storage,
    // set up at the first throw for the exception state of each thread, never gives back its TLS
    // index and its lock's semaphore (see docs/windows.md). The DLLs throw only when an
    // allocation fails; this pins the cost so that it cannot grow unseen.
    constexpr Allowance kKeptPerThrowingLoad{.handles = 1, .tlsIndices = 1};
    // Wine gives a lock of the process an event the first time threads contend for it, and keeps
    // it: once per lock, whenever that first happens, not per load.
    constexpr std::size_t kFirstContentionEvents = 2;
    constexpr int kThrowingWarmUp = 10;
    constexpr int kThreads = 4;
    constexpr int kThrowsPerThread = 200;
    constexpr int kDepth = 8;
    WString path = ModulePath();
    path.resize(path.size() - std::wcslen(ModuleName()));
    path += L"unwinding.dll";
    HoldingsWatch watch;
    for (int round = 0; round < kCycles; ++round) {
        HMODULE m = LoadLibraryW(path.c_str());
        ASSERT_NE(m, nullptr) << "round " << round << ": error " << GetLastError();
        auto throwAndCatch = Export<ThrowAndCatchFn>(m, "ThrowAndCatch");
        ASSERT_TRUE(throwAndCatch);
        if (round < kThrowingWarmUp || round % kCheckEvery == kCheckEvery / 2) {
            ASSERT_EQ(throwAndCatch(kDepth), kDepth + 1) << "round " << round;
            std::vector<int> failed(kThreads, 0);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kThrowsPerThread; ++i)
                        failed[t] += throwAndCatch(kDepth) != kDepth + 1;
                });
            for (std::thread& thread : threads)
                thread.join();
            EXPECT_EQ(failed, std::vector<int>(kThreads, 0)) << "round " << round;
        }
        ASSERT_TRUE(FreeLibrary(m));
        ASSERT_EQ(GetModuleHandleW(L"unwinding.dll"), nullptr) << "round " << round;
        // The throwing loads after the baseline, this one included.
        const auto throwingLoads =
            static_cast<std::size_t>((round + kCheckEvery / 2) / kCheckEvery);
        if (HasFailure() ||
            !watch.AfterRound(
                round,
                {.handles = kKeptPerThrowingLoad.handles * throwingLoads + kFirstContentionEvents,
                 .tlsIndices = kKeptPerThrowingLoad.tlsIndices * throwingLoads}))
            return;
    }
}

// A float stereo 48 kHz media type, as the audio engine hands the GFX its connection.
class FloatStereo final : public IAudioMediaType {
  public:
    FloatStereo() {
        format_.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
        format_.nChannels = 2;
        format_.nSamplesPerSec = 48000;
        format_.wBitsPerSample = 32;
        format_.nBlockAlign = 8;
        format_.nAvgBytesPerSec = 8 * 48000;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IAudioMediaType)))
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IAudioMediaType*>(this);
        return S_OK;
    }
    // Lives on the test's stack; the count only shows that everything was given back.
    ULONG STDMETHODCALLTYPE AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&refs));
    }
    ULONG STDMETHODCALLTYPE Release() override {
        return static_cast<ULONG>(InterlockedDecrement(&refs));
    }
    HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) override {
        *compressed = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsEqual(IAudioMediaType*, DWORD* flags) override {
        *flags = 0;
        return S_FALSE;
    }
    const WAVEFORMATEX* STDMETHODCALLTYPE GetAudioFormat() override { return &format_; }
    HRESULT STDMETHODCALLTYPE GetUncompressedAudioFormat(UNCOMPRESSEDAUDIOFORMAT* u) override {
        u->guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        u->dwSamplesPerFrame = 2;
        u->dwBytesPerSampleContainer = 4;
        u->dwValidBitsPerSample = 32;
        u->fFramesPerSecond = 48000.0f;
        u->dwChannelMask = 0;
        return S_OK;
    }
    LONG refs = 1;

  private:
    WAVEFORMATEX format_{};
};

// The default render endpoint's property store, as the audio engine passes it in the
// system-effects record; null when the machine has none.
Ref<IPropertyStore> RenderEndpointStore() {
    Ref<IPropertyStore> store;
    Ref<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), enumerator.put_void())))
        return store;
    Ref<IMMDevice> device;
    if (FAILED(enumerator->GetDefaultAudioEndpoint(
            eRender, eConsole, reinterpret_cast<IMMDevice**>(device.put_void()))))
        return store;
    device->OpenPropertyStore(STGM_READ, reinterpret_cast<IPropertyStore**>(store.put_void()));
    return store;
}

class GfxLifetimes : public LoadedModule {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        LoadedModule::SetUp();
    }
    void TearDown() override {
        LoadedModule::TearDown();
        CoUninitialize();
    }

    // One lifetime as the audio engine gives it: create, initialize with the endpoint's store,
    // lock float stereo, a few buffers, unlock, release. RIRUV.DLL is loaded in between and
    // freed with the GFX.
    void Live(IPropertyStore* endpointStore, int round) {
        Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(kGfxClsid);
        ASSERT_TRUE(apo);
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = kGfxClsid;
        record.pAPOSystemEffectsProperties = endpointStore;
        ASSERT_EQ(apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record)), S_OK)
            << "round " << round;
        ASSERT_NE(GetModuleHandleW(L"RIRUV.DLL"), nullptr) << "round " << round << ": no engine";

        Ref<IAudioProcessingObjectConfiguration> config;
        Ref<IAudioProcessingObjectRT> rt;
        ASSERT_EQ(
            apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration), config.put_void()),
            S_OK);
        ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void()), S_OK);
        FloatStereo type;
        constexpr UINT32 kFrames = 480;
        std::vector<float> buffer(kFrames * 2, 0.25f);
        APO_CONNECTION_DESCRIPTOR in{APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                                     reinterpret_cast<UINT_PTR>(buffer.data()), kFrames, &type,
                                     APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR out = in;
        APO_CONNECTION_DESCRIPTOR* ins[] = {&in};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&out};
        ASSERT_EQ(config->LockForProcess(1, ins, 1, outs), S_OK) << "round " << round;
        for (int b = 0; b < 4; ++b) {
            APO_CONNECTION_PROPERTY inProp{reinterpret_cast<UINT_PTR>(buffer.data()), kFrames,
                                           BUFFER_VALID, APO_CONNECTION_PROPERTY_SIGNATURE};
            APO_CONNECTION_PROPERTY outProp = inProp;
            APO_CONNECTION_PROPERTY* i[] = {&inProp};
            APO_CONNECTION_PROPERTY* o[] = {&outProp};
            rt->APOProcess(1, i, 1, o);
        }
        EXPECT_EQ(config->UnlockForProcess(), S_OK);
        config.reset();
        rt.reset();
        apo.reset();
        EXPECT_EQ(type.refs, 1) << "round " << round << ": the media type is held";
        EXPECT_EQ(GetModuleHandleW(L"RIRUV.DLL"), nullptr)
            << "round " << round << ": the engine stayed loaded";
    }
};

TEST_F(GfxLifetimes, WithTheModuleLoadedStayFlat) {
    Ref<IPropertyStore> store = RenderEndpointStore();
    if (!store)
        GTEST_SKIP() << "no render endpoint (ALSA_CONFIG_PATH=tests/win32/ctl_null_alsa.conf "
                        "gives Wine one)";
    HoldingsWatch watch;
    for (int round = 0; round < kCycles; ++round) {
        Live(store.get(), round);
        if (HasFailure() || !watch.AfterRound(round))
            return;
    }
}

} // namespace
} // namespace qxtest
