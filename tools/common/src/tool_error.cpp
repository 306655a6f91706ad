#include "qxtools/tool_error.h"

#include <cstdio>

#include "qxtools/platform_seam.h"

namespace qxtool {

namespace {
// The audio service's "not active" and "already running" (Win32 errors 21 and 183), and the
// MMDevice API's "not found" (Win32 error 1168), as HRESULTs.
constexpr auto kNotActive = static_cast<HRESULT>(0x80070015u);
constexpr auto kRunning = static_cast<HRESULT>(0x800700B7u);
constexpr auto kNotFound = static_cast<HRESULT>(0x80070490u);
} // namespace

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
    if (h == kNotFound)
        return "not found";
    if (h == E_INVALIDARG)
        return "invalid argument";
    if (h == E_OUTOFMEMORY)
        return "out of memory";
    if (h == REGDB_E_CLASSNOTREG)
        return "class not registered";
    if (h == E_NOINTERFACE)
        return "interface not supported";
    if (h == kNotActive)
        return "endpoint not active";
    if (h == kRunning)
        return "endpoint already running";
    if (h == static_cast<HRESULT>(0x887D0003u))
        return "format not supported";
    if ((static_cast<unsigned long>(h) & 0xFFFF0000u) == 0x80070000u)
        return win32_reason(static_cast<long>(h & 0xFFFF));
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(h) & 0xFFFFFFFFul);
    return buf;
}

} // namespace qxtool
