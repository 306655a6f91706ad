// On Windows an endpoint is what the MMDevice API tells (its state) and what its FxProperties
// registry key names (its effects), as the system's audio service reads them.
#include <string>

#include "qxplat/audiosvc.h"
#include "service_platform.h"

namespace qx::audio {
namespace {

// The effect CLSID kept under FxProperties as a braced string, in the value named "{fmtid},pid".
CLSID fx_clsid(const WideText& key, const PROPERTYKEY& fx) {
    WCHAR fmtid[40] = {};
    StringFromGUID2(fx.fmtid, fmtid, 40);
    WideText name = WideText(fmtid) + L"," + std::to_wstring(fx.pid);
    WCHAR text[64] = {};
    DWORD size = sizeof text - sizeof(WCHAR);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, text,
                     &size) != ERROR_SUCCESS)
        return GUID_NULL;
    CLSID clsid = GUID_NULL;
    if (FAILED(CLSIDFromString(text, &clsid)))
        return GUID_NULL;
    return clsid;
}

} // namespace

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
    const WideText key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" +
        WideText(braced) + L"\\FxProperties";
    model->state = state;
    model->gfx = fx_clsid(key, PKEY_FX_PostMixEffectClsid);
    model->lfx = fx_clsid(key, PKEY_FX_PreMixEffectClsid);
    return S_OK;
}

} // namespace qx::audio
