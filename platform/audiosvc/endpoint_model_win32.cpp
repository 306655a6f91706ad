// On Windows an endpoint is what the MMDevice API tells (its state) and what its FxProperties
// registry key names (its effects), as the system's audio service reads them.
#include "qxplat/audiosvc.h"
#include "qxplat/fx_properties_win32.h"
#include "service_platform.h"

namespace qx::audio {

HRESULT read_endpoint_model(REFGUID guid, EndpointModel* model) {
    WCHAR braced[40] = {};
    StringFromGUID2(guid, braced, 40);
    IMMDeviceEnumerator* enumerator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                                  IID_IMMDeviceEnumerator, reinterpret_cast<void**>(&enumerator));
    if (FAILED(hr))
        return hr;
    IMMDevice* device = nullptr;
    hr = enumerator->GetDevice(wide(endpoint_id(utf16(braced))).c_str(), &device);
    enumerator->Release();
    if (FAILED(hr))
        return hr;
    DWORD state = 0;
    hr = device->GetState(&state);
    device->Release();
    if (FAILED(hr))
        return hr;
    model->state = state;
    model->gfx = fx::endpoint_effect(guid, PKEY_FX_PostMixEffectClsid);
    model->lfx = fx::endpoint_effect(guid, PKEY_FX_PreMixEffectClsid);
    return S_OK;
}

} // namespace qx::audio
