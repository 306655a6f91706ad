// qxregsvr: registers and unregisters an in-process server module, as regsvr32 does on the
// other target. Loads the module through the platform's loader and calls its DllRegisterServer,
// DllUnregisterServer or DllInstall. Exit codes as regsvr32's: 0 success, 1 bad arguments,
// 2 the COM library did not start, 3 the module did not load, 4 the entry point is missing,
// 5 the call failed.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <cstdarg>

#include "qxplat/regfile.h"
#include "qxplat/windows.h"
#include "qxtools/platform_seam.h"

namespace {

// These numbers are what the process returns and what the usage text lists, so the two must change
// together. They must also stay at zero or above, because Parse uses -1 to mean that no exit code
// has been decided yet.
enum Exit {
    kOk = 0,
    kBadArguments = 1,
    kComFailed = 2,
    kLoadFailed = 3,
    kNoEntry = 4,
    kCallFailed = 5
};

// With /s nothing is printed: the exit code says what happened.
bool g_silent = false;

// The attribute makes the compiler check the arguments against the format string, as it does for
// printf: argument 2 is the format and the values start at 3. Parse writes with fprintf instead,
// because g_silent is set only after it returns; bad arguments are therefore reported even with
// /s.
__attribute__((format(printf, 2, 3))) void Say(FILE* to, const char* format, ...) {
    if (g_silent)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(to, format, args);
    va_end(args);
}

using PFN_DllInstall = HRESULT(WINAPI*)(BOOL bInstall, LPCWSTR pszCmdLine);

const char kUsage[] =
    "Usage: qxregsvr [/u] [/s] [/i[:cmdline]] [/n] [--registry FILE] MODULE\n"
    "\n"
    "Registers the in-process server MODULE (calls its DllRegisterServer), or removes its\n"
    "registration.\n"
    "\n"
    "  /u               unregister: call DllUnregisterServer (with /i: DllInstall(FALSE))\n"
    "  /s               silent: print nothing\n"
    "  /i[:cmdline]     also call DllInstall(TRUE, cmdline), after DllRegisterServer\n"
    "  /n               with /i: do not call DllRegisterServer or DllUnregisterServer\n"
    "  --registry FILE  the registry file (default: $QX_REGISTRY, else\n"
    "                   $XDG_STATE_HOME/qxapo/registry.db, else\n"
    "                   ~/.local/state/qxapo/registry.db)\n"
    "  -h, --help       this text\n"
    "\n"
    "Options may start with / or -. Exit codes: 0 success, 1 bad arguments, 2 the COM library\n"
    "did not start, 3 the module did not load, 4 an entry point is missing, 5 the call failed.\n";

// Filled by Parse and only read afterwards. The defaults describe a plain registration, so a
// command line with just a module calls DllRegisterServer and nothing else.
struct Options {
    bool unregister = false;
    bool silent = false;
    bool install = false;
    bool noRegister = false;
    std::string cmdline;
    std::string registry;
    std::string module;
};

// Compares without regard to case, so /U and /u are the same flag. Equal lengths are checked
// first, which lets one index serve both views.
bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast matters: tolower is undefined for negative values, which a plain char above
        // 0x7F can have.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Returns -1 to go on, else the exit code.
int Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?" || a == "-?") {
            std::fputs(kUsage, stdout);
            return kOk;
        }
        // rfind with position 0 can match only at the start, so this is a prefix test for the
        // --registry=FILE form.
        if (a == "--registry" || a.rfind("--registry=", 0) == 0) {
            if (a == "--registry") {
                // Takes the next argument as the file name and moves i past it, so the loop does
                // not read it again as an option or module.
                if (++i >= argc) {
                    std::fprintf(stderr, "qxregsvr: --registry needs a file name\n");
                    return kBadArguments;
                }
                o.registry = argv[i];
            } else {
                o.registry = std::string(a.substr(std::strlen("--registry=")));
            }
            // Catches both "--registry=" and an empty argument after "--registry".
            if (o.registry.empty()) {
                std::fprintf(stderr, "qxregsvr: --registry needs a file name\n");
                return kBadArguments;
            }
            continue;
        }
        // A second slash marks a path: /usr/lib/a.so is taken as the module, while /u is a flag. A
        // lone "-" or "/" is too short to be a flag and also goes on to the module check.
        if (a.size() >= 2 && (a[0] == '/' || a[0] == '-') && a.find('/', 1) == std::string::npos) {
            const std::string_view flag = a.substr(1);
            if (Same(flag, "u")) {
                o.unregister = true;
            } else if (Same(flag, "s")) {
                o.silent = true;
            } else if (Same(flag, "n")) {
                o.noRegister = true;
            } else if (Same(flag, "i")) {
                o.install = true;
            } else if (flag.size() > 2 && Same(flag.substr(0, 2), "i:")) {
                // "/i:abc" gives the flag "i:abc", and the text from index 2, "abc", becomes the
                // command line with its case kept.
                o.install = true;
                o.cmdline = std::string(flag.substr(2));
            } else {
                std::fprintf(stderr, "qxregsvr: unknown option %s (see --help)\n", argv[i]);
                return kBadArguments;
            }
            continue;
        }
        if (!o.module.empty()) {
            std::fprintf(stderr, "qxregsvr: one module at a time: %s and %s\n", o.module.c_str(),
                         argv[i]);
            return kBadArguments;
        }
        o.module = argv[i];
    }
    if (o.module.empty()) {
        std::fprintf(stderr, "qxregsvr: no module given (see --help)\n");
        return kBadArguments;
    }
    // /n alone would leave no entry point to call.
    if (o.noRegister && !o.install) {
        std::fprintf(stderr, "qxregsvr: /n needs /i\n");
        return kBadArguments;
    }
    return -1;
}

