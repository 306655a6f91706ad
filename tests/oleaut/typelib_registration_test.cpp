// RegisterTypeLib and UnRegisterTypeLib: the entries under HKCR\TypeLib, and what stays.
#include <gtest/gtest.h>

#include "qxplat/oleauto.h"
#include "qxplat/checks.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "../registration/registry_snapshot.h"

namespace qxtest {
namespace {

// Registers and unregisters a library loaded from QX_TYPELIB_PATH and compares text snapshots of
// HKEY_CLASSES_ROOT with the keys and values expected. The fixture clears the TypeLib and
// Interface trees before each test and loads the library without registering it, so what a
// snapshot shows comes from the calls in the test itself. Other tests look at the error codes and
// at loading through the registry.
const GUID kLibId = qx::make_guid("EB803F9A-AE05-470F-A8CE-80D7624B994F");
const std::u16string kKey = u"TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}";

class TypeLibRegistration : public ::testing::Test {
  protected:
    void SetUp() override {
        // The results are ignored because the trees may not exist. Clearing happens here and not
        // in TearDown, so a test does not depend on how the one before it ended.
        RegDeleteTreeW(HKEY_CLASSES_ROOT, u"TypeLib");
        RegDeleteTreeW(HKEY_CLASSES_ROOT, u"Interface");
        ASSERT_EQ(LoadTypeLibEx(path_.c_str(), REGKIND_NONE, &lib_), S_OK);
    }
    void TearDown() override {
        // TearDown also runs when the load in SetUp failed, and then there is nothing to release.
        if (lib_)
            lib_->Release();
    }
    const std::u16string path_ = qx::from_utf8(QX_TYPELIB_PATH);
    ITypeLib* lib_ = nullptr;
};

TEST_F(TypeLibRegistration, WritesTheLibraryKeysAndNoInterfaceKeys) {
    ASSERT_EQ(RegisterTypeLib(lib_, path_.c_str(), u"/help/"), S_OK);
    const std::string p = QX_TYPELIB_PATH;
    auto text = [](const std::string& s) {
        // Sizes count UTF-16 units with the terminating zero: "QXAPODlllib" has 11 characters, so
        // (11 + 1) * 2 = 24 bytes. This fits ASCII text, where one char is one unit.
        return "sz:" + s + " (" + std::to_string((s.size() + 1) * 2) + " bytes)";
    };
    const std::string k = "TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}";
    // The snapshot lists keys first and then values. The language key is the LCID in hexadecimal
    // without leading zeros, 409 for 0x0409.
    EXPECT_EQ(Joined(Snapshot(HKEY_CLASSES_ROOT, kKey)),
              "key " + k + "\nkey " + k + "\\1.0\nkey " + k + "\\1.0\\409\nkey " + k +
                  "\\1.0\\409\\win32\nkey " + k + "\\1.0\\FLAGS\nkey " + k +
                  "\\1.0\\HELPDIR\nval " + k + "\\1.0 | @ = " + text("QXAPODlllib") + "\nval " + k +
                  "\\1.0\\409\\win32 | @ = " + text(p) + "\nval " + k + "\\1.0\\FLAGS | @ = " +
                  text("0") + "\nval " + k + "\\1.0\\HELPDIR | @ = " + text("/help/") + "\n");
    // None of its interfaces is dual or automation-compatible.
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, u"Interface").empty());
    // Now the registry names it.
    ITypeLib* again = nullptr;
    ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x0409, &again), S_OK);
    EXPECT_EQ(again->GetTypeInfoCount(), 24u);
    again->Release();
}

TEST_F(TypeLibRegistration, UnregisteringRemovesTheLibraryButNotOtherVersions) {
    ASSERT_EQ(RegisterTypeLib(lib_, path_.c_str(), nullptr), S_OK);
    // A second version, planted by hand, gives the library key a reason to outlive the removal of
    // 1.0.
    ASSERT_EQ(PutText(HKEY_CLASSES_ROOT, kKey + u"\\2.0\\0\\win32", nullptr, u"/other.tlb"),
              ERROR_SUCCESS);
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0x0409, SYS_WIN32), S_OK);
    EXPECT_EQ(Joined(Snapshot(HKEY_CLASSES_ROOT, kKey)),
              "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\n"
              "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\2.0\n"
              "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\2.0\\0\n"
              "key TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\2.0\\0\\win32\n"
              "val TypeLib\\{EB803F9A-AE05-470F-A8CE-80D7624B994F}\\2.0\\0\\win32 | @ = "
              "sz:/other.tlb (22 bytes)\n");
    // With the last version gone the library's own key goes too, but the TypeLib key above it
    // stays.
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 2, 0, 0, SYS_WIN32), S_OK);
    EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT, kKey).empty());
    EXPECT_FALSE(Snapshot(HKEY_CLASSES_ROOT, u"TypeLib").empty());
}

TEST_F(TypeLibRegistration, UnregisteringWhatIsNotRegisteredFails) {
    EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0x0409, SYS_WIN32), TYPE_E_REGISTRYACCESS);
    ITypeLib* none = nullptr;
    EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x0409, &none), TYPE_E_LIBNOTREGISTERED);
}

TEST_F(TypeLibRegistration, ARegistryFaultIsARegistryAccessError) {
    qx::faults::Scoped fault(
        {"RegCreateKeyExW", qx::faults::When::Always, 1, u"TypeLib", ERROR_ACCESS_DENIED});
    EXPECT_EQ(RegisterTypeLib(lib_, path_.c_str(), nullptr), TYPE_E_REGISTRYACCESS);
    // The fault is still active here, so E_INVALIDARG shows that the arguments are checked before
    // a key is created.
    EXPECT_EQ(RegisterTypeLib(nullptr, path_.c_str(), nullptr), E_INVALIDARG);
    EXPECT_EQ(RegisterTypeLib(lib_, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(TypeLibRegistration, ABareNameIsRegisteredWhenLoaded) {
    ITypeLib* std = nullptr;
    // LoadTypeLib registers a library given without a path. SetUp emptied the registry, so the
    // lookup below can succeed just through this call.
    ASSERT_EQ(LoadTypeLib(u"stdole2.tlb", &std), S_OK);
    std->Release();
    ITypeLib* again = nullptr;
    EXPECT_EQ(
        LoadRegTypeLib(qx::make_guid("00020430-0000-0000-C000-000000000046"), 2, 0, 0, &again),
        S_OK);
    if (again)
        again->Release();
}

} // namespace
} // namespace qxtest
