// RegisterTypeLib and UnRegisterTypeLib: the library's entries under HKEY_CLASSES_ROOT\TypeLib
// and the Interface entries of its automation interfaces.
//
//   TypeLib\{LIBID}\<major>.<minor>          default: help string, else the library's name
//   TypeLib\{LIBID}\<major>.<minor>\FLAGS    default: library flags in hex
//   TypeLib\{LIBID}\<major>.<minor>\HELPDIR  default: the help directory
//   TypeLib\{LIBID}\<major>.<minor>\<lcid>\win32  default: the library's path
//   Interface\{IID}  default: name; ProxyStubClsid(32), TypeLib (with "Version")
// Versions and the locale are written in hexadecimal.
#include <cstdio>
#include <string>
#include <vector>

#include "qxplat/com_ptr.h"
#include "qxplat/oleauto.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "typelib_keys.h"
#include "../base/boundary.h"

using namespace qx::oleaut;

namespace {

// Writes and removes registry keys so that a type library can be found by its GUID, version,
// locale and platform, and so that its automation interfaces name a proxy. Registration takes the
// attributes and texts from an open ITypeLib, writes the library's keys first and then walks the
// interfaces. Removal reads the stored path, loads that file to list the interfaces, deletes their
// keys and then prunes the library's keys from the platform upward. Both directions share
// for_each_automation_interface, so the filter there decides which Interface keys are written and
// which are considered for deletion.
const GUID kAutomationProxy = qx::make_guid("00020424-0000-0000-C000-000000000046");

// Writes the default (or named) string value of a key below HKCR, creating the key.
LSTATUS set_text(const std::u16string& key, const char16_t* name, const std::u16string& text) {
    HKEY h = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr,
                                 REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &h, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The byte count covers the terminating zero: "abc" gives (3 + 1) * 2 = 8 bytes.
    rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    RegCloseKey(h);
    return rc;
}

// A key that cannot be opened counts as having no subkeys. Callers follow a zero with
// RegDeleteKeyW, which refuses a key that still has subkeys, so a wrong zero takes no children
// with it.
DWORD subkey_count(const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return 0;
    DWORD n = 0;
    RegQueryInfoKeyW(h, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr, nullptr);
    RegCloseKey(h);
    return n;
}

std::vector<std::u16string> subkeys(const std::u16string& key) {
    std::vector<std::u16string> out;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // n goes in as the buffer size and comes back as the name's length without the zero, so it
        // is set again for each call.
        DWORD n = 256;
        if (RegEnumKeyExW(h, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        out.emplace_back(name, n);
    }
    RegCloseKey(h);
    return out;
}

// The interfaces whose Interface keys the library's registration writes: dispatch interfaces and
// interfaces marked dual or automation-compatible.
// A BSTR handed out to us, freed when it goes (also when what uses it throws).
struct OwnedBstr {
    BSTR text = nullptr;
    OwnedBstr() = default;
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    ~OwnedBstr() { SysFreeString(text); }
};

template <class F> void for_each_automation_interface(ITypeLib* lib, F f) {
    const UINT n = lib->GetTypeInfoCount();
    for (UINT i = 0; i < n; ++i) {
        qx::com_ptr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfo(i, info.put())))
            continue;
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr)))
            continue;
        // Given back whatever f does.
        struct Release {
            ITypeInfo* info;
            TYPEATTR* attr;
            ~Release() { info->ReleaseTypeAttr(attr); }
        } release{info.get(), attr};
        const bool automation = attr->typekind == TKIND_DISPATCH ||
                                (attr->typekind == TKIND_INTERFACE &&
                                 (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)));
        if (automation)
            f(info.get(), attr);
    }
}

} // namespace

