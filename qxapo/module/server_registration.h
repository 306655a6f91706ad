// Server registration: what DllRegisterServer and DllUnregisterServer do. A complete registration
// is the two APO entries, the AppID entries, the two class entries and the type library.
#pragma once

#include <string>

#include "qxapo/module/script_registrar.h"
#include "qxapo/platform.h"

namespace qxapo::module {

inline constexpr UINT kAppIdScript = 101;
inline constexpr const WCHAR* kAppId = QXW("{0A21D954-674A-4C09-806E-DB4FBE8F199C}");

HRESULT RegisterServer();
HRESULT UnregisterServer();

// The module's full path as the platform reports it for the module's own instance: 0x8007007A
// when it does not fit in MAX_PATH characters, the thread's last error when there is none.
HRESULT ModulePath(WideString& path);

// The module's type library: its TYPELIB resource, else the ".tlb" file beside the module.
// loadedPath is the path that was loaded.
HRESULT LoadModuleTypeLib(ITypeLib** lib, WideString& loadedPath);

} // namespace qxapo::module
