/*
 * Loads the module from the test program's own directory before each test, fetches the two exports
 * through which the fixture's helpers reach it, and frees it afterwards.
 */
#include "module_fixture.h"

namespace qxtest {

WString ModulePath() {
    WCHAR self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    WString path(self, n);
    // Keeps the trailing separator. Without one in the path, npos + 1 wraps to 0, everything is
    // erased and the bare module name is left.
    path.erase(path.find_last_of(QXW("\\/")) + 1);
    return path + ModuleName();
}

void LoadedModule::SetUp() {
    // A module left loaded by an earlier test would carry its class objects into this one.
    ASSERT_EQ(GetModuleHandleW(ModuleName()), nullptr);
    module_ = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module_, nullptr) << "LoadLibraryW failed with " << GetLastError();
    getClassObject_ = Export<DllGetClassObjectFn>(module_, "DllGetClassObject");
    canUnloadNow_ = Export<DllCanUnloadNowFn>(module_, "DllCanUnloadNow");
    ASSERT_NE(getClassObject_, nullptr);
    ASSERT_NE(canUnloadNow_, nullptr);
}

void LoadedModule::TearDown() {
    // GoogleTest runs TearDown even when SetUp stopped at a failed load.
    if (!module_)
        return;
    EXPECT_EQ(CanUnloadNow(), S_OK) << "something the test made still holds the module";
    EXPECT_TRUE(FreeLibrary(module_));
    module_ = nullptr;
    EXPECT_EQ(GetModuleHandleW(ModuleName()), nullptr) << "the module stayed loaded";
}

Ref<IClassFactory> LoadedModule::Factory(REFCLSID clsid) const {
    Ref<IClassFactory> factory;
    EXPECT_EQ(GetClassObject(clsid, QX_IIDOF(IClassFactory), factory.put_void()), S_OK);
    EXPECT_TRUE(factory);
    return factory;
}

} // namespace qxtest
