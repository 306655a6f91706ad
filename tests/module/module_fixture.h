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

// Written out here rather than taken from the module's contract, so that a wrong constant
// there shows (the module tests check the contract against these).
inline constexpr CLSID kGfxClsid = {
    0xA2414C63, 0x45E9, 0x48DB, {0x9C, 0x94, 0xEB, 0x7D, 0x28, 0x49, 0x4D, 0x08}};
inline constexpr CLSID kLfxClsid = {
    0xFD2EF96F, 0x8896, 0x4B9B, {0x89, 0x24, 0xCD, 0x91, 0x5D, 0x3F, 0x05, 0x2B}};
// The classes' own interfaces.
inline constexpr IID kGfxOwnIid = {
    0xA79A69BA, 0x63E3, 0x474C, {0xBB, 0x34, 0x1C, 0x5E, 0x63, 0xA7, 0xAA, 0x63}};
inline constexpr IID kLfxOwnIid = {
    0x28C7525A, 0x98F7, 0x4888, {0xA6, 0x38, 0xDF, 0x7D, 0x1C, 0x88, 0x8C, 0xD5}};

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
