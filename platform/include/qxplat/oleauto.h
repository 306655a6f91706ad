// OLE Automation's functions: strings, variants, and loading and registering type libraries.
#pragma once

#include "qxplat/oaidl.h"

#define TYPE_E_IOERROR QX_HR(0x80028CA2)
#define TYPE_E_INVDATAREAD QX_HR(0x80028018)
#define TYPE_E_UNSUPFORMAT QX_HR(0x80028019)
#define TYPE_E_UNKNOWNLCID QX_HR(0x8002802E)
#define TYPE_E_BADMODULEKIND QX_HR(0x800288BD)
#define DISP_E_MEMBERNOTFOUND QX_HR(0x80020003)
#define DISP_E_UNKNOWNNAME QX_HR(0x80020006)

enum REGKIND { REGKIND_DEFAULT = 0, REGKIND_REGISTER = 1, REGKIND_NONE = 2 };

extern "C" {
// Strings of OLE Automation: a length prefix before the text; null is the empty string.
BSTR WINAPI SysAllocString(const OLECHAR* psz);
BSTR WINAPI SysAllocStringLen(const OLECHAR* strIn, UINT ui);
void WINAPI SysFreeString(BSTR bstrString);
UINT WINAPI SysStringLen(BSTR pbstr);

void WINAPI VariantInit(VARIANTARG* pvarg);
HRESULT WINAPI VariantClear(VARIANTARG* pvarg);

// A type library from a compiled type-library file, or from a module's TYPELIB resource (the
// first one, or resource N when the path ends in "\N"). A bare file name is searched for as
// modules are and the library is then also registered; with a path nothing is registered.
HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib);
HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib);
// The library registered under its LIBID, version and locale.
HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                              ITypeLib** pptlib);
HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                                     BSTR* lpbstrPathName);
HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir);
HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                 SYSKIND syskind);
}
