// Loading and unloading modules: reference counts, DllMain notifications and exports.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <utility>

#include "loader_internal.h"
#include "qxplat/checks.h"
#include "qxplat/kernel.h"
#include "qxplat/strings.h"
#include "qxplat/trace.h"

namespace qx::loader {
namespace {

struct Table {
    std::recursive_mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Module*> by_file;
    Module* exe = nullptr;
};

// Never destroyed: modules may still call in while the process shuts down.
Table& table() {
    static Table* t = new Table;
    return *t;
}

std::u16string last_component(const std::u16string& path) {
    auto slash = path.rfind(u'/');
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

bool identify(const std::string& path, dev_t& dev, ino_t& ino) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

struct link_map* map_of(void* dl) {
    struct link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0)
        return nullptr;
    return map;
}

Module* executable_record() {
    auto& t = table();
    if (!t.exe) {
        auto m = std::make_unique<Module>();
        m->dl = dlopen(nullptr, RTLD_NOW);
        m->map = m->dl ? map_of(m->dl) : nullptr;
        std::unique_ptr<char, decltype(&std::free)> real(realpath("/proc/self/exe", nullptr),
                                                         &std::free);
        m->path = real ? real.get() : "";
        m->wpath = from_utf8(m->path);
        m->file_name = last_component(m->wpath);
        identify(m->path, m->dev, m->ino);
        m->refs = 1;
        m->executable = true;
        m->resources = read_resources(m->path, m->map);
        t.exe = m.release();
    }
    return t.exe;
}

// An export of this module itself: dlsym also searches the module's dependencies, which
// GetProcAddress must not.
void* own_symbol(const Module& m, const char* name) {
    dlerror();
    void* sym = dlsym(m.dl, name);
    if (!sym)
        return nullptr;
    Dl_info info{};
    struct link_map* owner = nullptr;
    if (dladdr1(sym, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0)
        return nullptr;
    return owner == m.map ? sym : nullptr;
}

PFN_DllMain entry_point(const Module& m) {
    return reinterpret_cast<PFN_DllMain>(own_symbol(m, "DllMain"));
}

// What a failed dlopen means in the platform's terms.
DWORD dlopen_error(const char* message) {
    if (!message)
        return ERROR_MOD_NOT_FOUND;
    if (std::strstr(message, "undefined symbol"))
        return ERROR_PROC_NOT_FOUND;
    if (std::strstr(message, "No such file"))
        return ERROR_MOD_NOT_FOUND; // a dependency is missing
    return ERROR_BAD_EXE_FORMAT;
}

void unload(Module* m) {
    auto& t = table();
    t.by_file.erase({m->dev, m->ino});
    dlclose(m->dl);
    delete m;
}

} // namespace

std::recursive_mutex& lock() {
    return table().mutex;
}

Module* find(HMODULE h) {
    auto& t = table();
    if (!h)
        return executable_record();
    auto* wanted = reinterpret_cast<Module*>(h);
    if (wanted == t.exe)
        return wanted;
    for (auto& [key, m] : t.by_file)
        if (m == wanted)
            return m;
    return nullptr;
}

std::vector<Module*> loaded() {
    std::vector<Module*> all;
    for (auto& [key, m] : table().by_file)
        all.push_back(m);
    return all;
}

} // namespace qx::loader

using namespace qx::loader;

namespace {

HMODULE load_library(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string_view name(lpLibFileName);
    std::string path = resolve(name);
    std::u16string wpath = qx::from_utf8(path);
    if (auto f = qx::faults::check("LoadLibraryW", {name, wpath})) {
        SetLastError(f.code ? f.code : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    dev_t dev = 0;
    ino_t ino = 0;
    if (path.empty() || !identify(path, dev, ino)) {
        QX_TRACE(loader, "LoadLibraryW %s: not found on the search path",
                 qx::trace::Text(lpLibFileName).c_str());
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    std::lock_guard guard(lock());
    auto& t = table();
    if (auto it = t.by_file.find({dev, ino}); it != t.by_file.end()) {
        ++it->second->refs;
        return handle_of(it->second);
    }
    Module* exe = executable_record();
    if (exe->dev == dev && exe->ino == ino)
        return handle_of(exe);

    dlerror();
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* why = dlerror();
        QX_TRACE(loader, "LoadLibraryW %s: %s", path.c_str(), why ? why : "dlopen failed");
        SetLastError(dlopen_error(why));
        return nullptr;
    }
    Module* m = nullptr;
    try {
        auto made = std::make_unique<Module>();
        made->dl = dl;
        made->map = map_of(dl);
        made->path = path;
        made->wpath = std::move(wpath);
        made->file_name = last_component(made->wpath);
        made->dev = dev;
        made->ino = ino;
        made->refs = 1;
        made->resources = read_resources(made->path, made->map);
        // In the table before DllMain runs, so that it can use its own handle (module path,
        // resources) and load other modules.
        t.by_file[{dev, ino}] = made.get();
        m = made.release();
    } catch (...) {
        // Not recorded: the library goes again with the record that could not be made.
        dlclose(dl);
        throw;
    }

    if (PFN_DllMain main = entry_point(*m)) {
        if (!main(handle_of(m), DLL_PROCESS_ATTACH, nullptr)) {
            // As documented for a refused attach: the module is told to detach, then unloaded.
            main(handle_of(m), DLL_PROCESS_DETACH, nullptr);
            unload(m);
            QX_TRACE(loader, "LoadLibraryW %s: DllMain refused to attach", path.c_str());
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
    }
    return handle_of(m);
}

} // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    qx::rt::note("LoadLibraryW");
    // Nothing thrown inside reaches the caller, which may be C or a module built apart.
    try {
        return load_library(lpLibFileName);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        SetLastError(ERROR_INTERNAL_ERROR);
    }
    return nullptr;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    qx::rt::note("FreeLibrary");
    std::lock_guard guard(lock());
    Module* m = hLibModule ? find(hLibModule) : nullptr;
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (m->executable)
        return TRUE;
    if (--m->refs > 0)
        return TRUE;
    if (PFN_DllMain main = entry_point(*m))
        main(hLibModule, DLL_PROCESS_DETACH, nullptr);
    unload(m);
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    qx::rt::note("GetProcAddress");
    std::lock_guard guard(lock());
    Module* m = find(hModule);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Exports by ordinal do not exist here.
    if (reinterpret_cast<ULONG_PTR>(lpProcName) >> 16 == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::u16string wname = qx::from_utf8(lpProcName);
    if (auto f = qx::faults::check("GetProcAddress", {wname, m->wpath})) {
        SetLastError(f.code ? f.code : ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void* sym = m->dl ? own_symbol(*m, lpProcName) : nullptr;
    if (!sym) {
        QX_TRACE(loader, "GetProcAddress %s in %s: no such export", lpProcName, m->path.c_str());
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(sym);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    qx::rt::note("GetModuleHandleW");
    std::lock_guard guard(lock());
    Module* exe = executable_record();
    if (!lpModuleName)
        return handle_of(exe);
    const std::u16string n = normalized_name(lpModuleName);
    auto& t = table();
    if (n.find(u'/') != std::u16string::npos) {
        std::string path = resolve(n);
        dev_t dev = 0;
        ino_t ino = 0;
        if (!path.empty() && identify(path, dev, ino)) {
            if (auto it = t.by_file.find({dev, ino}); it != t.by_file.end())
                return handle_of(it->second);
            if (exe->dev == dev && exe->ino == ino)
                return handle_of(exe);
        }
    } else {
        for (auto& [key, m] : t.by_file)
            if (qx::equal_nocase(m->file_name, n))
                return handle_of(m);
        if (qx::equal_nocase(exe->file_name, n))
            return handle_of(exe);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

// Thread notifications are never sent, so there is nothing to turn off.
BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule) {
    return TRUE;
}

} // extern "C"
