// Shared pieces of the device-layer tests: a fresh endpoint per test, a notification client that
// records what it gets, and small helpers for COM pointers and values.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qxplat/com_ptr.h"
#include "qxplat/devices.h"
#include "qxplat/endpointvolume.h"
#include "qxplat/mmdevice.h"
#include "qxplat/registry.h"

namespace qxtest {

// A counted reference that releases on scope exit.
template <class T> using Ptr = qx::com_ptr<T>;

inline GUID random_guid() {
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    std::lock_guard lock(m);
    GUID g{};
    std::uint64_t a = rng(), b = rng();
    g.Data1 = static_cast<std::uint32_t>(a);
    g.Data2 = static_cast<std::uint16_t>(a >> 32);
    g.Data3 = static_cast<std::uint16_t>(a >> 48);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
    return g;
}

// A property key of the tests' own.
inline PROPERTYKEY test_key(DWORD pid) {
    return {{0x6A1F3C2B, 0x1D4E, 0x4B7A, {0x9C, 0x11, 0x52, 0x8E, 0x3F, 0x60, 0xA4, 0x07}}, pid};
}

inline PROPVARIANT ui4(ULONG v) {
    PROPVARIANT p{};
    p.vt = VT_UI4;
    p.ulVal = v;
    return p;
}

inline IMMDeviceEnumerator* enumerator() {
    IMMDeviceEnumerator* e = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&e)),
              S_OK);
    return e;
}

// Every test gets an endpoint of its own, removed again afterwards.
class EndpointTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        endpoint.guid = random_guid();
        endpoint.name = u"Test speakers";
        endpoint.gfx = random_guid();
        endpoint.lfx = random_guid();
        ASSERT_EQ(qx::devices::add(endpoint), S_OK);
        id = qx::devices::endpoint_id(endpoint.guid);
        *enumerator_.put() = enumerator();
        ASSERT_TRUE(enumerator_);
    }
    void TearDown() override {
        qx::devices::remove(endpoint.guid);
        qx::devices::flush_notifications();
        enumerator_.reset();
        CoUninitialize();
    }

    Ptr<IPropertyStore> open_store(DWORD access) {
        Ptr<IMMDevice> device;
        EXPECT_EQ(enumerator_->GetDevice(id.c_str(), device.put()), S_OK);
        Ptr<IPropertyStore> store;
        if (device) {
            EXPECT_EQ(device->OpenPropertyStore(access, store.put()), S_OK);
        }
        return store;
    }

    qx::devices::Endpoint endpoint;
    std::u16string id;
    Ptr<IMMDeviceEnumerator> enumerator_;
};

// Records every notification with the thread it arrived on. `on_property` runs inside the
// callback, after the event has been recorded.
class RecordingClient final : public IMMNotificationClient {
  public:
    struct Event {
        std::string kind;
        std::u16string id;
        PROPERTYKEY key{};
        DWORD state = 0;
        std::thread::id thread;
    };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMMNotificationClient) {
            *ppv = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
        record({"state", id, {}, state, std::this_thread::get_id()});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override {
        record({"added", id, {}, 0, std::this_thread::get_id()});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
        record({"removed", id, {}, 0, std::this_thread::get_id()});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override {
        record({"property", id, key, 0, std::this_thread::get_id()});
        if (on_property)
            on_property(key);
        return S_OK;
    }

    std::vector<Event> events() {
        std::lock_guard lock(mutex);
        return log;
    }
    // The property events for one device id, in arrival order.
    std::vector<PROPERTYKEY> keys_for(const std::u16string& device) {
        std::vector<PROPERTYKEY> keys;
        for (const auto& e : events())
            if (e.kind == "property" && e.id == device)
                keys.push_back(e.key);
        return keys;
    }

    std::atomic<ULONG> refs{1};
    std::function<void(const PROPERTYKEY&)> on_property;

  private:
    void record(Event e) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(e));
    }
    std::mutex mutex;
    std::vector<Event> log;
};

} // namespace qxtest