template <class F> F Export(HMODULE module, const char* name) {
    // Going through void (*)() avoids the compiler warning about casting between unrelated
    // function types. The result is null when the module has no such export, and the caller must
    // test it before use.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Keeps a reference to the options, not a copy, so they must outlive the object.
class Run {
  public:
    explicit Run(const Options& o) : o_(o) {}

    // Looks up one entry point, calls it and turns the result into an exit code. The name also
    // picks the signature: DllInstall takes a flag and a string, the other two take nothing.
    int Call(HMODULE module, const char* name) {
        HRESULT hr;
        if (std::strcmp(name, "DllInstall") == 0) {
            auto install = Export<PFN_DllInstall>(module, name);
            if (!install)
                return Missing(name);
            // Held in a local so the pointer stays valid during the call. Without a command line
            // DllInstall gets an empty string, not null.
            const std::u16string cmd = qx::from_utf8(o_.cmdline);
            hr = install(o_.unregister ? FALSE : TRUE, cmd.c_str());
        } else {
            auto server = Export<PFN_DllRegisterServer>(module, name);
            if (!server)
                return Missing(name);
            hr = server();
        }
        // FAILED is true only for negative codes, so S_FALSE counts as success.
        if (FAILED(hr)) {
            // A registry that could not be used is the likely cause: say why, not only the code.
            const std::string registry = qx::registry::file_problem();
            Say(stderr, "qxregsvr: %s in %s failed: 0x%08X%s%s\n", name, o_.module.c_str(),
                static_cast<unsigned>(hr), registry.empty() ? "" : ": ", registry.c_str());
            return kCallFailed;
        }
        Say(stdout, "%s in %s succeeded.\n", name, o_.module.c_str());
        return kOk;
    }

  private:
    int Missing(const char* name) {
        Say(stderr, "qxregsvr: %s was loaded, but it has no %s entry point\n", o_.module.c_str(),
            name);
        return kNoEntry;
    }
    const Options& o_;
};

} // namespace

int main(int argc, char** argv) {
    qxtool::ignore_file_size_signal();
    Options o;
    int rc = Parse(argc, argv, o);
    // Zero ends the run too: it is what Parse returns after printing the help.
    if (rc >= 0)
        return rc;
    g_silent = o.silent;
    // Chosen before the module is loaded, so the file is set by the time any of the module's code
    // runs.
    if (!o.registry.empty())
        qx::registry::use_file(o.registry);

    // S_FALSE, meaning COM was already initialized on this thread, passes the check below and
    // still needs its matching CoUninitialize.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(com)) {
        Say(stderr, "qxregsvr: the COM library did not start: 0x%08X\n",
            static_cast<unsigned>(com));
        return kComFailed;
    }
    const std::u16string path = qx::from_utf8(o.module);
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        // Read at once, since later calls may overwrite the thread's last error.
        const DWORD error = GetLastError();
        Say(stderr, "qxregsvr: %s did not load: 0x%08X (error %u)\n", o.module.c_str(),
            static_cast<unsigned>(HRESULT_FROM_WIN32(error)), static_cast<unsigned>(error));
        CoUninitialize();
        return kLoadFailed;
    }

    Run run(o);
    const char* server = o.unregister ? "DllUnregisterServer" : "DllRegisterServer";
    if (!o.install) {
        rc = run.Call(module, server);
    } else if (!o.unregister) {
        // With /n the registration step counts as done. Otherwise a failure here skips DllInstall
        // and its code becomes the exit code.
        rc = o.noRegister ? kOk : run.Call(module, server);
        if (rc == kOk)
            rc = run.Call(module, "DllInstall");
    } else {
        // Removal runs in the reverse order of installation: DllInstall(FALSE) first, then
        // DllUnregisterServer, which is skipped if the first fails or /n was given.
        rc = run.Call(module, "DllInstall");
        if (rc == kOk && !o.noRegister)
            rc = run.Call(module, server);
    }
    // The module is released while COM is still initialized, undoing the setup in reverse; no
    // pointer into the module is used after this.
    FreeLibrary(module);
    CoUninitialize();
    return rc;
}
