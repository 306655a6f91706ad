// Pieces the shared-component tests have in common: the recording engine with an empty slot
// table, a property store the test fills, and the parameter store in the registry.
#pragma once

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qxapo/com/contract.h"
#include "qxapo/platform.h"
#include "qxapo/shared/engine_slots.h"
#include "qxplat/checks.h"
#include "recording_engine.h"

namespace qxtest {

// Tests of one binary run in parallel processes over one registry: each endpoint of a test is
// its own.
inline std::u16string UniqueGuid() {
    static std::mt19937_64 rng{std::random_device{}()};
    std::uint64_t a = rng(), b = rng();
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a),
                  static_cast<unsigned>((a >> 32) & 0xFFFF), static_cast<unsigned>(a >> 48),
                  static_cast<unsigned>(b & 0xFFFF), static_cast<unsigned long long>(b >> 16));
    return std::u16string(text, text + 38);
}
inline DWORD UniqueDeviceNumber() {
    static std::mt19937 rng{std::random_device{}()};
    return std::uniform_int_distribution<DWORD>(1000, 2000000000)(rng);
}

// Every test starts with an empty table and an empty record.
class EngineTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rec.loaded());
        rec.Reset();
        qxapo::shared::ResetSlots();
    }
    void TearDown() override { qxapo::shared::ResetSlots(); }

    // An engine with the serial its calls are recorded under (serials count from 1 after each
    // reset).
    struct Made {
        EffectsEngine* engine;
        std::uint32_t serial;
    };
    Made NewEngine() {
        EffectsEngine* e = rec.factory(0);
        return {e, e ? ++made_ : 0};
    }
    bool Destroyed(std::uint32_t serial) {
        for (const auto& r : rec.Calls(qxrec::Call::Destroy))
            if (r.engine == serial)
                return true;
        return false;
    }

    RecordingEngine rec;
    std::uint32_t made_ = 0;
};

inline bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

// A property store whose values and failures the test sets.
class FakeStore final : public IPropertyStore {
  public:
    ~FakeStore() {
        for (auto& [key, value] : values_)
            PropVariantClear(&value);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, QX_IIDOF(IUnknown)) || IsEqualIID(riid, QX_IIDOF(IPropertyStore))) {
            *ppv = static_cast<IPropertyStore*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        *count = static_cast<DWORD>(values_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD, PROPERTYKEY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        PropVariantInit(value);
        ++reads;
        if (FAILED(failReads))
            return failReads;
        for (auto& [k, v] : values_)
            if (SameKey(k, key))
                return PropVariantCopy(value, &v);
        return S_OK; // a missing value reads as VT_EMPTY
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        PROPVARIANT copy;
        PropVariantInit(&copy);
        HRESULT hr = PropVariantCopy(&copy, &value);
        if (FAILED(hr))
            return hr;
        for (auto& [k, v] : values_)
            if (SameKey(k, key)) {
                PropVariantClear(&v);
                v = copy;
                return S_OK;
            }
        values_.emplace_back(key, copy);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }

    void SetString(REFPROPERTYKEY key, const std::u16string& text) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_LPWSTR;
        v.pwszVal = const_cast<LPWSTR>(text.c_str());
        SetValue(key, v);
    }
    void SetUInt(REFPROPERTYKEY key, ULONG n) {
        PROPVARIANT v;
        PropVariantInit(&v);
        v.vt = VT_UI4;
        v.ulVal = n;
        SetValue(key, v);
    }

    ULONG refs = 1;
    int reads = 0;
    HRESULT failReads = S_OK;

  private:
    std::vector<std::pair<PROPERTYKEY, PROPVARIANT>> values_;
};

// Counts the closes of keys under "Software\Velmora" while it lives. The count comes from a fault
// on RegCloseKey, so those keys stay open: a handful of handles in a test process.
class CloseCounter {
  public:
    unsigned count() const { return fault_.fired(); }

  private:
    qx::faults::Scoped fault_{{"RegCloseKey", qx::faults::When::Always, 1, u"Velmora", 0}};
};

