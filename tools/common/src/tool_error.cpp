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
    // The registry's own failures say which file and what they mean: they are not the key's
    // fault, and a user has to mend the file, or wait for the process that holds it.
    auto registry = [](const char* name, const std::string& meaning) {
        const std::string problem = registry_problem_text();
        return (problem.empty() ? registry_name() + " " + meaning : problem) + " (" + name + ")";
    };
    switch (code) {
    case 2:
        return "not found";
    case 5:
        return "access denied";
    case 13:
        return "invalid data";
    case 87:
        return "invalid name";
    case 112:
        return "the disk is full (ERROR_DISK_FULL)";
    case 234:
        return "too long";
    case 1011:
        return registry("ERROR_CANTOPEN", "can't be opened");
    case 1012:
        return registry("ERROR_CANTREAD", "can't be read");
    case 1013:
        return registry("ERROR_CANTWRITE",
                        "can't be written: the disk is full, or the file read-only");
    case 1015:
        return registry("ERROR_REGISTRY_CORRUPT", "is corrupt");
    case 1016:
        return registry("ERROR_REGISTRY_IO_FAILED",
                        "can't be read or written: the disk is full or failing");
    case 1018:
        return "the key was deleted";
    case 1460:
        return registry_name() +
               " stayed locked by another process for as long as the registry waits, a minute "
               "(ERROR_TIMEOUT)";
    case 6800:
        return "another program changed it at the same time, try again "
               "(ERROR_TRANSACTIONAL_CONFLICT)";
    default:
        return system_error_text(code);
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
