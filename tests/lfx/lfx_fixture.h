// What the LFX tests share: the module's classes as built-in classes of this process (so that the
// test reaches the same slot table as the effects the audio service creates), endpoints of the
// test's own, an LFX driven by hand with connections of the test's own, the parameter store
// primed with every LFX block, and a client that records property notifications.
#pragma once

#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/media_types.h"
#include "qxapo/lfx/qxapo_lfx.h"
#include "qxapo/shared/signal_keys.h"
#include "qxplat/audiosvc.h"
#include "qxplat/devices.h"
#include "shared/shared_fixture.h"

namespace lfxtest {

using qxtest::Ref;

// Polls cond until it holds or a deadline far beyond any slow machine's delay passes.
inline bool WaitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::u16string GuidString(REFGUID g) {
    WCHAR buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return buf;
}

inline GUID NewGuid() {
    GUID g{};
    std::u16string text = qxtest::UniqueGuid();
    EXPECT_EQ(CLSIDFromString(text.c_str(), &g), S_OK);
    return g;
}

// The LFX's blocks in table order.
inline const std::vector<UINT32>& LfxBlocks() {
    static const std::vector<UINT32> blocks = {0,  2,  3,  4,  5,  6,  7,  8,  9,
                                               10, 11, 12, 13, 14, 15, 16, 17, 18,
                                               19, 20, 21, 22, 26, 28, 30, 31, 40};
    return blocks;
}

// The parameter store of one endpoint with a switch and 8 bytes of data for every LFX block, so
// that a run of the feed that sees a new ParamTime sends every block whose switch changed.
class Params : public qxtest::ParameterStoreFixture {
  public:
    explicit Params(const std::u16string& endpointId)
        : ParameterStoreFixture(endpointId, qxtest::UniqueDeviceNumber()) {
        for (UINT32 block : LfxBlocks()) {
            Switch(block, 0);
            Data(block, 8);
        }
        ParamTime(0);
    }
    // Switches every block to value and stamps paramTime: the next feed sends all 27.
    void All(DWORD value, DWORD paramTime) {
        for (UINT32 block : LfxBlocks())
            Switch(block, value);
        ParamTime(paramTime);
    }
};

// Records (device id, key) of every property notification while registered.
class NotificationLog final : public IMMNotificationClient {
  public:
    NotificationLog() {
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                         QX_IIDOF(IMMDeviceEnumerator), enumerator_.put_void());
        EXPECT_EQ(enumerator_->RegisterEndpointNotificationCallback(this), S_OK);
    }
    ~NotificationLog() { enumerator_->UnregisterEndpointNotificationCallback(this); }
    NotificationLog(const NotificationLog&) = delete;
    NotificationLog& operator=(const NotificationLog&) = delete;

    // The writes of key announced for this endpoint id so far (after every earlier write has
    // been delivered).
    int Count(const PROPERTYKEY& key, const std::u16string& endpointId) {
        qx::devices::flush_notifications();
        std::lock_guard guard(lock_);
        int n = 0;
        for (const auto& [id, k] : seen_)
            n += qxtest::SameKey(k, key) && qx::equal_nocase(id, endpointId);
        return n;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, QX_IIDOF(IUnknown)) ||
            IsEqualIID(riid, QX_IIDOF(IMMNotificationClient))) {
            *ppv = static_cast<IMMNotificationClient*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        std::lock_guard guard(lock_);
        seen_.emplace_back(std::u16string(id), key);
        return S_OK;
    }

  private:
    Ref<IMMDeviceEnumerator> enumerator_;
    std::mutex lock_;
    std::vector<std::pair<std::u16string, PROPERTYKEY>> seen_;
};

// One LFX created through COM, with its interfaces.
struct Lfx {
    Ref<IAudioProcessingObject> apo;
    Ref<IAudioProcessingObjectRT> rt;
    Ref<IAudioProcessingObjectConfiguration> config;
    Ref<IMMNotificationClient> client;

