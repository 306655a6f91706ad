/*
 * Puts error codes into short words for the end of an error line. hresult_reason tries the codes
 * it knows by name, then unwraps those that carry a Win32 code and hands them to win32_reason, and
 * falls back to hexadecimal.
 */
#include "tool_error.h"

#include <cstdio>

#include "qxplat/audiosvc.h"
#include "qxplat/errors.h"

namespace qxtool {

std::string win32_reason(long code) {
    switch (code) {
    case 2:
        return "not found";
    case 5:
        return "access denied";
    case 13:
        return "invalid data";
    case 87:
        return "invalid name";
    case 234:
        return "too long";
    case 1011:
        return "can't open the registry file";
    case 1018:
        return "the key was deleted";
    default:
        return "error " + std::to_string(code);
    }
}

std::string hresult_reason(long hr) {
    auto h = static_cast<HRESULT>(hr);
    if (h == E_NOTIMPL)
        return "not implemented (E_NOTIMPL)";
    if (h == E_NOTFOUND)
        return "not found";
    if (h == E_INVALIDARG)
        return "invalid argument";
    if (h == E_OUTOFMEMORY)
        return "out of memory";
    if (h == REGDB_E_CLASSNOTREG)
        return "class not registered";
    if (h == E_NOINTERFACE)
        return "interface not supported";
    if (h == qx::audio::kErrorNotActive)
        return "endpoint not active";
    if (h == qx::audio::kErrorRunning)
        return "endpoint already running";
    if (h == static_cast<HRESULT>(0x887D0003u))
        return "format not supported";
    // These carry a Win32 code in the low 16 bits: 0x80070005 gives 5, "access denied". The named
    // tests must stay above this one, as E_INVALIDARG is 0x80070057 and would come out as code 87,
    // "invalid name".
    if ((static_cast<unsigned long>(h) & 0xFFFF0000u) == 0x80070000u)
        return win32_reason(static_cast<long>(h & 0xFFFF));
    char buf[32];
    // The mask keeps eight digits where long has 64 bits and a negative code is sign-extended.
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(h) & 0xFFFFFFFFul);
    return buf;
}

} // namespace qxtool