// The parameter store of one endpoint: HKLM "Software\Velmora" maps the EndpointId to a device
// number, whose key holds the values. Removed again afterwards.
class ParameterStoreFixture {
  public:
    ParameterStoreFixture(std::u16string endpointId, DWORD deviceNumber)
        : endpointId_(std::move(endpointId)), number_(deviceNumber) {
        HKEY root = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, qxapo::com::kParamStoreRoot, 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &root, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(root, endpointId_.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&number_), sizeof(number_)),
                  ERROR_SUCCESS);
        RegCloseKey(root);
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, DevicePath().c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key_, nullptr),
                  ERROR_SUCCESS);
    }
    ~ParameterStoreFixture() {
        RegCloseKey(key_);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, DevicePath().c_str());
        HKEY root = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxapo::com::kParamStoreRoot, 0, KEY_ALL_ACCESS,
                          &root) == ERROR_SUCCESS) {
            RegDeleteValueW(root, endpointId_.c_str());
            RegCloseKey(root);
        }
    }
    ParameterStoreFixture(const ParameterStoreFixture&) = delete;
    ParameterStoreFixture& operator=(const ParameterStoreFixture&) = delete;

    std::u16string DevicePath() const {
        std::string n = std::to_string(static_cast<LONG>(number_));
        return std::u16string(qxapo::com::kParamStoreRoot) + u"\\" +
               std::u16string(n.begin(), n.end());
    }
    void Dword(const std::u16string& name, DWORD v) {
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, REG_DWORD,
                                 reinterpret_cast<const BYTE*>(&v), sizeof(v)),
                  ERROR_SUCCESS);
    }
    void Raw(const std::u16string& name, DWORD type, const std::vector<BYTE>& bytes) {
        ASSERT_EQ(RegSetValueExW(key_, name.c_str(), 0, type, bytes.data(),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }
    void Remove(const std::u16string& name) { RegDeleteValueW(key_, name.c_str()); }
    // The endpoint's device-number value in the root key, as any type; DeviceNumber() puts the
    // fixture's number back.
    void RootRaw(DWORD type, const std::vector<BYTE>& bytes) {
        HKEY root = nullptr;
        ASSERT_EQ(
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxapo::com::kParamStoreRoot, 0, KEY_SET_VALUE, &root),
            ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(root, endpointId_.c_str(), 0, type, bytes.data(),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
        RegCloseKey(root);
    }
    DWORD Number() const { return number_; }
    void DeviceNumber() {
        std::vector<BYTE> bytes(sizeof(number_));
        std::memcpy(bytes.data(), &number_, sizeof(number_));
        RootRaw(REG_DWORD, bytes);
    }
    void ParamTime(DWORD v) { Dword(qxapo::com::kParamTimeValue, v); }
    static std::u16string SwitchName(UINT32 block) {
        std::string n = std::to_string(block);
        return qxapo::com::kBlockValuePrefix + std::u16string(n.begin(), n.end()) +
               qxapo::com::kSwitchValueSuffix;
    }
    static std::u16string DataName(UINT32 block) {
        std::string n = std::to_string(block);
        return qxapo::com::kBlockValuePrefix + std::u16string(n.begin(), n.end());
    }
    void Switch(UINT32 block, DWORD v) { Dword(SwitchName(block), v); }
    // Words 0x<block>00<i> so that each word tells where it came from.
    void Data(UINT32 block, UINT32 bytes) {
        std::vector<BYTE> data(bytes);
        for (UINT32 i = 0; i < bytes; ++i)
            data[i] = static_cast<BYTE>(i % 4 == 0 ? i / 4 : (i % 4 == 3 ? block : 0));
        Raw(DataName(block), REG_BINARY, data);
    }
    static std::uint32_t DataWord(UINT32 block, UINT32 i) { return (block << 24) | i; }
    // The bytes of a value, empty when it is missing.
    std::vector<BYTE> Read(const std::u16string& name) {
        DWORD size = 0;
        DWORD type = 0;
        if (RegQueryValueExW(key_, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {};
        std::vector<BYTE> bytes(size);
        RegQueryValueExW(key_, name.c_str(), nullptr, &type, bytes.data(), &size);
        return bytes;
    }

  private:
    std::u16string endpointId_;
    DWORD number_;
    HKEY key_ = nullptr;
};

} // namespace qxtest
