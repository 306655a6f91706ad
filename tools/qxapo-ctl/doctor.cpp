#include "doctor.h"

#include "qxapo/com/contract.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"

namespace qxtool {

namespace {

constexpr const WCHAR* kTypeLib = CTL_W("TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}");

std::optional<WText> read_string(HKEY root, const WText& path, const WCHAR* name) {
    qx::reg_key k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | registry_view_flag(), k.put()) !=
        ERROR_SUCCESS)
        return std::nullopt;
    WCHAR buf[1024] = {};
    DWORD size = sizeof buf - sizeof(WCHAR), type = 0;
    LSTATUS e =
        RegQueryValueExW(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    if (e != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    return WText(buf);
}

std::vector<WText> subkeys(HKEY root, const WText& path) {
    std::vector<WText> names;
    qx::reg_key k;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | registry_view_flag(), k.put()) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD cch = 256;
        if (RegEnumKeyExW(k.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, cch);
    }
    return names;
}

bool file_exists(const WText& path) {
    return file_readable(path);
}

Check class_check(const char* label, REFCLSID clsid) {
    Check c{std::string(label) + " class", false, "", mend_install()};
    WText key = CTL_W("CLSID\\") + from_utf8(guid_text(clsid)) + CTL_W("\\InprocServer32");
    auto path = read_string(HKEY_CLASSES_ROOT, key, nullptr);
    if (!path) {
        c.detail = "not registered (HKCR\\" + to_utf8(key) + " has no path)";
        return c;
    }
    if (!file_exists(*path)) {
        c.detail = "registered as " + to_utf8(*path) + ", which is missing";
        return c;
    }
    HMODULE m = LoadLibraryW(path->c_str());
    if (!m) {
        c.detail = to_utf8(*path) + " does not load";
        return c;
    }
    bool exports = GetProcAddress(m, "DllGetClassObject") != nullptr;
    FreeLibrary(m);
    if (!exports) {
        c.detail = to_utf8(*path) + " is no COM server (no DllGetClassObject)";
        return c;
    }
    auto model = read_string(HKEY_CLASSES_ROOT, key, CTL_W("ThreadingModel"));
    if (!model || !equal_nocase(*model, CTL_W("Both"))) {
        c.detail =
            "threading model " + (model ? to_utf8(*model) : std::string("missing")) + ", not Both";
        return c;
    }
    c.ok = true;
    c.detail = to_utf8(*path);
    c.mend.clear();
    return c;
}

Check apo_check(const char* label, REFCLSID clsid) {
    Check c{std::string(label) + " APO entry", false, "", mend_install()};
    WText key = CTL_W("AudioEngine\\AudioProcessingObjects\\") + from_utf8(guid_text(clsid));
    auto name = read_string(HKEY_CLASSES_ROOT, key, CTL_W("FriendlyName"));
    if (!name) {
        c.detail = "missing (HKCR\\" + to_utf8(key) + ")";
        return c;
    }
    c.ok = true;
    c.detail = to_utf8(*name);
    c.mend.clear();
    return c;
}

Check typelib_check() {
    Check c{"type library", false, "", mend_install()};
    for (const auto& version : subkeys(HKEY_CLASSES_ROOT, kTypeLib))
        for (const auto& lcid :
             subkeys(HKEY_CLASSES_ROOT, WText(kTypeLib) + CTL_W("\\") + version)) {
            auto path = read_string(HKEY_CLASSES_ROOT,
                                    WText(kTypeLib) + CTL_W("\\") + version + CTL_W("\\") + lcid +
                                        CTL_W("\\") + WText(typelib_platform_key()),
                                    nullptr);
            if (path && file_exists(*path)) {
                c.ok = true;
                c.detail = "version " + to_utf8(version) + ", " + to_utf8(*path);
                c.mend.clear();
                return c;
            }
            if (path)
                c.detail = "registered as " + to_utf8(*path) + ", which is missing";
        }
    if (c.detail.empty())
        c.detail = "not registered (HKCR\\" + to_utf8(kTypeLib) + ")";
    return c;
}

Check library_check(const WCHAR* name, const char* export_name, const char* mend) {
    Check c{to_utf8(name), false, "", mend};
    // Where the audio service would find it, not where this process would.
    std::string why_not;
    const std::optional<WText> where = service_library(name, &why_not);
    if (!where) {
        c.detail = why_not;
        return c;
    }
    HMODULE m = LoadLibraryW(where->c_str());
    if (!m) {
        c.detail = library_missing_text(*where);
        return c;
    }
    bool has = !export_name || GetProcAddress(m, export_name) != nullptr;
    FreeLibrary(m);
    if (!has) {
        c.detail = std::string("loads, but has no ") + export_name;
        return c;
    }
    c.ok = true;
    c.detail = *where == name ? std::string("loads") : "loads from " + to_utf8(*where);
    c.mend.clear();
    return c;
}

} // namespace

