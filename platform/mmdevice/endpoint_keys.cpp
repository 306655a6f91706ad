#include "endpoint_keys.h"

#include <algorithm>
#include <new>

#include "qxplat/strings.h"

namespace qx::mmdevice {

void RegKey::reset() {
    if (h_ != nullptr)
        RegCloseKey(h_);
    h_ = nullptr;
}

std::u16string guid_text(REFGUID g) {
    WCHAR text[39];
    StringFromGUID2(g, text, 39);
    return std::u16string(text, 38);
}

bool parse_guid(std::u16string_view s, GUID* guid) {
    // Exactly the braced form, in any letter case.
    if (s.size() != 38)
        return false;
    WCHAR text[39];
    s.copy(text, 38);
    text[38] = 0;
    return SUCCEEDED(IIDFromString(text, guid));
}

std::u16string value_name(REFPROPERTYKEY key) {
    std::u16string s = guid_text(key.fmtid);
    s.push_back(u',');
    std::string digits = std::to_string(key.pid);
    s.append(digits.begin(), digits.end());
    return s;
}

bool parse_value_name(std::u16string_view name, PROPERTYKEY* key) {
    if (name.size() < 40 || name[38] != u',')
        return false;
    PROPERTYKEY k{};
    if (!parse_guid(name.substr(0, 38), &k.fmtid))
        return false;
    std::u16string_view digits = name.substr(39);
    if (digits.empty() || digits.size() > 10)
        return false;
    std::uint64_t pid = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9')
            return false;
        pid = pid * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    if (pid > 0xFFFFFFFFu)
        return false;
    k.pid = static_cast<DWORD>(pid);
    *key = k;
    return true;
}

LSTATUS out_of_memory_throws(LSTATUS rc) {
    if (rc == ERROR_OUTOFMEMORY)
        throw std::bad_alloc();
    return rc;
}

std::u16string endpoint_path(REFGUID guid) {
    std::u16string path = kRenderPath;
    path.push_back(u'\\');
    path += guid_text(guid);
    return path;
}

LSTATUS open_endpoint(REFGUID guid, REGSAM access, RegKey& key) {
    return out_of_memory_throws(
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, endpoint_path(guid).c_str(), 0, access, key.put()));
}

LSTATUS open_endpoint_subkey(REFGUID guid, const WCHAR* subkey, REGSAM access, bool create,
                             RegKey& key) {
    RegKey endpoint;
    LSTATUS rc = open_endpoint(
        guid, create ? KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE : KEY_QUERY_VALUE, endpoint);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (create)
        return out_of_memory_throws(RegCreateKeyExW(endpoint.get(), subkey, 0, nullptr,
                                                    REG_OPTION_NON_VOLATILE, access, nullptr,
                                                    key.put(), nullptr));
    return out_of_memory_throws(RegOpenKeyExW(endpoint.get(), subkey, 0, access, key.put()));
}

bool endpoint_exists(REFGUID guid) {
    RegKey key;
    return open_endpoint(guid, KEY_QUERY_VALUE, key) == ERROR_SUCCESS;
}

std::vector<GUID> endpoint_guids() {
    std::vector<GUID> guids;
    RegKey render;
    if (out_of_memory_throws(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRenderPath, 0, KEY_READ,
                                           render.put())) != ERROR_SUCCESS)
        return guids;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD len = 256;
        LSTATUS rc = out_of_memory_throws(
            RegEnumKeyExW(render.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr));
        if (rc == ERROR_MORE_DATA)
            continue; // not an endpoint GUID
        if (rc != ERROR_SUCCESS)
            break;
        GUID g{};
        if (parse_guid(std::u16string_view(name, len), &g))
            guids.push_back(g);
    }
    std::sort(guids.begin(), guids.end(),
              [](const GUID& a, const GUID& b) { return guid_text(a) < guid_text(b); });
    return guids;
}

LSTATUS read_value(HKEY key, const WCHAR* name, RawValue& value) {
    // Another process may grow the value between the size query and the read: ask again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        LSTATUS rc =
            out_of_memory_throws(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size));
        if (rc != ERROR_SUCCESS)
            return rc;
        value.data.resize(size);
        rc = out_of_memory_throws(RegQueryValueExW(
            key, name, nullptr, &type, value.data.empty() ? nullptr : value.data.data(), &size));
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            return rc;
        value.type = type;
        value.data.resize(size);
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

LSTATUS write_value(HKEY key, const WCHAR* name, const RawValue& value) {
    return RegSetValueExW(key, name, 0, value.type,
                          value.data.empty() ? nullptr : value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

LSTATUS read_dword(HKEY key, const WCHAR* name, DWORD* value) {
    RawValue raw;
    LSTATUS rc = read_value(key, name, raw);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (raw.type != REG_DWORD || raw.data.size() != 4)
        return ERROR_INVALID_DATA;
    DWORD v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | raw.data[static_cast<std::size_t>(i)];
    *value = v;
    return ERROR_SUCCESS;
}

LSTATUS write_dword(HKEY key, const WCHAR* name, DWORD value) {
    BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                     static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
    return RegSetValueExW(key, name, 0, REG_DWORD, bytes, 4);
}

std::vector<std::u16string> value_names(HKEY key) {
    std::vector<std::u16string> names;
    DWORD max_len = 0;
    if (out_of_memory_throws(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr, &max_len, nullptr, nullptr,
                                              nullptr)) != ERROR_SUCCESS)
        return names;
    std::vector<WCHAR> buf(static_cast<std::size_t>(max_len) + 1);
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(buf.size());
        LSTATUS rc = out_of_memory_throws(
            RegEnumValueW(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr));
        if (rc == ERROR_MORE_DATA) {
            // A longer name arrived since the size query: make room and read this index again.
            if (buf.size() > 16384)
                break;
            buf.resize(buf.size() * 2 + 64);
            --i;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            break;
        names.emplace_back(buf.data(), len);
    }
    return names;
}

} // namespace qx::mmdevice
