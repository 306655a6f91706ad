#include "qxplat/fx_properties_win32.h"

#include <objbase.h>

#include <string>

namespace qx::fx {

CLSID endpoint_effect(REFGUID endpoint, const PROPERTYKEY& fx) {
    WCHAR braced[40] = {};
    StringFromGUID2(endpoint, braced, 40);
    const std::wstring key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\MMDevices\\Audio\\Render\\" +
        std::wstring(braced) + L"\\FxProperties";
    WCHAR fmtid[40] = {};
    StringFromGUID2(fx.fmtid, fmtid, 40);
    const std::wstring name = std::wstring(fmtid) + L"," + std::to_wstring(fx.pid);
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

} // namespace qx::fx