extern "C" {

HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    return qx::boundary::hresult([&]() -> HRESULT {
        if (!ptlib || !szFullPath)
            return E_INVALIDARG;
        TLIBATTR* attr = nullptr;
        HRESULT hr = ptlib->GetLibAttr(&attr);
        if (FAILED(hr))
            return hr;
        const TLIBATTR lib = *attr;
        ptlib->ReleaseTLibAttr(attr);
        OwnedBstr name, doc;
        hr = ptlib->GetDocumentation(-1, &name.text, &doc.text, nullptr, nullptr);
        if (FAILED(hr))
            return hr;
        const std::u16string title =
            (doc.text && *doc.text) ? doc.text : (name.text ? name.text : u"");

        const std::u16string libid = guid_text(lib.guid);
        const std::u16string version =
            u"TypeLib\\" + libid + u"\\" + hex(lib.wMajorVerNum) + u"." + hex(lib.wMinorVerNum);
        LSTATUS rc = set_text(version, nullptr, title);
        if (rc == ERROR_SUCCESS)
            rc = set_text(version + u"\\FLAGS", nullptr,
                          hex(lib.wLibFlags & ~static_cast<unsigned>(LIBFLAG_FHASDISKIMAGE)));
        if (rc == ERROR_SUCCESS)
            rc = set_text(version + u"\\HELPDIR", nullptr, szHelpDir ? szHelpDir : u"");
        if (rc == ERROR_SUCCESS)
            rc = set_text(version + u"\\" + hex(lib.lcid) + u"\\" + platform_key(lib.syskind),
                          nullptr, szFullPath);
        if (rc != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;

        const std::u16string proxy = guid_text(kAutomationProxy);
        const std::u16string lib_version = hex(lib.wMajorVerNum) + u"." + hex(lib.wMinorVerNum);
        for_each_automation_interface(ptlib, [&](ITypeInfo* info, TYPEATTR* a) {
            OwnedBstr iname;
            info->GetDocumentation(MEMBERID_NIL, &iname.text, nullptr, nullptr, nullptr);
            const std::u16string key = u"Interface\\" + guid_text(a->guid);
            LSTATUS r = set_text(key, nullptr, iname.text ? iname.text : u"");
            if (r == ERROR_SUCCESS)
                r = set_text(key + u"\\ProxyStubClsid", nullptr, proxy);
            if (r == ERROR_SUCCESS)
                r = set_text(key + u"\\ProxyStubClsid32", nullptr, proxy);
            if (r == ERROR_SUCCESS)
                r = set_text(key + u"\\TypeLib", nullptr, libid);
            if (r == ERROR_SUCCESS)
                r = set_text(key + u"\\TypeLib", u"Version", lib_version);
            if (r != ERROR_SUCCESS && rc == ERROR_SUCCESS)
                rc = r;
        });
        return rc == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
    });
}

HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                 SYSKIND syskind) {
    return qx::boundary::hresult([&]() -> HRESULT {
        const std::u16string libid = guid_text(libID);
        const std::u16string lib_key = u"TypeLib\\" + libid;
        const std::u16string version = lib_key + u"\\" + hex(wVerMajor) + u"." + hex(wVerMinor);
        const std::u16string locale = version + u"\\" + hex(lcid);
        const std::u16string platform = locale + u"\\" + platform_key(syskind);

        WCHAR path[1024];
        DWORD bytes = sizeof path;
        if (RegGetValueW(HKEY_CLASSES_ROOT, platform.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                         &bytes) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;

        // The Interface entries that point at this library, as the library itself lists them.
        ITypeLib* lib = nullptr;
        if (SUCCEEDED(LoadTypeLibEx(path, REGKIND_NONE, &lib))) {
            for_each_automation_interface(lib, [&](ITypeInfo*, TYPEATTR* a) {
                const std::u16string key = u"Interface\\" + guid_text(a->guid);
                WCHAR owner[64];
                DWORD n = sizeof owner;
                if (RegGetValueW(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str(), nullptr,
                                 RRF_RT_REG_SZ, nullptr, owner, &n) == ERROR_SUCCESS &&
                    qx::equal_nocase(owner, libid))
                    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
            });
            lib->Release();
        }

        if (RegDeleteKeyW(HKEY_CLASSES_ROOT, platform.c_str()) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        if (subkey_count(locale) == 0)
            RegDeleteKeyW(HKEY_CLASSES_ROOT, locale.c_str());
        // The version goes when no locale of it is left; the library key when no version is left.
        bool locales_left = false;
        for (const auto& k : subkeys(version)) {
            if (!qx::equal_nocase(k, u"FLAGS") && !qx::equal_nocase(k, u"HELPDIR"))
                locales_left = true;
        }
        if (!locales_left) {
            RegDeleteTreeW(HKEY_CLASSES_ROOT, version.c_str());
            if (subkey_count(lib_key) == 0)
                RegDeleteKeyW(HKEY_CLASSES_ROOT, lib_key.c_str());
        }
        return S_OK;
    });
}
}
