// GUIDs as text: the braced, upper-case form of 38 characters, and back.
#include <cstring>
#include <optional>
#include <string>

#include "com_internal.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"

namespace qx::com::detail {
namespace {

constexpr int kGuidChars = 38; // without the terminator

constexpr char16_t kHex[] = u"0123456789ABCDEF";

void put_hex(WCHAR*& out, std::uint32_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
        *out++ = kHex[(value >> (4 * i)) & 0xF];
}

// Reads `digits` hexadecimal digits at s[pos]; false on anything else.
bool read_hex(LPCOLESTR s, int pos, int digits, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int v = qx::hex_digit(s[pos + i]);
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in any letter case and nothing after it.
std::optional<GUID> parse(LPCOLESTR s) {
    // Checked character by character so that a short string is never read past its end.
    for (int i = 0; i < kGuidChars; ++i) {
        WCHAR c = s[i];
        if (c == 0)
            return std::nullopt;
        bool ok = false;
        if (i == 0)
            ok = c == u'{';
        else if (i == kGuidChars - 1)
            ok = c == u'}';
        else if (i == 9 || i == 14 || i == 19 || i == 24)
            ok = c == u'-';
        else
            ok = qx::hex_digit(c) >= 0;
        if (!ok)
            return std::nullopt;
    }
    if (s[kGuidChars] != 0)
        return std::nullopt;
    GUID g{};
    std::uint32_t v = 0;
    read_hex(s, 1, 8, g.Data1);
    read_hex(s, 10, 4, v);
    g.Data2 = static_cast<std::uint16_t>(v);
    read_hex(s, 15, 4, v);
    g.Data3 = static_cast<std::uint16_t>(v);
    const int at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        read_hex(s, at[i], 2, v);
        g.Data4[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

// A ProgID names its class in the default value of HKCR\<ProgID>\CLSID.
std::optional<GUID> from_progid(LPCOLESTR progid) {
    std::u16string key(progid);
    // A ProgID is one key name: no path separators may walk elsewhere in the hive.
    if (key.empty() || key.find(u'\\') != std::u16string::npos)
        return std::nullopt;
    key += u"\\CLSID";
    WCHAR text[kGuidChars + 2] = {};
    DWORD cb = sizeof(text);
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, text, &cb) !=
        ERROR_SUCCESS)
        return std::nullopt;
    return parse(text);
}

} // namespace

std::array<WCHAR, 39> guid_text(REFGUID g) {
    std::array<WCHAR, 39> text{};
    WCHAR* out = text.data();
    *out++ = u'{';
    put_hex(out, g.Data1, 8);
    *out++ = u'-';
    put_hex(out, g.Data2, 4);
    *out++ = u'-';
    put_hex(out, g.Data3, 4);
    *out++ = u'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *out++ = u'-';
        put_hex(out, g.Data4[i], 2);
    }
    *out++ = u'}';
    *out = 0;
    return text;
}

} // namespace qx::com::detail

using qx::com::detail::from_progid;
using qx::com::detail::parse;

extern "C" {

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    auto text = qx::com::detail::guid_text(rguid);
    if (lpsz == nullptr || cchMax < static_cast<int>(text.size()))
        return 0;
    std::memcpy(lpsz, text.data(), sizeof(text));
    return static_cast<int>(text.size());
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr)
        return E_INVALIDARG;
    if (lpsz == nullptr) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    auto g = lpsz[0] == u'{' ? parse(lpsz) : from_progid(lpsz);
    if (!g)
        return CO_E_CLASSSTRING;
    *pclsid = *g;
    return S_OK;
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpiid == nullptr)
        return E_INVALIDARG;
    if (lpsz == nullptr) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    auto g = parse(lpsz);
    if (!g)
        return E_INVALIDARG;
    *lpiid = *g;
    return S_OK;
}
}
