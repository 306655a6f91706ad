// How the registry spells a type library's entries: braced GUIDs, versions and locales in
// hexadecimal, a key per target system.
#pragma once

#include <cstdio>
#include <string>

#include "qxplat/oleauto.h"
#include "qxplat/strings.h"

namespace qx::oleaut {

inline std::u16string guid_text(REFGUID g) {
    WCHAR text[40];
    StringFromGUID2(g, text, 40);
    return text;
}

inline std::u16string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return from_utf8(buf);
}

inline const char16_t* platform_key(SYSKIND k) {
    switch (k) {
    case SYS_WIN16:
        return u"win16";
    case SYS_WIN64:
        return u"win64";
    case SYS_MAC:
        return u"mac";
    default:
        return u"win32";
    }
}

// TypeLib\{LIBID}\<major>.<minor>
inline std::u16string version_key(REFGUID libid, WORD major, WORD minor) {
    return u"TypeLib\\" + guid_text(libid) + u"\\" + hex(major) + u"." + hex(minor);
}

} // namespace qx::oleaut
