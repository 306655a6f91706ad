// Dumps the module's type library as the platform registered it (LoadRegTypeLib, ITypeInfo), in
// the text the Linux reader's test compares with: the two readers must agree line by line.
#include <cstdio>

#include "qxapo/platform.h"
#include "tests/oleaut/typelib_dump.h"

int main() {
    const GUID libid = qx::make_guid("EB803F9A-AE05-470F-A8CE-80D7624B994F");
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ITypeLib* lib = nullptr;
    const HRESULT hr = LoadRegTypeLib(libid, 1, 0, 0x0409, &lib);
    if (FAILED(hr)) {
        std::fprintf(stderr, "LoadRegTypeLib: 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    std::fputs(qxtest::DumpTypeLib(lib).c_str(), stdout);
    lib->Release();
    CoUninitialize();
    return 0;
}
