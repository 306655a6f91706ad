#include "attached_endpoints.h"

#include "qxapo/com/contract.h"
#include "qxtools/endpoints.h"
#include "qxtools/tool_error.h"

namespace qxtool {

namespace {

const WText kAttached = WText(qxapo::com::kParamStoreRoot) + CTL_W("\\Attached");

WText value_name(const PROPERTYKEY& key) {
    return from_utf8(guid_text(key.fmtid) + "," + std::to_string(key.pid));
}

WText kept_key(REFGUID endpoint) {
    return kAttached + CTL_W("\\") + from_utf8(guid_text(endpoint));
}

// A value's type and bytes; REG_NONE with no bytes when it is absent.
struct Raw {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};
Raw read_raw(HKEY key, const WText& name) {
    Raw r;
    DWORD size = 0;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &r.type, nullptr, &size) != ERROR_SUCCESS)
        return Raw{};
    r.bytes.resize(size);
    if (RegQueryValueExW(key, name.c_str(), nullptr, &r.type, r.bytes.data(), &size) !=
        ERROR_SUCCESS)
        return Raw{};
    r.bytes.resize(size);
    return r;
}
void write_raw(HKEY key, const WText& name, const Raw& r, const std::string& what) {
    LSTATUS e = RegSetValueExW(key, name.c_str(), 0, r.type, r.bytes.data(),
                               static_cast<DWORD>(r.bytes.size()));
    if (e != ERROR_SUCCESS)
        throw Error(what, win32_reason(e));
}

// Removes `path` below HKLM when it holds neither values nor subkeys.
void remove_if_empty(const WText& path) {
    qx::reg_key k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | registry_view_flag(),
                      k.put()) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 0, values = 0;
    if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
        subkeys != 0 || values != 0)
        return;
    k.reset();
    delete_key_in_view(HKEY_LOCAL_MACHINE, path.c_str());
}

} // namespace

std::vector<WText> fx_value_names() {
    return {value_name(qxapo::com::kLfxFxKey), value_name(qxapo::com::kGfxFxKey)};
}

bool keep_fx_values(REFGUID endpoint, HKEY fx) {
    qx::reg_key kept;
    DWORD disposition = 0;
    LSTATUS e = RegCreateKeyExW(
        HKEY_LOCAL_MACHINE, kept_key(endpoint).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_READ | KEY_SET_VALUE | registry_view_flag(), nullptr, kept.put(), &disposition);
    if (e != ERROR_SUCCESS)
        throw Error("HKLM\\" + to_utf8(kept_key(endpoint)), win32_reason(e));
    if (disposition == REG_OPENED_EXISTING_KEY)
        return false;
    for (const WText& name : fx_value_names())
        write_raw(kept.get(), name, read_raw(fx, name), "HKLM\\" + to_utf8(kept_key(endpoint)));
    return true;
}

bool restore_fx_values(REFGUID endpoint, HKEY fx) {
    const WText path = kept_key(endpoint);
    std::vector<std::pair<WText, Raw>> kept;
    {
        qx::reg_key k;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | registry_view_flag(),
                          k.put()) != ERROR_SUCCESS)
            return false;
        for (const WText& name : fx_value_names())
            kept.emplace_back(name, read_raw(k.get(), name));
    }
    for (const auto& [name, raw] : kept) {
        if (raw.type == REG_NONE) {
            LSTATUS e = RegDeleteValueW(fx, name.c_str());
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND)
                throw Error(to_utf8(name), win32_reason(e));
        } else {
            write_raw(fx, name, raw, to_utf8(name));
        }
    }
    // Forgotten only once everything is back; then the keys attach made go if nothing else is
    // in them.
    delete_key_in_view(HKEY_LOCAL_MACHINE, path.c_str());
    remove_if_empty(kAttached);
    remove_if_empty(qxapo::com::kParamStoreRoot);
    return true;
}

std::vector<std::string> attached_endpoints() {
    std::vector<std::string> all;
    qx::reg_key k;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAttached.c_str(), 0, KEY_READ | registry_view_flag(),
                      k.put()) != ERROR_SUCCESS)
        return all;
    for (DWORD i = 0;; ++i) {
        WCHAR name[64];
        DWORD cch = 64;
        if (RegEnumKeyExW(k.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        all.push_back(to_utf8(WText(name, cch)));
    }
    return all;
}

} // namespace qxtool