std::vector<Check> run_doctor() {
    // A registry that can't be read would pass for an installation with nothing in it.
    check_registry();
    std::vector<Check> checks;
    if (const auto view = registry_view_text())
        checks.push_back({"registry view", true, *view, ""});
    checks.push_back(class_check("GFX", CLSID_QXAPOGFX));
    checks.push_back(class_check("LFX", CLSID_QXAPOLFX));
    checks.push_back(apo_check("GFX", CLSID_QXAPOGFX));
    checks.push_back(apo_check("LFX", CLSID_QXAPOLFX));
    checks.push_back(typelib_check());
    checks.push_back(library_check(CTL_W("RIRUV.DLL"), "CreateQXProc", mend_install()));
    checks.push_back(library_check(CTL_W("ROVAD.DLL"), nullptr, mend_install()));
    auto endpoints = list_endpoints();
    if (endpoints.empty())
        checks.push_back({"endpoints", false, "none", mend_install()});
    else
        try {
            Endpoint d = default_endpoint_of(endpoints);
            bool chosen = default_endpoint(endpoints).has_value();
            checks.push_back({"default endpoint", true,
                              to_utf8(d.name) + (chosen ? "" : " (the only active one)"), ""});
        } catch (const Error& x) {
            checks.push_back({"default endpoint", false, x.reason(), default_endpoint_hint()});
        }
    for (const auto& e : endpoints) {
        if (private_copy_owner(e))
            continue; // a render's, for its length only
        std::string name = to_utf8(e.name);
        std::string quoted = name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
        Check fx{"endpoint " + name + ": effects", true, "GFX and LFX attached", ""};
        if (e.gfx != CLSID_QXAPOGFX || e.lfx != CLSID_QXAPOLFX) {
            fx.ok = false;
            fx.detail = std::string(e.gfx == CLSID_QXAPOGFX ? "" : "GFX ") +
                        (e.lfx == CLSID_QXAPOLFX ? "" : "LFX ") + "not the module's";
            fx.mend = mend_attach(quoted);
        }
        checks.push_back(fx);
        Check on{"endpoint " + name + ": effects on", true, "Disable_SysFx clear", ""};
        try {
            if (read_property_dword(e.guid, PKEY_AudioEndpoint_Disable_SysFx).value_or(0)) {
                on.ok = false;
                on.detail = "turned off (Disable_SysFx set, perhaps after repeated failures)";
                on.mend = mend_effects_on(quoted);
            }
        } catch (const Error& x) {
            on.ok = false;
            on.detail = x.what();
        }
        checks.push_back(on);
        auto n = store::device_number(endpoint_id_text(e.guid));
        Check dev{"endpoint " + name + ": device number", n.has_value(),
                  n ? std::to_string(*n) : "none: the effects read no parameters",
                  n ? ""
                    : "qxapo-ctl device map " + quoted + " " +
                          std::to_string(store::free_device_number())};
        checks.push_back(dev);
    }
    return checks;
}

} // namespace qxtool
