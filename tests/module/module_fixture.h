// The module as the audio service uses it: loaded by path with LoadLibraryW, reached only
// through the exports it names, and freed after every test, so that each test starts from a
// freshly loaded module. Built into the Linux and the Windows test programs alike.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "qxapo/com/contract.h"
#include "tests/support/target.h"

namespace qxtest {

// The module file the build puts next to this program.
WString ModulePath();
// The module's file name, as the loader knows a loaded module.
inline const WCHAR* ModuleName() {
    return QXW("QXAPODll.dll");
}

// The classes and their own interfaces, from the module's contract: the docs and the expected
// registration (an APO entry names the class's own interface) check its digits.
inline constexpr const CLSID& kGfxClsid = CLSID_QXAPOGFX;
inline constexpr const CLSID& kLfxClsid = CLSID_QXAPOLFX;
inline constexpr const IID& kGfxOwnIid = QX_IIDOF(IQXAPOGFX);
inline constexpr const IID& kLfxOwnIid = QX_IIDOF(IQXAPOLFX);

struct ClassCase {
    const char* name;
    const CLSID* clsid;
    const IID* ownIid;
    const WCHAR* friendlyName;
    // The registration flags as numbers, not as the platform's names for them.
    UINT32 flags;
};
inline const ClassCase kClasses[] = {
    // In place; samples per frame, frames per second and bits per sample must match.
    {"GFX", &kGfxClsid, &kGfxOwnIid, QXW("CQXAPOGFX"), 15},
    // The LFX mixes channels, so its sides need not agree on the channel count.
    {"LFX", &kLfxClsid, &kLfxOwnIid, QXW("CQXAPOLFX"), 13},
};
inline void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}
inline std::string ClassName(const ::testing::TestParamInfo<ClassCase>& info) {
    return info.param.name;
}
// The other class of the two.
inline const ClassCase& OtherClass(const ClassCase& c) {
    return c.clsid == &kGfxClsid ? kClasses[1] : kClasses[0];
}

#if QXTEST_FAULTS
// The platform's fault injection, for the tests that only the platform layer can run.
using qx::faults::Fault;
using qx::faults::Scoped;
using qx::faults::When;
#endif

// A counted interface pointer that releases what it holds.
template <class T> using Ref = qx::com_ptr<T>;

// A value no call may leave in an out-parameter on failure.
inline void* Garbage() {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(0xDDDDDDD0u));
}

using DllGetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, LPVOID*);
using DllCanUnloadNowFn = HRESULT(WINAPI*)();

// An export as its own function type (by way of the generic function pointer type, which any
// function pointer converts to and from).
template <class F> F Export(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class LoadedModule : public ::testing::Test {
  protected:
    void SetUp() override;
    // Checks that nothing the test made still holds the module, then frees it and checks that
    // the loader really let it go.
    void TearDown() override;

    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** ppv) const {
        return getClassObject_(clsid, iid, ppv);
    }
    HRESULT CanUnloadNow() const { return canUnloadNow_(); }

    // The class object of clsid as IClassFactory; null (and a failed test) when there is none.
    Ref<IClassFactory> Factory(REFCLSID clsid) const;
    // A new plain instance of clsid, asked for interface T; null (and a failed test) when none.
    template <class T> Ref<T> Create(REFCLSID clsid) const {
        Ref<T> object;
        if (Ref<IClassFactory> factory = Factory(clsid)) {
            EXPECT_EQ(factory->CreateInstance(nullptr, QX_IIDOF(T), object.put_void()), S_OK);
        }
        return object;
    }

    HMODULE module_ = nullptr;

  private:
    DllGetClassObjectFn getClassObject_ = nullptr;
    DllCanUnloadNowFn canUnloadNow_ = nullptr;
};

} // namespace qxtest
