// The effect classes as a platform vendor's certification suite meets them: registered as
// in-process servers, created with CoCreateInstance, initialized on a real endpoint with an
// engine library loaded by its bare name, locked with the platform's media types and driven on a
// thread marked real-time.
#pragma once

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../module/module_fixture.h"
#include "qxapo/platform.h"
#include "qxplat/devices.h"
#include "qxplat/registry.h"
#include "recording_engine.h"

namespace qxtest::conformance {

enum class EngineKind {
    Recording, // the recording engine, through QX_DLL_PATH
    Reference  // the reference engine, through QX_DLL_PATH
};

struct Param {
    const ClassCase* cls;
    EngineKind engine;
};

inline bool IsGfx(const Param& p) {
    return IsEqualGUID(*p.cls->clsid, CLSID_QXAPOGFX);
}

// Both classes with the recording engine and with the reference engine.
inline std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (const ClassCase& c : kClasses) {
        params.push_back({&c, EngineKind::Recording});
        params.push_back({&c, EngineKind::Reference});
    }
    return params;
}
inline std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return std::string(info.param.cls->name) +
           (info.param.engine == EngineKind::Recording ? "_Recording" : "_Reference");
}
inline void PrintTo(const Param& p, std::ostream* os) {
    *os << p.cls->name << (p.engine == EngineKind::Recording ? "/recording" : "/reference");
}

// The system-effects properties the audio service hands over: read-only, answering the
// endpoint's GUID string.
class SystemEffectsStore final : public IPropertyStore {
  public:
    explicit SystemEffectsStore(std::u16string guid) : guid_(std::move(guid)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, QX_IIDOF(IUnknown)) && !IsEqualIID(riid, QX_IIDOF(IPropertyStore)))
            return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IPropertyStore*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        if (index != 0)
            return E_INVALIDARG;
        *key = PKEY_AudioEndpoint_GUID;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        PropVariantInit(value);
        if (!IsEqualGUID(key.fmtid, PKEY_AudioEndpoint_GUID.fmtid) ||
            key.pid != PKEY_AudioEndpoint_GUID.pid)
            return S_OK;
        const std::size_t bytes = (guid_.size() + 1) * sizeof(WCHAR);
        auto* text = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (!text)
            return E_OUTOFMEMORY;
        std::memcpy(text, guid_.c_str(), bytes);
        value->vt = VT_LPWSTR;
        value->pwszVal = text;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

    ULONG refs() const { return refs_; }

  private:
    std::u16string guid_;
    ULONG refs_ = 1;
};

// One effect object with the three interfaces the audio service uses.
struct Apo {
    Ref<IAudioProcessingObject> apo;
    Ref<IAudioProcessingObjectRT> rt;
    Ref<IAudioProcessingObjectConfiguration> config;
    explicit operator bool() const { return apo && rt && config; }
};

// A float32 media type of the platform's, as the audio service makes it.
inline Ref<IAudioMediaType> FloatType(UINT32 channels, FLOAT rate, DWORD mask = 0) {
    UNCOMPRESSEDAUDIOFORMAT u{};
    u.guidFormatType = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    u.dwSamplesPerFrame = channels;
    u.dwBytesPerSampleContainer = 4;
    u.dwValidBitsPerSample = 32;
    u.fFramesPerSecond = rate;
    u.dwChannelMask = mask;
    Ref<IAudioMediaType> type;
    EXPECT_EQ(CreateAudioMediaTypeFromUncompressedAudioFormat(&u, type.put()), S_OK);
    return type;
}

// The usual speaker mask for a channel count (0 where none is usual).
inline DWORD UsualMask(UINT32 channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0x33;
    case 6:
        return 0x3F;
    case 8:
        return 0x63F;
    default:
        return 0;
    }
}

// One lock of an effect: its two connections with buffers of the locked maximum, in place (one
// buffer for both) or out of place.
class Connection {
  public:
    Connection(Ref<IAudioMediaType> in, Ref<IAudioMediaType> out, UINT32 inChannels,
               UINT32 outChannels, UINT32 maxFrames, bool inPlace)
        : inType_(std::move(in)), outType_(std::move(out)), inChannels_(inChannels),
          outChannels_(outChannels), maxFrames_(maxFrames), inPlace_(inPlace),
          inBuffer_(std::size_t{maxFrames} * inChannels),
          outBuffer_(inPlace ? 0 : std::size_t{maxFrames} * outChannels) {
        Describe(inDesc_, inType_.get(), inBuffer_.data());
        Describe(outDesc_, outType_.get(), inPlace ? inBuffer_.data() : outBuffer_.data());
        inProp_.pBuffer = reinterpret_cast<UINT_PTR>(inBuffer_.data());
        inProp_.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
        outProp_.pBuffer = outDesc_.pBuffer;
        outProp_.u32Signature = APO_CONNECTION_PROPERTY_SIGNATURE;
    }

