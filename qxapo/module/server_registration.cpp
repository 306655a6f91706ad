#include "qxapo/module/server_registration.h"

#include "qxapo/com/guarded.h"
#include "qxapo/framework/registration_properties.h"
#include "qxapo/module/apo_entry.h"
#include "qxapo/module/module_state.h"
#include "qxapo/module/script_registrar.h"

namespace qxapo::module {
namespace {

// The replacement table every script is applied with.
HRESULT Replacements(ReplacementTable& table) {
    WideString path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr))
        return hr;
    // Quoted in the scripts: a single quote of the path is doubled there.
    WideString quoted;
    for (WCHAR c : path) {
        quoted.push_back(c);
        if (c == QXW('\''))
            quoted.push_back(QXW('\''));
    }
    table = {{QXW("APPID"), kAppId}, {QXW("Module"), quoted}, {QXW("Module_Raw"), quoted}};
    return S_OK;
}

HRESULT ApplyModuleScript(UINT id, ScriptMode mode) {
    ReplacementTable table;
    HRESULT hr = Replacements(table);
    if (FAILED(hr))
        return hr;
    return ApplyScriptResource(Instance(), id, table, mode);
}

// The path with its file name's extension replaced by ".tlb", or ".tlb" appended.
WideString TlbBeside(const WideString& path) {
    const std::size_t sep = path.find_last_of(QXW("\\/"));
    const std::size_t dot = path.find_last_of(QXW('.'));
    const bool hasExtension = dot != WideString::npos && (sep == WideString::npos || dot > sep);
    return (hasExtension ? path.substr(0, dot) : path) + QXW(".tlb");
}

HRESULT RegisterTypeLibrary() {
    qx::com_ptr<ITypeLib> lib;
    WideString loaded;
    HRESULT hr = LoadModuleTypeLib(lib.put(), loaded);
    if (FAILED(hr))
        return hr;
    const std::size_t cut = loaded.find_last_of(QXW("\\/:"));
    const WideString helpDir = cut == WideString::npos ? WideString() : loaded.substr(0, cut + 1);
    hr = RegisterTypeLib(lib.get(), const_cast<WCHAR*>(loaded.c_str()),
                         const_cast<WCHAR*>(helpDir.c_str()));
    if (FAILED(hr))
        QX_TRACE(com, "RegisterTypeLib %s: 0x%08X", qx::trace::Text(loaded.c_str()).c_str(),
                 static_cast<unsigned>(hr));
    return hr;
}

HRESULT UnregisterTypeLibrary() {
    qx::com_ptr<ITypeLib> lib;
    WideString loaded;
    HRESULT hr = LoadModuleTypeLib(lib.put(), loaded);
    if (FAILED(hr))
        return hr;
    TLIBATTR* attr = nullptr;
    hr = lib->GetLibAttr(&attr);
    if (SUCCEEDED(hr)) {
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                               attr->syskind);
        lib->ReleaseTLibAttr(attr);
    }
    if (FAILED(hr))
        QX_TRACE(com, "UnRegisterTypeLib: 0x%08X", static_cast<unsigned>(hr));
    return hr;
}

const APO_REG_PROPERTIES* ApoRecord(std::size_t i) {
    return i == 0 ? GfxRegistrationProperties() : LfxRegistrationProperties();
}

} // namespace

HRESULT ModulePath(WideString& path) {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetModuleFileNameW(Instance(), buffer, MAX_PATH);
    if (n == 0) {
        const DWORD error = GetLastError();
        QX_TRACE(com, "GetModuleFileNameW failed (error %lu)", static_cast<unsigned long>(error));
        // A failure that sets no error still fails.
        return error ? HRESULT_FROM_WIN32(error) : E_FAIL;
    }
    if (n >= MAX_PATH) {
        QX_TRACE(com, "module path longer than %u characters", MAX_PATH - 1);
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    path.assign(buffer, n);
    return S_OK;
}

HRESULT LoadModuleTypeLib(ITypeLib** lib, WideString& loadedPath) {
    *lib = nullptr;
    WideString path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr))
        return hr;
    hr = LoadTypeLib(path.c_str(), lib);
    if (SUCCEEDED(hr)) {
        loadedPath = path;
        return hr;
    }
    QX_TRACE(com, "no type library in %s (0x%08X); trying the .tlb beside it",
             qx::trace::Text(path.c_str()).c_str(), static_cast<unsigned>(hr));
    const WideString tlb = TlbBeside(path);
    hr = LoadTypeLib(tlb.c_str(), lib);
    if (FAILED(hr)) {
        QX_TRACE(com, "LoadTypeLib %s: 0x%08X", qx::trace::Text(tlb.c_str()).c_str(),
                 static_cast<unsigned>(hr));
        return hr;
    }
    loadedPath = tlb;
    return hr;
}

HRESULT RegisterServer() {
    // 1. The APO entries; a failure takes back the ones before it and stops here.
    for (std::size_t i = 0; i < kClassCount; ++i) {
        HRESULT hr = com::Guarded([&] { return RegisterApoEntry(ApoRecord(i)); });
        if (FAILED(hr)) {
            for (std::size_t j = 0; j < i; ++j)
                UnregisterApoEntry(ApoRecord(j)->clsid);
            return hr;
        }
    }

    // 2.-6. The scripts and the type library under the system default locale.
    const LCID locale = GetThreadLocale();
    SetThreadLocale(LOCALE_SYSTEM_DEFAULT);
    // Each step guarded on its own, so that a failed allocation takes the same way back as any
    // other failure and the locale is put back.
    HRESULT hr =
        com::Guarded([&] { return ApplyModuleScript(kAppIdScript, ScriptMode::Register); });
    for (std::size_t i = 0; SUCCEEDED(hr) && i < kClassCount; ++i)
        hr = com::Guarded(
            [&] { return ApplyModuleScript(ClassAt(i).scriptId, ScriptMode::Register); });
    if (SUCCEEDED(hr))
        hr = com::Guarded([&] { return RegisterTypeLibrary(); });
    SetThreadLocale(locale);

    // 7. Entries of the scripts that succeeded stay; the APO entries go.
    if (FAILED(hr)) {
        for (std::size_t i = 0; i < kClassCount; ++i)
            UnregisterApoEntry(ApoRecord(i)->clsid);
    }
    return hr;
}

HRESULT UnregisterServer() {
    for (std::size_t i = 0; i < kClassCount; ++i) {
        HRESULT hr = ApplyModuleScript(ClassAt(i).scriptId, ScriptMode::Unregister);
        if (FAILED(hr))
            return hr;
    }
    HRESULT hr = UnregisterTypeLibrary();
    if (FAILED(hr))
        return hr;
    // Both entries are removed whatever the first gives; the second's result is the answer.
    UnregisterApoEntry(ApoRecord(0)->clsid);
    return UnregisterApoEntry(ApoRecord(1)->clsid);
}

} // namespace qxapo::module
