#include "qxapo/module/apo_entry.h"

#include <cstddef>
#include <cstring>

namespace qxapo::module {
namespace {

// The texts of the record: 256 UTF-16 units each, zero-terminated, so at most 512 bytes stored.
constexpr std::size_t kTextUnits = 256;

HRESULT FromWin32(LSTATUS rc) {
    return HRESULT_FROM_WIN32(static_cast<unsigned long>(rc));
}

LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value);
}

LSTATUS SetText(HKEY key, const WCHAR* name, const WCHAR* text, std::size_t units) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>((units + 1) * sizeof(WCHAR)));
}

// A record text with its terminator within the member, or E_INVALIDARG.
HRESULT WriteRecordText(HKEY key, const WCHAR* name, const WCHAR* text) {
    std::size_t units = 0;
    while (units < kTextUnits && text[units] != 0)
        ++units;
    if (units == kTextUnits) {
        QX_TRACE(com, "APO entry: %s has no terminating zero within %u units",
                 qx::trace::Text(name).c_str(), static_cast<unsigned>(kTextUnits));
        return E_INVALIDARG;
    }
    LSTATUS rc = SetText(key, name, text, units);
    return rc == ERROR_SUCCESS ? S_OK : FromWin32(rc);
}

} // namespace

HRESULT RegisterApoEntry(const APO_REG_PROPERTIES* record) {
    if (!record)
        return E_POINTER;
    qx::reg_key parentKey;
    LSTATUS rc =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, kApoParentKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_WRITE, nullptr, parentKey.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        QX_TRACE(com, "APO entry: parent key not created (error %ld)", static_cast<long>(rc));
        return FromWin32(rc);
    }
    WCHAR name[40];
    StringFromGUID2(record->clsid, name, 40);
    // Rebuilt from scratch: an entry without subkeys goes with its values; one with subkeys stays.
    RegDeleteKeyW(parentKey.get(), name);

    qx::reg_key entryKey;
    rc = RegCreateKeyExW(parentKey.get(), name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                         nullptr, entryKey.put(), nullptr);
    if (rc != ERROR_SUCCESS) {
        QX_TRACE(com, "APO entry %s: key not created (error %ld)", qx::trace::Text(name).c_str(),
                 static_cast<long>(rc));
        return FromWin32(rc);
    }

    const HKEY entry = entryKey.get();
    HRESULT hr = WriteRecordText(entry, QXW("FriendlyName"), record->szFriendlyName);
    if (SUCCEEDED(hr))
        hr = WriteRecordText(entry, QXW("Copyright"), record->szCopyrightInfo);
    const struct {
        const WCHAR* name;
        DWORD value;
    } numbers[] = {
        {QXW("MajorVersion"), record->u32MajorVersion},
        {QXW("MinorVersion"), record->u32MinorVersion},
        {QXW("Flags"), static_cast<DWORD>(record->Flags)},
        {QXW("MinInputConnections"), record->u32MinInputConnections},
        {QXW("MaxInputConnections"), record->u32MaxInputConnections},
        {QXW("MinOutputConnections"), record->u32MinOutputConnections},
        {QXW("MaxOutputConnections"), record->u32MaxOutputConnections},
        {QXW("MaxInstances"), record->u32MaxInstances},
        {QXW("NumAPOInterfaces"), record->u32NumAPOInterfaces},
    };
    for (const auto& n : numbers) {
        if (FAILED(hr))
            break;
        rc = SetDword(entry, n.name, n.value);
        if (rc != ERROR_SUCCESS)
            hr = FromWin32(rc);
    }
    // The identifiers are stored inline, one after another, from iidAPOInterfaceList on.
    const auto* list =
        reinterpret_cast<const BYTE*>(record) + offsetof(APO_REG_PROPERTIES, iidAPOInterfaceList);
    for (UINT32 i = 0; SUCCEEDED(hr) && i < record->u32NumAPOInterfaces; ++i) {
        IID iid;
        std::memcpy(&iid, list + i * sizeof(IID), sizeof iid);
        WCHAR valueName[32];
        StringCchPrintfW(valueName, 32, QXW("APOInterface%u"), i);
        WCHAR text[40];
        StringFromGUID2(iid, text, 40);
        rc = SetText(entry, valueName, text, 38);
        if (rc != ERROR_SUCCESS)
            hr = FromWin32(rc);
    }
    if (FAILED(hr))
        QX_TRACE(com, "APO entry %s: write failed: 0x%08X", qx::trace::Text(name).c_str(),
                 static_cast<unsigned>(hr));
    return hr;
}

HRESULT UnregisterApoEntry(REFCLSID clsid) {
    qx::reg_key parent;
    LSTATUS rc = RegOpenKeyExW(HKEY_CLASSES_ROOT, kApoParentKey, 0, KEY_WRITE, parent.put());
    if (rc != ERROR_SUCCESS)
        return FromWin32(rc);
    WCHAR name[40];
    StringFromGUID2(clsid, name, 40);
    rc = RegDeleteKeyW(parent.get(), name);
    if (rc != ERROR_SUCCESS) {
        QX_TRACE(com, "APO entry %s: not deleted (error %ld)", qx::trace::Text(name).c_str(),
                 static_cast<long>(rc));
        return FromWin32(rc);
    }
    return S_OK;
}

} // namespace qxapo::module