    HRESULT Lock(IAudioProcessingObjectConfiguration* config) {
        APO_CONNECTION_DESCRIPTOR* in[] = {&inDesc_};
        APO_CONNECTION_DESCRIPTOR* out[] = {&outDesc_};
        return config->LockForProcess(1, in, 1, out);
    }

    // Fills the input with noise, prefills a separate output with +infinity and makes one call
    // on a thread marked real-time. Returns the output connection as the call left it.
    APO_CONNECTION_PROPERTY Process(IAudioProcessingObjectRT* rt, UINT32 frames,
                                    APO_BUFFER_FLAGS flags = BUFFER_VALID) {
        for (std::size_t i = 0; i < std::size_t{frames} * inChannels_; ++i)
            inBuffer_[i] = noise_(rng_);
        if (!inPlace_)
            std::fill(outBuffer_.begin(), outBuffer_.end(), INFINITY);
        lastInput_.assign(inBuffer_.begin(), inBuffer_.begin() + std::size_t{frames} * inChannels_);
        inProp_.u32ValidFrameCount = frames;
        inProp_.u32BufferFlags = flags;
        outProp_.u32ValidFrameCount = 0xFFFFFFFFu;
        // Flags the call must change, or for an invalid input must leave.
        outProp_.u32BufferFlags = flags == BUFFER_INVALID ? BUFFER_SILENT : BUFFER_INVALID;
        APO_CONNECTION_PROPERTY* in[] = {&inProp_};
        APO_CONNECTION_PROPERTY* out[] = {&outProp_};
        {
            qx::rt::ScopedRealtime rtMark;
            rt->APOProcess(1, in, 1, out);
        }
        return outProp_;
    }

    // The first non-finite output sample of the last call's frames, or -1.
    long long FirstNonFinite(UINT32 frames) const {
        const float* out = Output();
        for (std::size_t i = 0; i < std::size_t{frames} * outChannels_; ++i)
            if (!std::isfinite(out[i]))
                return static_cast<long long>(i);
        return -1;
    }
    bool OutputEqualsInput(UINT32 frames) const {
        return inChannels_ == outChannels_ &&
               std::memcmp(Output(), lastInput_.data(), lastInput_.size() * sizeof(float)) == 0;
    }
    const float* Output() const { return inPlace_ ? inBuffer_.data() : outBuffer_.data(); }
    UINT32 inChannels() const { return inChannels_; }
    UINT32 outChannels() const { return outChannels_; }
    UINT32 maxFrames() const { return maxFrames_; }

  private:
    void Describe(APO_CONNECTION_DESCRIPTOR& d, IAudioMediaType* type, float* buffer) {
        d.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
        d.pBuffer = reinterpret_cast<UINT_PTR>(buffer);
        d.u32MaxFrameCount = maxFrames_;
        d.pFormat = type;
        d.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
    }

    Ref<IAudioMediaType> inType_, outType_;
    UINT32 inChannels_, outChannels_, maxFrames_;
    bool inPlace_;
    std::vector<float> inBuffer_, outBuffer_, lastInput_;
    APO_CONNECTION_DESCRIPTOR inDesc_{}, outDesc_{};
    APO_CONNECTION_PROPERTY inProp_{}, outProp_{};
    std::mt19937 rng_{7};
    std::uniform_real_distribution<float> noise_{-1.0f, 1.0f};
};

