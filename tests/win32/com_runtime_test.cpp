// The module as the system's COM runtime reaches it: found through its InprocServer32 entry,
// loaded and asked for its classes by CoCreateInstance in either kind of apartment (threading
// model "Both": no proxy between caller and object), and unloaded by CoFreeUnusedLibrariesEx
// once it says it can be.
#include <string>

#include "tests/module/module_fixture.h"

namespace qxtest {
namespace {

std::wstring GuidString(REFGUID guid) {
    wchar_t text[39];
    return StringFromGUID2(guid, text, 39) == 39 ? std::wstring(text) : std::wstring();
}

LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

struct ApartmentCase {
    const char* name;
    DWORD model;
};
const ApartmentCase kApartments[] = {{"MTA", COINIT_MULTITHREADED},
                                     {"STA", COINIT_APARTMENTTHREADED}};

// The class entries of both classes, as a registration would write them, removed again
// after the test.
class ComRuntime : public ::testing::TestWithParam<ApartmentCase> {
  protected:
    void SetUp() override {
        ASSERT_EQ(GetModuleHandleW(L"QXAPODll.dll"), nullptr);
        for (const ClassCase& c : kClasses) {
            const std::wstring key = ClassKey(*c.clsid) + L"\\InprocServer32";
            HKEY server = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE,
                                      nullptr, &server, nullptr),
                      ERROR_SUCCESS);
            EXPECT_EQ(SetString(server, nullptr, ModulePath()), ERROR_SUCCESS);
            EXPECT_EQ(SetString(server, L"ThreadingModel", L"Both"), ERROR_SUCCESS);
            RegCloseKey(server);
        }
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, GetParam().model)));
        initialized_ = true;
    }

    void TearDown() override {
        if (initialized_) {
            CoFreeUnusedLibrariesEx(0, 0);
            EXPECT_EQ(GetModuleHandleW(L"QXAPODll.dll"), nullptr)
                << "COM kept the module although nothing holds it";
            CoUninitialize();
        }
        for (const ClassCase& c : kClasses)
            RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(*c.clsid).c_str());
    }

    static std::wstring ClassKey(REFCLSID clsid) { return L"CLSID\\" + GuidString(clsid); }

    bool initialized_ = false;
};

TEST_P(ComRuntime, CreatesBothClassesDirectly) {
    for (const ClassCase& c : kClasses) {
        SCOPED_TRACE(c.name);
        Ref<IAudioProcessingObject> apo;
        ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER,
                                   QX_IIDOF(IAudioProcessingObject), apo.put_void()),
                  S_OK);
        EXPECT_NE(GetModuleHandleW(L"QXAPODll.dll"), nullptr);
        APO_REG_PROPERTIES* props = nullptr;
        ASSERT_EQ(apo->GetRegistrationProperties(&props), S_OK);
        EXPECT_EQ(props->clsid, *c.clsid);
        CoTaskMemFree(props);

        // The caller holds the object itself: the real-time interface, which has no proxy,
        // answers, and leads back to the same identity.
        Ref<IAudioProcessingObjectRT> rt;
        ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IAudioProcessingObjectRT), rt.put_void()), S_OK);
        EXPECT_EQ(rt->CalcOutputFrames(480), 480u);
        Ref<IUnknown> a;
        Ref<IUnknown> b;
        ASSERT_EQ(apo->QueryInterface(QX_IIDOF(IUnknown), a.put_void()), S_OK);
        ASSERT_EQ(rt->QueryInterface(QX_IIDOF(IUnknown), b.put_void()), S_OK);
        EXPECT_EQ(a.get(), b.get());
    }
}

TEST_P(ComRuntime, ModuleStaysWhileAnInstanceLives) {
    Ref<IUnknown> instance;
    ASSERT_EQ(CoCreateInstance(kGfxClsid, nullptr, CLSCTX_INPROC_SERVER, QX_IIDOF(IUnknown),
                               instance.put_void()),
              S_OK);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_NE(GetModuleHandleW(L"QXAPODll.dll"), nullptr);
    instance.reset(); // TearDown checks that COM can now let it go
}

TEST_P(ComRuntime, AggregationThroughCoCreateInstance) {
    // Any IUnknown serves as the outer object for a creation that is refused up front.
    Ref<IUnknown> outer;
    ASSERT_EQ(CoCreateInstance(kLfxClsid, nullptr, CLSCTX_INPROC_SERVER, QX_IIDOF(IUnknown),
                               outer.put_void()),
              S_OK);
    void* ppv = Garbage();
    EXPECT_EQ(CoCreateInstance(kGfxClsid, outer.get(), CLSCTX_INPROC_SERVER,
                               QX_IIDOF(IAudioProcessingObject), &ppv),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(ppv, nullptr);

    Ref<IUnknown> inner;
    ASSERT_EQ(CoCreateInstance(kGfxClsid, outer.get(), CLSCTX_INPROC_SERVER, QX_IIDOF(IUnknown),
                               inner.put_void()),
              S_OK);
    EXPECT_NE(inner.get(), outer.get());
    Ref<IAudioSystemEffects> effects;
    ASSERT_EQ(inner->QueryInterface(QX_IIDOF(IAudioSystemEffects), effects.put_void()), S_OK);
    // Its IUnknown is the outer object's.
    Ref<IUnknown> identity;
    ASSERT_EQ(effects->QueryInterface(QX_IIDOF(IUnknown), identity.put_void()), S_OK);
    EXPECT_EQ(identity.get(), outer.get());
}

TEST_P(ComRuntime, UnregisteredClassIsNotFound) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey(kLfxClsid).c_str());
    void* ppv = Garbage();
    EXPECT_EQ(CoCreateInstance(kLfxClsid, nullptr, CLSCTX_INPROC_SERVER, QX_IIDOF(IUnknown), &ppv),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(ppv, nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothApartments, ComRuntime, ::testing::ValuesIn(kApartments),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxtest
