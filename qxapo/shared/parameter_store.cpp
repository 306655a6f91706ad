#include "qxapo/shared/parameter_store.h"

#include "qxapo/com/contract.h"

namespace qxapo::shared {
bool ReadDword(HKEY key, const WCHAR* name, DWORD* value) {
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
        ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof(data))
        return false;
    *value = data;
    return true;
}

void FormatDeviceKeyPath(DWORD deviceNumber, WCHAR (&path)[kDeviceKeyChars]) {
    UINT32 n = 0;
    for (const WCHAR* p = com::kParamStoreRoot; *p; ++p)
        path[n++] = *p;
    path[n++] = QXW('\\');
    auto number = static_cast<LONG>(deviceNumber);
    // Magnitude in 64 bits, so that the most negative number prints too.
    INT64 magnitude = number;
    if (magnitude < 0) {
        path[n++] = QXW('-');
        magnitude = -magnitude;
    }
    WCHAR digits[12];
    UINT32 count = 0;
    do {
        digits[count++] = static_cast<WCHAR>(QXW('0') + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (count > 0)
        path[n++] = digits[--count];
    path[n] = 0;
}

bool OpenDeviceKey(const WCHAR* endpointId, REGSAM access, HKEY* deviceKey) {
    *deviceKey = nullptr;
    DWORD deviceNumber = 0;
    {
        // Closed before the device key is opened.
        qx::reg_key root;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, com::kParamStoreRoot, 0, KEY_QUERY_VALUE,
                          root.put()) != ERROR_SUCCESS)
            return false;
        if (!ReadDword(root.get(), endpointId, &deviceNumber))
            return false;
    }
    WCHAR path[kDeviceKeyChars];
    FormatDeviceKeyPath(deviceNumber, path);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access, &key) != ERROR_SUCCESS)
        return false;
    *deviceKey = key;
    return true;
}

} // namespace qxapo::shared
