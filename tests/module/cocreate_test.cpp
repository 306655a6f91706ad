// The module as the audio service reaches it: registered as an in-process server and created
// with CoCreateInstance.
#include <string>

#include <gtest/gtest.h>

#include "module_fixture.h"
#include "qxplat/registry.h"

namespace qxtest {
namespace {

// Registers both classes under HKCR\CLSID the way server registration will, by the module's
// bare name so that the loader finds it next to the tests.
void RegisterServer(const WCHAR* clsidText) {
    std::u16string key = std::u16string(u"CLSID\\") + clsidText + u"\\InprocServer32";
    HKEY hkey = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_WRITE, nullptr, &hkey, nullptr),
              ERROR_SUCCESS);
    const std::u16string path = u"QXAPODll.dll";
    const std::u16string model = u"Both";
    EXPECT_EQ(RegSetValueExW(hkey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>((path.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(hkey, u"ThreadingModel", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(model.c_str()),
                             static_cast<DWORD>((model.size() + 1) * sizeof(WCHAR))),
              ERROR_SUCCESS);
    RegCloseKey(hkey);
}

class CoCreate : public ::testing::TestWithParam<ClassCase> {
  protected:
    void SetUp() override {
        // Written the same way by every test of this binary, so concurrent runs agree.
        RegisterServer(u"{A2414C63-45E9-48DB-9C94-EB7D28494D08}");
        RegisterServer(u"{FD2EF96F-8896-4B9B-8924-CD915D3F052B}");
        ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    }
    void TearDown() override { CoUninitialize(); }
};

TEST_P(CoCreate, CreatesTheRegisteredClass) {
    Ref<IAudioProcessingObject> apo;
    ASSERT_EQ(CoCreateInstance(*GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER,
                               QX_IIDOF(IAudioProcessingObject), apo.put_void()),
              S_OK);
    APO_REG_PROPERTIES* props = nullptr;
    ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
    EXPECT_EQ(props->clsid, *GetParam().clsid);
    CoTaskMemFree(props);

    Ref<IUnknown> own;
    EXPECT_EQ(apo->QueryInterface(*GetParam().ownIid, own.put_void()), S_OK);
}

TEST_P(CoCreate, AggregationOnlyAsIUnknown) {
    Ref<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(*GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, QX_IIDOF(IUnknown),
                               outer.put_void()),
              S_OK);
    void* ppv = Garbage();
    EXPECT_EQ(CoCreateInstance(*GetParam().clsid, outer.get(), CLSCTX_INPROC_SERVER,
                               QX_IIDOF(IAudioProcessingObject), &ppv),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(ppv, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Classes, CoCreate, ::testing::ValuesIn(kClasses), ClassName);

} // namespace
} // namespace qxtest