    Lfx() {
        EXPECT_EQ(CoCreateInstance(CLSID_QXAPOLFX, nullptr, CLSCTX_INPROC_SERVER,
                                   QX_IIDOF(IAudioProcessingObject), apo.put_void()),
                  S_OK);
        if (!apo)
            return;
        apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void());
        apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectConfiguration), config.put_void());
        apo->QueryInterface(QX_IIDOF(IMMNotificationClient), client.put_void());
    }

    HRESULT Initialize(IPropertyStore* endpointStore, IPropertyStore* fxStore,
                       UINT32 size = sizeof(APOInitSystemEffects)) {
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = CLSID_QXAPOLFX;
        record.pAPOEndpointProperties = endpointStore;
        record.pAPOSystemEffectsProperties = fxStore;
        return apo->Initialize(size, reinterpret_cast<BYTE*>(&record));
    }
    HRESULT Notify(const PROPERTYKEY& key) { return client->OnPropertyValueChanged(u"", key); }
};

// The connections of a hand-driven LFX: float at 48000 frames per second, 480 frames each.
struct Connections {
    static constexpr UINT32 kFrames = 480;
    UINT32 inChannels;
    UINT32 outChannels;
    std::vector<float> inBuffer;
    std::vector<float> outBuffer;
    std::vector<Ref<IAudioMediaType>> formats;
    APO_CONNECTION_DESCRIPTOR in{};
    APO_CONNECTION_DESCRIPTOR out{};
    APO_CONNECTION_DESCRIPTOR* inList[1] = {&in};
    APO_CONNECTION_DESCRIPTOR* outList[1] = {&out};
    APO_CONNECTION_PROPERTY inProp{};
    APO_CONNECTION_PROPERTY outProp{};
    APO_CONNECTION_PROPERTY* inProps[1] = {&inProp};
    APO_CONNECTION_PROPERTY* outProps[1] = {&outProp};

    // sameBuffer: one buffer for both sides (equal counts only).
    Connections(UINT32 inCh, UINT32 outCh, bool sameBuffer = false)
        : inChannels(inCh), outChannels(outCh), inBuffer(std::size_t{inCh} * kFrames),
          outBuffer(std::size_t{outCh} * kFrames) {
        float* outData = sameBuffer ? inBuffer.data() : outBuffer.data();
        Describe(in, inCh, inBuffer.data());
        Describe(out, outCh, outData);
        inProp = {reinterpret_cast<UINT_PTR>(inBuffer.data()), 0, BUFFER_INVALID,
                  APO_CONNECTION_PROPERTY_SIGNATURE};
        outProp = {reinterpret_cast<UINT_PTR>(outData), 0, BUFFER_INVALID,
                   APO_CONNECTION_PROPERTY_SIGNATURE};
    }
    void Describe(APO_CONNECTION_DESCRIPTOR& d, UINT32 channels, float* buffer) {
        formats.push_back(qxtest::PlatformType(qxtest::Float(static_cast<WORD>(channels), 48000)));
        d.Type = APO_CONNECTION_BUFFER_TYPE_EXTERNAL;
        d.pBuffer = reinterpret_cast<UINT_PTR>(buffer);
        d.u32MaxFrameCount = kFrames;
        d.pFormat = formats.back().get();
        d.u32Signature = APO_CONNECTION_DESCRIPTOR_SIGNATURE;
    }
    HRESULT Lock(Lfx& lfx) { return lfx.config->LockForProcess(1, inList, 1, outList); }
    // Fills the input with a pattern distinct per frame and channel.
    void Pattern() {
        for (UINT32 f = 0; f < kFrames; ++f)
            for (UINT32 c = 0; c < inChannels; ++c)
                inBuffer[std::size_t{f} * inChannels + c] = Sample(f, c);
    }
    static float Sample(UINT32 f, UINT32 c) {
        return static_cast<float>(c + 1) * 0.125f + static_cast<float>(f) / 4096.0f;
    }
    // One call of APOProcess on a thread marked real-time.
    void Process(Lfx& lfx, UINT32 frames, UINT32 flags) {
        inProp.u32ValidFrameCount = frames;
        // Any 32 bits, as a caller may pass them.
        std::memcpy(&inProp.u32BufferFlags, &flags, sizeof(flags));
        qx::rt::ScopedRealtime realtime;
        lfx.rt->APOProcess(1, inProps, 1, outProps);
    }
};

