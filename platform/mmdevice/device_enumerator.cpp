// The device enumerator, a built-in class of CoCreateInstance. There is one per process: every
// CoCreateInstance hands out the same object, and registrations belong to the process.
#include "../base/boundary.h"
#include "../com/com_object.h"
#include "endpoint_keys.h"
#include "endpoint_objects.h"
#include "notifier.h"
#include "qxplat/checks.h"
#include "qxplat/devices.h"

namespace qx::mmdevice {
namespace {

HRESULT fault_result(const faults::Outcome& o, HRESULT natural) {
    return o.code != 0 ? static_cast<HRESULT>(o.code) : natural;
}

DWORD state_of(REFGUID guid) {
    RegKey endpoint;
    DWORD s = 0;
    if (open_endpoint(guid, KEY_QUERY_VALUE, endpoint) != ERROR_SUCCESS ||
        read_dword(endpoint.get(), kStateValue, &s) != ERROR_SUCCESS)
        return DEVICE_STATE_NOTPRESENT;
    return s;
}

class DeviceEnumerator final : public IMMDeviceEnumerator {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IMMDeviceEnumerator) {
            *ppv = static_cast<IMMDeviceEnumerator*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The process's one enumerator lives as long as the process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD mask,
                                                 IMMDeviceCollection** devices) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDeviceEnumerator::EnumAudioEndpoints");
            if (devices == nullptr)
                return E_POINTER;
            *devices = nullptr;
            if ((flow != eRender && flow != eCapture && flow != eAll) || mask == 0 ||
                (mask & ~DEVICE_STATEMASK_ALL) != 0)
                return E_INVALIDARG;
            std::vector<GUID> found;
            if (flow != eCapture) // capture endpoints are not modelled: there are none
                for (const GUID& g : endpoint_guids())
                    if ((state_of(g) & mask) != 0)
                        found.push_back(g);
            return create_device_collection(std::move(found), devices);
        });
    }

    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                      IMMDevice** device) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDeviceEnumerator::GetDefaultAudioEndpoint");
            if (device == nullptr)
                return E_POINTER;
            *device = nullptr;
            if ((flow != eRender && flow != eCapture) ||
                (role != eConsole && role != eMultimedia && role != eCommunications))
                return E_INVALIDARG;
            if (flow == eCapture)
                return E_NOTFOUND;
            GUID chosen{};
            if (!default_endpoint(&chosen))
                return E_NOTFOUND;
            return create_device(chosen, device);
        });
    }

    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDeviceEnumerator::GetDevice");
            if (device == nullptr)
                return E_POINTER;
            *device = nullptr;
            if (id == nullptr)
                return E_POINTER;
            if (auto f = faults::check("GetDevice", {std::u16string_view(id)}))
                return fault_result(f, E_NOTFOUND);
            GUID guid{};
            if (!devices::parse_endpoint_id(id, &guid) || !endpoint_exists(guid))
                return E_NOTFOUND;
            return create_device(guid, device);
        });
    }

    HRESULT STDMETHODCALLTYPE
    RegisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDeviceEnumerator::RegisterEndpointNotificationCallback");
            if (client == nullptr)
                return E_POINTER;
            if (auto f = faults::check("RegisterEndpointNotificationCallback"))
                return fault_result(f, E_FAIL);
            return Notifier::instance().add(client);
        });
    }

    HRESULT STDMETHODCALLTYPE
    UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDeviceEnumerator::UnregisterEndpointNotificationCallback");
            if (client == nullptr)
                return E_POINTER;
            // An injected failure leaves the client registered, as a real failure would.
            if (auto f = faults::check("UnregisterEndpointNotificationCallback"))
                return fault_result(f, E_FAIL);
            return Notifier::instance().remove(client);
        });
    }

  private:
    static bool default_endpoint(GUID* out) {
        RegKey render;
        if (out_of_memory_throws(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderPath, 0, KEY_QUERY_VALUE,
                                               render.put())) == ERROR_SUCCESS) {
            RawValue raw;
            GUID g{};
            if (read_value(render.get(), kDefaultValue, raw) == ERROR_SUCCESS &&
                raw.type == REG_SZ && raw.data.size() >= 76 &&
                parse_guid(
                    std::u16string_view(reinterpret_cast<const char16_t*>(raw.data.data()), 38),
                    &g) &&
                state_of(g) == DEVICE_STATE_ACTIVE) {
                *out = g;
                return true;
            }
        }
        for (const GUID& g : endpoint_guids())
            if (state_of(g) == DEVICE_STATE_ACTIVE) {
                *out = g;
                return true;
            }
        return false;
    }
};

HRESULT create_enumerator(IUnknown* outer, REFIID riid, void** ppv) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    static DeviceEnumerator* the_enumerator = new DeviceEnumerator;
    return the_enumerator->QueryInterface(riid, ppv);
}

// Registered when the platform library loads, before any caller can ask for the class.
const bool registered = [] {
    com::RegisterBuiltinClass(CLSID_MMDeviceEnumerator, create_enumerator);
    return true;
}();

} // namespace
} // namespace qx::mmdevice
