// The GFX as the audio engine meets it: the module registered as an in-process server and
// created with CoCreateInstance, an endpoint of the test's own whose GFX it is, its parameter
// store, and the recording engine standing in for the engine library. Streaming tests drive it
// through the audio service in offline pacing; the cases the service never produces (a silent
// or invalid buffer, separate buffers, a lock the framework refuses) call the object directly.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../shared/shared_fixture.h"
#include "qxapo/com/contract.h"
#include "qxplat/audiosvc.h"
#include "qxplat/devices.h"

namespace qxtest {

// The signalling keys of the contract (their values are checked against the docs by
// tests/shared/contract_test.cpp).
using qxapo::com::kLocalEffectKey;
using qxapo::com::kParamTimeKey;
using qxapo::com::kSecondFormatKey;
using qxapo::com::kStreamRateKey;

// Polls cond until it holds or a deadline far beyond any slow machine's delay passes.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

template <class T> struct ComRef {
    T* p = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }
    void reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
    void** put_void() {
        reset();
        return reinterpret_cast<void**>(&p);
    }
    explicit operator bool() const { return p != nullptr; }
};

// One endpoint of the test's own with the GFX as its post-mix effect, removed afterwards.
struct TestEndpoint {
    GUID guid{};
    std::u16string guidText; // "{...}" upper case
    std::u16string id;       // "{0.0.0.00000000}.{...}"

    explicit TestEndpoint(WORD channels = 2, DWORD mask = 3, DWORD rate = 48000) {
        qx::devices::Endpoint e;
        guidText = UniqueGuid();
        EXPECT_EQ(CLSIDFromString(guidText.c_str(), &e.guid), S_OK);
        guid = e.guid;
        e.name = u"GFX test speakers";
        e.format = {rate, channels, mask};
        e.gfx = CLSID_QXAPOGFX;
        EXPECT_EQ(qx::devices::add(e), S_OK);
        id = qx::devices::endpoint_id(guid);
    }
    ~TestEndpoint() { qx::devices::remove(guid); }
    TestEndpoint(const TestEndpoint&) = delete;
    TestEndpoint& operator=(const TestEndpoint&) = delete;

    // The device's read/write store; null on failure.
    IPropertyStore* OpenStore(DWORD mode = STGM_READWRITE) const {
        IMMDeviceEnumerator* enumerator = nullptr;
        if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                    QX_IIDOF(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&enumerator))))
            return nullptr;
        IMMDevice* device = nullptr;
        IPropertyStore* store = nullptr;
        if (SUCCEEDED(enumerator->GetDevice(id.c_str(), &device))) {
            device->OpenPropertyStore(mode, &store);
            device->Release();
        }
        enumerator->Release();
        return store;
    }
    // A VT_UI4 property, or -1 when it is absent or of another type.
    long long ReadUInt(const PROPERTYKEY& key) const {
        ComRef<IPropertyStore> store;
        store.p = OpenStore(STGM_READ);
        if (!store)
            return -2;
        PROPVARIANT v;
        PropVariantInit(&v);
        long long result = -1;
        if (SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_UI4)
            result = v.ulVal;
        PropVariantClear(&v);
        return result;
    }
    void WriteUInt(const PROPERTYKEY& key, ULONG value) const {
        ComRef<IPropertyStore> store;
        store.p = OpenStore();
        ASSERT_TRUE(store);
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = value;
        ASSERT_EQ(store->SetValue(key, v), S_OK);
    }
    void Erase(const PROPERTYKEY& key) const {
        ComRef<IPropertyStore> store;
        store.p = OpenStore();
        ASSERT_TRUE(store);
        PROPVARIANT v;
        PropVariantInit(&v);
        ASSERT_EQ(store->SetValue(key, v), S_OK);
    }
    std::vector<BYTE> ReadBlob(const PROPERTYKEY& key) const {
        ComRef<IPropertyStore> store;
        store.p = OpenStore(STGM_READ);
        std::vector<BYTE> bytes;
        PROPVARIANT v;
        PropVariantInit(&v);
        if (store && SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_BLOB)
            bytes.assign(v.blob.pBlobData, v.blob.pBlobData + v.blob.cbSize);
        PropVariantClear(&v);
        return bytes;
    }
    void WriteBlob(const PROPERTYKEY& key, std::vector<BYTE> bytes) const {
        ComRef<IPropertyStore> store;
        store.p = OpenStore();
        ASSERT_TRUE(store);
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_BLOB;
        v.blob.cbSize = static_cast<ULONG>(bytes.size());
        v.blob.pBlobData = bytes.data();
        ASSERT_EQ(store->SetValue(key, v), S_OK);
    }
    void SetVolume(float level) const {
        ComRef<IAudioEndpointVolume> volume;
        ASSERT_TRUE(ActivateVolume(volume));
        ASSERT_EQ(volume->SetMasterVolumeLevelScalar(level, nullptr), S_OK);
    }
    bool ActivateVolume(ComRef<IAudioEndpointVolume>& volume) const {
        IMMDeviceEnumerator* enumerator = nullptr;
        if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                    QX_IIDOF(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&enumerator))))
            return false;
        IMMDevice* device = nullptr;
        if (SUCCEEDED(enumerator->GetDevice(id.c_str(), &device))) {
            device->Activate(QX_IIDOF(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                             volume.put_void());
            device->Release();
        }
        enumerator->Release();
        return static_cast<bool>(volume);
    }
};