// Every test: both classes registered by the module's bare name, an endpoint of its own with
// both effects, the chosen engine found by its bare name.
class Conformance : public ::testing::TestWithParam<Param> {
  protected:
    void SetUp() override {
        RegisterServer(CLSID_QXAPOGFX);
        RegisterServer(CLSID_QXAPOLFX);
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        if (GetParam().engine == EngineKind::Recording) {
            ASSERT_TRUE(rec_.loaded());
            rec_.Reset();
            setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
        } else {
            setenv("QX_DLL_PATH", QXT_REFERENCE_ENGINE_DIR, 1);
        }
        std::random_device seed;
        endpoint_.guid.Data1 = seed();
        endpoint_.guid.Data2 = static_cast<WORD>(seed());
        endpoint_.guid.Data3 = static_cast<WORD>(seed());
        for (BYTE& b : endpoint_.guid.Data4)
            b = static_cast<BYTE>(seed());
        endpoint_.name = u"Conformance speakers";
        endpoint_.format = {48000, 2, 0x3};
        endpoint_.gfx = CLSID_QXAPOGFX;
        endpoint_.lfx = CLSID_QXAPOLFX;
        ASSERT_EQ(qx::devices::add(endpoint_), S_OK);
        const std::u16string id = qx::devices::endpoint_id(endpoint_.guid);
        guidText_ = id.substr(id.find(u'{', 1));
        sysfx_ = std::make_unique<SystemEffectsStore>(guidText_);
        // An LFX finds its engine through the endpoint's GFX, which the service starts first.
        if (!IsGfx(GetParam())) {
            companion_ = Create(CLSID_QXAPOGFX);
            ASSERT_TRUE(companion_);
            ASSERT_EQ(Initialize(companion_), S_OK) << "the endpoint's GFX";
        }
    }

    void TearDown() override {
        companion_ = {};
        qx::devices::remove(endpoint_.guid);
        CoUninitialize();
        unsetenv("QX_DLL_PATH");
        if (GetParam().engine == EngineKind::Recording && rec_.loaded()) {
            EXPECT_EQ(rec_.ViolationCount(), 0u) << "calls into an ended engine or stream";
            EXPECT_EQ(rec_.LiveEngines(), 0u) << "engines left alive";
        }
    }

    static void RegisterServer(REFCLSID clsid) {
        WCHAR text[40];
        ASSERT_EQ(StringFromGUID2(clsid, text, 40), 39);
        std::u16string key = std::u16string(u"CLSID\\") + text + u"\\InprocServer32";
        HKEY hkey = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &hkey, nullptr),
                  ERROR_SUCCESS);
        const std::u16string path = u"QXAPODll.dll";
        const std::u16string model = u"Both";
        EXPECT_EQ(RegSetValueExW(hkey, nullptr, 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(path.c_str()),
                                 static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(model.c_str()),
                                 static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR))),
                  ERROR_SUCCESS);
        RegCloseKey(hkey);
    }

    static Apo Create(REFCLSID clsid) {
        Apo a;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   QX_IIDOF(IAudioProcessingObject), a.apo.put_void()),
                  S_OK);
        if (!a.apo)
            return a;
        EXPECT_EQ(a.apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), a.rt.put_void()), S_OK);
        EXPECT_EQ(a.apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration),
                                        a.config.put_void()),
                  S_OK);
        return a;
    }

    // Initialize as the audio service calls it: the device's own store opened read/write and
    // the system-effects properties.
    HRESULT Initialize(const Apo& a) {
        Ref<IMMDeviceEnumerator> enumerator;
        HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                      QX_IIDOF(IMMDeviceEnumerator), enumerator.put_void());
        if (FAILED(hr))
            return hr;
        Ref<IMMDevice> device;
        hr = enumerator->GetDevice(qx::devices::endpoint_id(endpoint_.guid).c_str(), device.put());
        if (FAILED(hr))
            return hr;
        Ref<IPropertyStore> store;
        hr = device->OpenPropertyStore(STGM_READWRITE, store.put());
        if (FAILED(hr))
            return hr;
        APO_REG_PROPERTIES* props = nullptr;
        hr = a.apo->GetRegistrationProperties(&props);
        if (FAILED(hr))
            return hr;
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = props->clsid;
        CoTaskMemFree(props);
        record.pAPOEndpointProperties = store.get();
        record.pAPOSystemEffectsProperties = sysfx_.get();
        return a.apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
    }

    // A new object of the class under test, initialized.
    Apo NewInitialized() {
        Apo a = Create(*GetParam().cls->clsid);
        if (a) {
            EXPECT_EQ(Initialize(a), S_OK) << GetParam().cls->name << " Initialize";
        }
        return a;
    }

    // Recorded Process calls so far (recording engine only).
    std::vector<qxrec::CallRecord> ProcessCalls() const { return rec_.Calls(qxrec::Call::Process); }
    bool Recording() const { return GetParam().engine == EngineKind::Recording; }

    RecordingEngine rec_;
    qx::devices::Endpoint endpoint_;
    std::u16string guidText_;
    // Kept by every object initialized with it, so it outlives them all.
    std::unique_ptr<SystemEffectsStore> sysfx_;
    Apo companion_;
};

} // namespace qxtest::conformance
