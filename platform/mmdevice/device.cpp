// IMMDevice: one render endpoint, named by its GUID.
#include <cstring>
#include <new>

#include "../base/boundary.h"
#include "../com/com_object.h"
#include "endpoint_keys.h"
#include "endpoint_objects.h"
#include "qxplat/checks.h"
#include "qxplat/devices.h"

namespace qx::mmdevice {
namespace {

class Device final : public qx::com::ComObject<IMMDevice> {
  public:
    explicit Device(REFGUID guid) : guid_(guid), id_(devices::endpoint_id(guid)) {}

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDevice::Activate");
            if (out == nullptr)
                return E_POINTER;
            *out = nullptr;
            if (auto f = faults::check("Activate", {id_}))
                return f.code != 0 ? static_cast<HRESULT>(f.code) : E_FAIL;
            if (iid != IID_IAudioEndpointVolume)
                return E_NOINTERFACE;
            if (!endpoint_exists(guid_))
                return kEndpointGone;
            IAudioEndpointVolume* volume = nullptr;
            HRESULT hr = create_endpoint_volume(guid_, &volume);
            if (SUCCEEDED(hr))
                *out = volume;
            return hr;
        });
    }

    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** store) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDevice::OpenPropertyStore");
            if (store == nullptr)
                return E_POINTER;
            *store = nullptr;
            if (access != STGM_READ && access != STGM_WRITE && access != STGM_READWRITE)
                return E_INVALIDARG;
            if (auto f = faults::check("OpenPropertyStore", {id_}))
                return f.code != 0 ? static_cast<HRESULT>(f.code) : E_FAIL;
            if (!endpoint_exists(guid_))
                return kEndpointGone;
            return create_property_store(guid_, access != STGM_READ, store);
        });
    }

    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDevice::GetId");
            if (id == nullptr)
                return E_POINTER;
            std::size_t bytes = (id_.size() + 1) * sizeof(WCHAR);
            auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
            *id = copy;
            if (copy == nullptr)
                return E_OUTOFMEMORY;
            std::memcpy(copy, id_.c_str(), bytes);
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IMMDevice::GetState");
            if (state == nullptr)
                return E_POINTER;
            RegKey endpoint;
            DWORD s = 0;
            // A removed endpoint, or one whose state is unreadable, is not present.
            if (open_endpoint(guid_, KEY_QUERY_VALUE, endpoint) != ERROR_SUCCESS ||
                read_dword(endpoint.get(), kStateValue, &s) != ERROR_SUCCESS)
                s = DEVICE_STATE_NOTPRESENT;
            *state = s;
            return S_OK;
        });
    }

  private:
    GUID guid_;
    std::u16string id_;
};

} // namespace

HRESULT create_device(REFGUID guid, IMMDevice** device) {
    auto* d = new (std::nothrow) Device(guid);
    if (d == nullptr)
        return E_OUTOFMEMORY;
    *device = d;
    return S_OK;
}

} // namespace qx::mmdevice
