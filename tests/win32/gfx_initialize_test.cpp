// The GFX's Initialize on Windows: the record checks, an Initialize that fails cleanly when the
// endpoint it names does not exist (loading neither run-time library and leaving the module
// free to unload), a failed Initialize that may be repeated, and, where the machine has a render
// endpoint, a second Initialize refused.
#include <string>

#include "tests/module/module_fixture.h"

namespace qxtest {
namespace {

// {1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4: the endpoint GUID string.
constexpr PROPERTYKEY kEndpointGuid = {
    {0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 4};

// A read-only store that answers only the endpoint GUID, as the audio service's system-effects
// store does.
class GuidStore final : public IPropertyStore {
  public:
    explicit GuidStore(std::wstring guid) : guid_(std::move(guid)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (IsEqualIID(riid, QX_IIDOF(IUnknown)) || IsEqualIID(riid, QX_IIDOF(IPropertyStore))) {
            AddRef();
            *ppv = static_cast<IPropertyStore*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        PropVariantInit(value);
        if (!IsEqualGUID(key.fmtid, kEndpointGuid.fmtid) || key.pid != kEndpointGuid.pid)
            return S_OK;
        const size_t bytes = (guid_.size() + 1) * sizeof(wchar_t);
        value->pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!value->pwszVal)
            return E_OUTOFMEMORY;
        memcpy(value->pwszVal, guid_.c_str(), bytes);
        value->vt = VT_LPWSTR;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override {
        return STG_E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

    LONG refs = 1;

  private:
    std::wstring guid_;
};

class GfxInitialize : public LoadedModule {
  protected:
    void SetUp() override {
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
        LoadedModule::SetUp();
    }
    void TearDown() override {
        LoadedModule::TearDown();
        CoUninitialize();
    }
    HRESULT Initialize(IAudioProcessingObject* apo, IPropertyStore* fx) {
        APOInitSystemEffects record{};
        record.APOInit.cbSize = sizeof(record);
        record.APOInit.clsid = kGfxClsid;
        record.pAPOSystemEffectsProperties = fx;
        return apo->Initialize(sizeof(record), reinterpret_cast<BYTE*>(&record));
    }
};

TEST_F(GfxInitialize, TheRecordIsCheckedFirst) {
    Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(kGfxClsid);
    ASSERT_TRUE(apo);
    APOInitSystemEffects record{};
    // The record's size as the audio engine of each word size passes it.
    constexpr UINT32 size = sizeof(void*) == 8 ? 56 : 36;
    static_assert(sizeof(record) == size);
    EXPECT_EQ(apo->Initialize(size, nullptr), E_INVALIDARG);
    EXPECT_EQ(apo->Initialize(0, reinterpret_cast<BYTE*>(&record)), E_POINTER);
    EXPECT_EQ(apo->Initialize(size - 1, reinterpret_cast<BYTE*>(&record)), E_INVALIDARG);
    EXPECT_EQ(apo->Initialize(size + 1, reinterpret_cast<BYTE*>(&record)), E_INVALIDARG);
    // The other word size's record is refused too: a 32-bit caller's record is not ours.
    BYTE other[56] = {};
    EXPECT_EQ(apo->Initialize(sizeof(void*) == 8 ? 36 : 56, other), E_INVALIDARG);
}

TEST_F(GfxInitialize, FailsCleanlyWithoutItsAudioEndpoint) {
    GuidStore fx(L"{0E1C8A52-6A3B-4D9F-8E31-2B5C9D7A4F10}");
    {
        Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(kGfxClsid);
        ASSERT_TRUE(apo);
        const HRESULT first = Initialize(apo.get(), &fx);
        EXPECT_TRUE(FAILED(first)) << std::hex << first;
        EXPECT_EQ(GetModuleHandleW(L"RIRUV.DLL"), nullptr) << "no engine library without a device";
        EXPECT_EQ(GetModuleHandleW(L"ROVAD.DLL"), nullptr);
        // Nothing was set up, so the call may be made again, with the same answer.
        EXPECT_EQ(Initialize(apo.get(), &fx), first);
        UINT32 channels = 0;
        EXPECT_EQ(apo->GetInputChannelCount(&channels), APOERR_NOT_INITIALIZED);
    }
    EXPECT_EQ(fx.refs, 1) << "the store the GFX kept is given up with it";
}

// Only where the machine has a render endpoint (a Wine prefix without an audio driver has none).
TEST_F(GfxInitialize, ASecondInitializeIsRefused) {
    IMMDeviceEnumerator* enumerator = nullptr;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(&enumerator))))
        GTEST_SKIP() << "no device enumerator";
    IMMDevice* device = nullptr;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    enumerator->Release();
    if (FAILED(hr) || !device)
        GTEST_SKIP() << "no render endpoint";
    IPropertyStore* store = nullptr;
    hr = device->OpenPropertyStore(STGM_READ, &store);
    device->Release();
    ASSERT_EQ(hr, S_OK);
    {
        Ref<IAudioProcessingObject> apo = Create<IAudioProcessingObject>(kGfxClsid);
        ASSERT_TRUE(apo);
        const HRESULT first = Initialize(apo.get(), store);
        if (SUCCEEDED(first)) {
            EXPECT_EQ(Initialize(apo.get(), store), APOERR_ALREADY_INITIALIZED);
        }
        store->Release();
        if (FAILED(first))
            GTEST_SKIP() << "the endpoint's GFX could not initialize: " << std::hex << first;
    }
}

} // namespace
} // namespace qxtest