// The property keys announced for one endpoint, in the order the platform delivered them.
class KeyLog final : public IMMNotificationClient {
  public:
    explicit KeyLog(std::u16string deviceId) : deviceId_(std::move(deviceId)) {
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                         QX_IIDOF(IMMDeviceEnumerator), enumerator_.put_void());
        if (enumerator_) {
            EXPECT_EQ(enumerator_->RegisterEndpointNotificationCallback(this), S_OK);
        }
    }
    ~KeyLog() {
        if (enumerator_)
            enumerator_->UnregisterEndpointNotificationCallback(this);
    }
    KeyLog(const KeyLog&) = delete;
    KeyLog& operator=(const KeyLog&) = delete;

    std::vector<PROPERTYKEY> Keys() {
        qx::devices::flush_notifications();
        std::lock_guard guard(lock_);
        return keys_;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        if (id && qx::equal_nocase(id, deviceId_)) {
            std::lock_guard guard(lock_);
            keys_.push_back(key);
        }
        return S_OK;
    }

  private:
    std::u16string deviceId_;
    ComRef<IMMDeviceEnumerator> enumerator_;
    std::mutex lock_;
    std::vector<PROPERTYKEY> keys_;
};

// Every GFX test: COM, the module registered by its path, the recording engine found by its
// bare name, the common library's answers reset, nothing left running afterwards.
class GfxTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
        unsetenv("QX_ROVAD_SPEAKER_MODE");
        unsetenv("QX_ROVAD_INIT_RESULT");
        rovadTrace_ = testing::TempDir() + "gfx-rovad-" + std::to_string(::getpid()) + ".txt";
        std::remove(rovadTrace_.c_str());
        setenv("QX_ROVAD_TRACE", rovadTrace_.c_str(), 1);
        RegisterModule();
        ASSERT_TRUE(rec.loaded());
        rec.Reset();
    }
    void TearDown() override {
        service_.reset();
        EXPECT_EQ(rec.ViolationCount(), 0u) << "a call reached an ended engine or stream";
        EXPECT_EQ(rec.CallsAfterDestroy(), 0u);
        EXPECT_EQ(rec.LiveEngines(), 0u) << "every engine ends with its GFX";
        unsetenv("QX_ROVAD_TRACE");
        std::remove(rovadTrace_.c_str());
        CoUninitialize();
    }

  public:
    static void RegisterModuleForTests() { RegisterModule(); }

  protected:
    static void RegisterModule() {
        const std::u16string key = u"CLSID\\{A2414C63-45E9-48DB-9C94-EB7D28494D08}\\InprocServer32";
        HKEY hkey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &hkey, nullptr),
                  ERROR_SUCCESS);
        const std::u16string path = qx::from_utf8(QXT_MODULE_PATH);
        const std::u16string model = u"Both";
        RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                       static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR)));
        RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(model.c_str()),
                       static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR)));
        RegCloseKey(hkey);
    }

    // The common library's calls so far, joined with ";".
    std::string RovadCalls() const {
        std::ifstream in(rovadTrace_);
        std::string all, line;
        while (std::getline(in, line))
            all += line + ";";
        return all;
    }

    qx::audio::Service& Service() {
        if (!service_)
            service_ = std::make_unique<qx::audio::Service>();
        return *service_;
    }

    std::size_t Count(qxrec::Call kind) const { return rec.Calls(kind).size(); }

    RecordingEngine rec;
    std::string rovadTrace_;
    std::unique_ptr<qx::audio::Service> service_;
};

