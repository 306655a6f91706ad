// LoadTypeLib and its relatives: a type library from a compiled type-library file, from a module's
// TYPELIB resource, or as the registry names it.
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../kernel/loader_internal.h"
#include "qxplat/checks.h"
#include "qxplat/loader.h"
#include "qxplat/oleauto.h"
#include "qxplat/registry.h"
#include "qxplat/resource.h"
#include "qxplat/strings.h"
#include "typelib_keys.h"
#include "typelib_objects.h"
#include "../base/boundary.h"

namespace qx::oleaut {
namespace {

// Larger files are no type library this platform will read.
constexpr std::uint64_t kMaxFile = 64u << 20;

bool has_path(std::u16string_view s) {
    return s.find_first_of(u"\\/:") != std::u16string_view::npos;
}

bool read_file(const std::string& path, std::vector<BYTE>& out) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return false;
    const std::streamoff size = f.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxFile)
        return false;
    out.resize(static_cast<std::size_t>(size));
    f.seekg(0);
    return static_cast<bool>(f.read(reinterpret_cast<char*>(out.data()), size));
}

bool all_digits(std::u16string_view s) {
    if (s.empty() || s.size() > 5)
        return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

HRESULT from_bytes(const BYTE* bytes, std::size_t size, ITypeLib** out) {
    auto data = std::make_shared<LibraryData>();
    HRESULT hr = parse_type_lib(bytes, size, *data);
    if (FAILED(hr))
        return hr;
    // What is read from a file or a module has a persisted form on disk.
    data->attr.wLibFlags |= LIBFLAG_FHASDISKIMAGE;
    return create_type_lib(std::move(data), out);
}

// The TYPELIB resource of a module file: number `index`, or the first one when index is 0.
HRESULT from_module(const std::u16string& path, WORD index, ITypeLib** out) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return TYPE_E_CANTLOADLIBRARY;
    HRSRC res = nullptr;
    if (index) {
        res = FindResourceW(module, MAKEINTRESOURCEW(index), QXW("TYPELIB"));
    } else {
        std::u16string first;
        WORD first_id = 0;
        {
            std::lock_guard guard(qx::loader::lock());
            if (auto* m = qx::loader::find(module)) {
                for (const auto& e : m->resources.entries) {
                    if (!e.type.is_int && equal_nocase(e.type.name, u"TYPELIB")) {
                        first_id = e.name.is_int ? e.name.id : 0;
                        first = e.name.is_int ? std::u16string() : e.name.name;
                        break;
                    }
                }
            }
        }
        if (first_id)
            res = FindResourceW(module, MAKEINTRESOURCEW(first_id), QXW("TYPELIB"));
        else if (!first.empty())
            res = FindResourceW(module, first.c_str(), QXW("TYPELIB"));
    }
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (res) {
        HGLOBAL data = LoadResource(module, res);
        const void* bytes = data ? LockResource(data) : nullptr;
        if (bytes)
            hr = from_bytes(static_cast<const BYTE*>(bytes), SizeofResource(module, res), out);
    }
    FreeLibrary(module);
    return hr;
}

// A path as LoadTypeLib reads it, found as a file: the file's canonical path, or empty.
std::string locate(std::u16string_view name) {
    return qx::loader::resolve(name);
}

HRESULT load(std::u16string_view file, ITypeLib** out, std::u16string& loaded_path) {
    std::u16string name(file);
    WORD index = 0;
    std::string path = locate(name);
    if (path.empty()) {
        // "file\N": resource N of the module file.
        const std::size_t cut = name.find_last_of(u"\\/");
        if (cut != std::u16string::npos && all_digits(std::u16string_view(name).substr(cut + 1))) {
            unsigned long n = std::stoul(to_utf8(name.substr(cut + 1)));
            if (n == 0 || n > 0xFFFF)
                return TYPE_E_CANTLOADLIBRARY;
            index = static_cast<WORD>(n);
            name.resize(cut);
            path = locate(name);
        }
    }
    if (path.empty())
        return TYPE_E_CANTLOADLIBRARY;
    loaded_path = from_utf8(path);

    std::vector<BYTE> bytes;
    if (!read_file(path, bytes))
        return TYPE_E_CANTLOADLIBRARY;
    static constexpr BYTE kElf[] = {0x7F, 'E', 'L', 'F'};
    if (bytes.size() >= 4 && std::equal(kElf, kElf + 4, bytes.begin()))
        return from_module(loaded_path, index, out);
    if (index)
        return TYPE_E_CANTLOADLIBRARY;
    return from_bytes(bytes.data(), bytes.size(), out);
}

} // namespace
} // namespace qx::oleaut

using namespace qx::oleaut;

extern "C" {

HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    return qx::boundary::hresult([&]() -> HRESULT {
        qx::rt::note("LoadTypeLibEx");
        if (!pptlib)
            return E_INVALIDARG;
        *pptlib = nullptr;
        if (!szFile || !*szFile)
            return E_INVALIDARG;
        if (auto f = qx::faults::check("LoadTypeLib", {szFile}))
            return f.code ? static_cast<HRESULT>(f.code) : TYPE_E_CANTLOADLIBRARY;
        std::u16string loaded;
        HRESULT hr = load(szFile, pptlib, loaded);
        if (FAILED(hr))
            return hr;
        // Without a path the library is registered too, for the callers of old.
        if (regkind == REGKIND_REGISTER || (regkind == REGKIND_DEFAULT && !has_path(szFile)))
            RegisterTypeLib(*pptlib, loaded.c_str(), nullptr);
        return S_OK;
    });
}

HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    return qx::boundary::hresult(
        [&]() -> HRESULT { return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib); });
}

HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                                     BSTR* lpbstrPathName) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!lpbstrPathName)
            return E_INVALIDARG;
        *lpbstrPathName = nullptr;
        const std::u16string version =
            u"TypeLib\\" + guid_text(guid) + u"\\" + hex(wMaj) + u"." + hex(wMin);
        // The library's own locale, else the language alone, else the neutral locale.
        const LCID tries[] = {lcid, static_cast<LCID>(PRIMARYLANGID(LANGIDFROMLCID(lcid))), 0};
        for (LCID l : tries) {
            const std::u16string key = version + u"\\" + hex(l) + u"\\" + platform_key(SYS_WIN32);
            WCHAR path[1024];
            DWORD bytes = sizeof path;
            if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                             &bytes) == ERROR_SUCCESS) {
                *lpbstrPathName = SysAllocString(path);
                return *lpbstrPathName ? S_OK : E_OUTOFMEMORY;
            }
        }
        return TYPE_E_LIBNOTREGISTERED;
    });
}

HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                              ITypeLib** pptlib) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!pptlib)
            return E_INVALIDARG;
        *pptlib = nullptr;
        BSTR path = nullptr;
        HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
        if (FAILED(hr))
            return hr;
        hr = LoadTypeLibEx(path, REGKIND_NONE, pptlib);
        SysFreeString(path);
        return hr;
    });
}
}