// Every LFX test: an empty slot table and engine record, the module's classes built in, and the
// endpoints it adds removed again. No engine call may reach an ended engine or stream.
class LfxTest : public qxtest::EngineTest {
  protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        qx::com::RegisterBuiltinClass(CLSID_QXAPOLFX, &CreateQXAPOLFX);
    }
    static void TearDownTestSuite() { CoUninitialize(); }

    void TearDown() override {
        service_.reset();
        for (const GUID& g : added_)
            qx::devices::remove(g);
        EXPECT_TRUE(rec.Violations().empty()) << rec.Violations().size() << " violations";
        EXPECT_EQ(rec.Dropped(), 0u);
        EngineTest::TearDown();
    }

    // An endpoint with the LFX (and the given GFX class) and this mix format; its GUID string.
    std::u16string AddEndpoint(WORD channels = 2, DWORD mask = 3, REFCLSID gfx = GUID_NULL) {
        qx::devices::Endpoint e;
        e.guid = NewGuid();
        e.name = u"LFX test speakers";
        e.format = {48000, channels, mask};
        e.gfx = gfx;
        e.lfx = CLSID_QXAPOLFX;
        EXPECT_EQ(qx::devices::add(e), S_OK);
        added_.push_back(e.guid);
        return GuidString(e.guid);
    }
    static std::u16string EndpointId(const std::u16string& guid) {
        return u"{0.0.0.00000000}." + guid;
    }

    // Publishes a new recording engine for the endpoint, as its GFX would.
    qxapo::shared::SlotHold Claim(const std::u16string& guid, std::uint32_t* serial = nullptr) {
        Made m = NewEngine();
        if (serial)
            *serial = m.serial;
        return qxapo::shared::ClaimSlot(guid.c_str(), m.engine);
    }

    Ref<IPropertyStore> DeviceStore(const std::u16string& guid) {
        Ref<IMMDeviceEnumerator> enumerator;
        Ref<IMMDevice> device;
        Ref<IPropertyStore> store;
        CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                         QX_IIDOF(IMMDeviceEnumerator), enumerator.put_void());
        EXPECT_EQ(enumerator->GetDevice(EndpointId(guid).c_str(), device.put()), S_OK);
        if (device)
            device->OpenPropertyStore(STGM_READWRITE, store.put());
        return store;
    }
    // The store of the system-effects properties as the service hands it over.
    static void NameEndpoint(qxtest::FakeStore& fx, const std::u16string& guid) {
        fx.SetString(PKEY_AudioEndpoint_GUID, guid);
    }
    static void WriteUInt(IPropertyStore* store, const PROPERTYKEY& key, ULONG v) {
        PROPVARIANT value;
        PropVariantInit(&value);
        value.vt = VT_UI4;
        value.ulVal = v;
        EXPECT_EQ(store->SetValue(key, value), S_OK);
    }

    qx::audio::Service& Service() {
        if (!service_)
            service_ = std::make_unique<qx::audio::Service>();
        return *service_;
    }

    std::vector<qxrec::CallRecord> Calls(qxrec::Call kind) const { return rec.Calls(kind); }
    // SetBlock calls on one stream.
    std::size_t BlocksTo(std::uint32_t stream) const {
        std::size_t n = 0;
        for (const auto& r : rec.Calls(qxrec::Call::SetBlock))
            n += r.stream == stream;
        return n;
    }

    std::vector<GUID> added_;
    std::unique_ptr<qx::audio::Service> service_;
};

} // namespace lfxtest
