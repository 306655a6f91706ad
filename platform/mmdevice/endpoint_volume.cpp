// IAudioEndpointVolume of an endpoint: the master volume and mute kept with the endpoint. Every
// read goes to the registry, so a change made by another process shows in the next read.
#include <cmath>
#include <cstring>
#include <new>

#include "../base/boundary.h"
#include "../com/com_object.h"
#include "endpoint_keys.h"
#include "endpoint_objects.h"
#include "qxplat/checks.h"
#include "qxplat/devices.h"
#include "qxplat/mmreg.h"

namespace qx::mmdevice {
namespace {

HRESULT from_status(LSTATUS rc) {
    return rc == ERROR_FILE_NOT_FOUND ? kEndpointGone : HRESULT_FROM_WIN32(rc);
}

class EndpointVolume final : public qx::com::ComObject<IAudioEndpointVolume> {
  public:
    explicit EndpointVolume(REFGUID guid) : guid_(guid), id_(devices::endpoint_id(guid)) {}

    HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
        return qx::boundary::hresult([&]() -> HRESULT { return E_NOTIMPL; });
    }
    HRESULT STDMETHODCALLTYPE
    UnregisterControlChangeNotify(IAudioEndpointVolumeCallback*) override {
        return qx::boundary::hresult([&]() -> HRESULT { return E_NOTIMPL; });
    }

    HRESULT STDMETHODCALLTYPE GetChannelCount(UINT* count) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IAudioEndpointVolume::GetChannelCount");
            if (count == nullptr)
                return E_POINTER;
            *count = 0;
            devices::Endpoint e;
            if (HRESULT hr = devices::get(guid_, &e); FAILED(hr))
                return hr;
            *count = e.format.channels;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IAudioEndpointVolume::SetMasterVolumeLevelScalar");
            if (auto f = faults::check("SetMasterVolumeLevelScalar", {id_}))
                return f.code != 0 ? static_cast<HRESULT>(f.code) : E_FAIL;
            if (!(level >= 0.0f && level <= 1.0f)) // NaN fails too
                return E_INVALIDARG;
            DWORD bits = 0;
            std::memcpy(&bits, &level, sizeof bits);
            return write(kVolumeValue, bits);
        });
    }

    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float*) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float* level) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IAudioEndpointVolume::GetMasterVolumeLevelScalar");
            if (level == nullptr)
                return E_POINTER;
            if (auto f = faults::check("GetMasterVolumeLevelScalar", {id_}))
                return f.code != 0 ? static_cast<HRESULT>(f.code) : E_FAIL;
            DWORD bits = 0;
            bool present = false;
            if (HRESULT hr = read(kVolumeValue, &bits, &present); FAILED(hr))
                return hr;
            float v = 1.0f; // a new endpoint plays at full volume
            if (present)
                std::memcpy(&v, &bits, sizeof v);
            // Another program may have left anything there; hand out only a valid level.
            if (!(v >= 0.0f && v <= 1.0f))
                v = 1.0f;
            *level = v;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override {
        return qx::boundary::hresult([&]() -> HRESULT { return E_NOTIMPL; });
    }
    HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override {
        return qx::boundary::hresult([&]() -> HRESULT { return E_NOTIMPL; });
    }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT, float*) override {
        return qx::boundary::hresult([&]() -> HRESULT { return E_NOTIMPL; });
    }

    HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IAudioEndpointVolume::SetMute");
            return write(kMuteValue, mute ? 1u : 0u);
        });
    }

    HRESULT STDMETHODCALLTYPE GetMute(BOOL* mute) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            rt::note("IAudioEndpointVolume::GetMute");
            if (mute == nullptr)
                return E_POINTER;
            DWORD v = 0;
            bool present = false;
            if (HRESULT hr = read(kMuteValue, &v, &present); FAILED(hr))
                return hr;
            *mute = present && v != 0 ? TRUE : FALSE;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT*, UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD* mask) override {
        return qx::boundary::hresult([&]() -> HRESULT {
            if (mask == nullptr)
                return E_POINTER;
            *mask = 0; // the volume is applied in software
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetVolumeRange(float*, float*, float*) override { return E_NOTIMPL; }

  private:
    HRESULT read(const WCHAR* name, DWORD* value, bool* present) {
        RegKey endpoint;
        LSTATUS rc = open_endpoint(guid_, KEY_QUERY_VALUE, endpoint);
        if (rc != ERROR_SUCCESS)
            return from_status(rc);
        rc = read_dword(endpoint.get(), name, value);
        *present = rc == ERROR_SUCCESS;
        if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATA)
            return S_OK;
        return HRESULT_FROM_WIN32(rc);
    }

    HRESULT write(const WCHAR* name, DWORD value) {
        RegKey endpoint;
        LSTATUS rc = open_endpoint(guid_, KEY_SET_VALUE, endpoint);
        if (rc == ERROR_SUCCESS)
            rc = write_dword(endpoint.get(), name, value);
        return rc == ERROR_SUCCESS ? S_OK : from_status(rc);
    }

    GUID guid_;
    std::u16string id_;
};

} // namespace

HRESULT create_endpoint_volume(REFGUID guid, IAudioEndpointVolume** volume) {
    auto* v = new (std::nothrow) EndpointVolume(guid);
    if (v == nullptr)
        return E_OUTOFMEMORY;
    *volume = v;
    return S_OK;
}

} // namespace qx::mmdevice