// A GFX created and driven directly, as the audio engine would, for what the service never does.
class DirectGfx {
  public:
    DirectGfx() {
        EXPECT_EQ(CoCreateInstance(CLSID_QXAPOGFX, nullptr, CLSCTX_INPROC_SERVER,
                                   QX_IIDOF(IAudioProcessingObject), apo.put_void()),
                  S_OK);
        if (apo) {
            apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void());
            apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration), config.put_void());
        }
    }
    ~DirectGfx() {
        for (IAudioMediaType* t : types_)
            t->Release();
    }
    DirectGfx(const DirectGfx&) = delete;
    DirectGfx& operator=(const DirectGfx&) = delete;

    // Initialize with the endpoint's stores, as the service builds the record, with faults
    // armed around the call only.
    HRESULT Initialize(const TestEndpoint& endpoint,
                       const std::vector<qx::faults::Fault>& faults = {}) {
        ComRef<IPropertyStore> fx, own;
        fx.p = endpoint.OpenStore(STGM_READ);
        own.p = endpoint.OpenStore(STGM_READWRITE);
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = CLSID_QXAPOGFX;
        record.pAPOEndpointProperties = own.get();
        record.pAPOSystemEffectsProperties = fx.get();
        std::vector<int> armed;
        for (const auto& f : faults)
            armed.push_back(qx::faults::arm(f));
        HRESULT hr = apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
        for (int id : armed) {
            fired.push_back(qx::faults::fired(id));
            qx::faults::disarm(id);
        }
        return hr;
    }
    // How often each fault of the last Initialize fired.
    std::vector<unsigned> fired;

    // Locks with one float input and output of channels at rate, maxFrames each; inPlace gives
    // both the same buffer.
    HRESULT Lock(UINT32 channels, float rate = 48000.0f, UINT32 maxFrames = 480,
                 bool inPlace = false, UINT32 outChannels = 0) {
        channels_ = channels;
        const UINT32 outCount = outChannels ? outChannels : channels;
        input.assign(static_cast<size_t>(maxFrames) * channels, 0.0f);
        output.assign(static_cast<size_t>(maxFrames) * outCount, 0.0f);
        inPlace_ = inPlace;
        IAudioMediaType* inType = MediaType(channels, rate);
        IAudioMediaType* outType = MediaType(outCount, rate);
        inDesc_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(input.data()),
                   maxFrames, inType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        outDesc_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL,
                    reinterpret_cast<UINT_PTR>(inPlace ? input.data() : output.data()), maxFrames,
                    outType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR* ins[] = {&inDesc_};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&outDesc_};
        return config->LockForProcess(1, ins, 1, outs);
    }
    // Locks with the given media types (one reference each is taken); the buffers are sized
    // for channels.
    HRESULT LockWith(IAudioMediaType* inType, IAudioMediaType* outType, UINT32 channels,
                     UINT32 maxFrames = 480) {
        channels_ = channels;
        input.assign(static_cast<size_t>(maxFrames) * channels, 0.0f);
        output.assign(static_cast<size_t>(maxFrames) * channels, 0.0f);
        inPlace_ = false;
        for (IAudioMediaType* t : {inType, outType}) {
            t->AddRef();
            types_.push_back(t);
        }
        inDesc_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(input.data()),
                   maxFrames, inType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        outDesc_ = {APO_CONNECTION_BUFFER_TYPE_EXTERNAL, reinterpret_cast<UINT_PTR>(output.data()),
                    maxFrames, outType, APO_CONNECTION_DESCRIPTOR_SIGNATURE};
        APO_CONNECTION_DESCRIPTOR* ins[] = {&inDesc_};
        APO_CONNECTION_DESCRIPTOR* outs[] = {&outDesc_};
        return config->LockForProcess(1, ins, 1, outs);
    }
    HRESULT Unlock() { return config->UnlockForProcess(); }

    // One APOProcess call over frames with the given input flags; the output record is kept
    // between calls, so that what a call leaves alone stays visible.
    void Process(UINT32 frames, UINT32 flags = BUFFER_VALID) {
        inProp = {reinterpret_cast<UINT_PTR>(input.data()), frames, BUFFER_INVALID,
                  APO_CONNECTION_PROPERTY_SIGNATURE};
        // Any 32 bits, also values outside the enumeration, as a caller may pass them.
        std::memcpy(&inProp.u32BufferFlags, &flags, sizeof(flags));
        outProp.pBuffer = reinterpret_cast<UINT_PTR>(inPlace_ ? input.data() : output.data());
        outProp.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
        APO_CONNECTION_PROPERTY* ins[] = {&inProp};
        APO_CONNECTION_PROPERTY* outs[] = {&outProp};
        qx::rt::ScopedRealtime realtime;
        rt->APOProcess(1, ins, 1, outs);
    }

    ComRef<IAudioProcessingObject> apo;
    ComRef<IAudioProcessingObjectRT> rt;
    ComRef<IAudioProcessingObjectConfiguration> config;
    std::vector<float> input, output;
    APO_CONNECTION_PROPERTY inProp{}, outProp{};

  private:
    IAudioMediaType* MediaType(UINT32 channels, float rate) {
        UNCOMPRESSEDAUDIOFORMAT u{};
        u.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
        u.dwSamplesPerFrame = channels;
        u.dwBytesPerSampleContainer = 4;
        u.dwValidBitsPerSample = 32;
        u.fFramesPerSecond = rate;
        u.dwChannelMask = channels == 2 ? 3u : 0u;
        IAudioMediaType* type = nullptr;
        EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, &type), S_OK);
        types_.push_back(type);
        return type;
    }

    std::vector<IAudioMediaType*> types_;
    APO_CONNECTION_DESCRIPTOR inDesc_{}, outDesc_{};
    UINT32 channels_ = 0;
    bool inPlace_ = false;
};

// The frames a sine source of the service gives, computed by a source of the same kind.
inline std::vector<float> SineFrames(UINT32 channels, UINT64 frames) {
    qx::audio::SignalGenerator g(
        qx::audio::SignalSpec{qx::audio::Waveform::Sine, channels, 48000.0, 440.0, 0.5f, 0, 1});
    std::vector<float> out(static_cast<size_t>(frames) * channels);
    g.read(out.data(), static_cast<UINT32>(frames));
    return out;
}

inline std::shared_ptr<qx::audio::SignalGenerator> Sine(UINT32 channels) {
    return std::make_shared<qx::audio::SignalGenerator>(
        qx::audio::SignalSpec{qx::audio::Waveform::Sine, channels, 48000.0, 440.0, 0.5f, 0, 1});
}

} // namespace qxtest
