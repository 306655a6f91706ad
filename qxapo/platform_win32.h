// The platform as the module sees it on Windows: the SDK, plus our own declarations of what
// the SDK lacks (the audio engine's APO contract and the FX property keys).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
// The safe-string header otherwise poisons the C library names that the C++ library uses.
#ifndef STRSAFE_NO_DEPRECATE
#define STRSAFE_NO_DEPRECATE
#endif

#include <cstddef>
#include <cstdint>

#include <windows.h>
#include <unknwn.h>
#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>
#include <mmreg.h>
#include <ks.h>
#include <ksmedia.h>
#include <strsafe.h>
// The property keys of the headers below are constants of the module itself: no import library
// provides them. (The format GUIDs above come from the ksguid library.)
#include <initguid.h>
#include <propsys.h>
#include <propkeydef.h>
#include <mmdeviceapi.h>
#include <endpointvolume.h>
#include <functiondiscoverykeys_devpkey.h>

// One literal macro for UTF-16 text: QXW("abc") is a const WCHAR[4].
#define QXW(s) L##s

// The module's exports are named by its module-definition file, undecorated.
#define QX_EXPORT extern "C"

// The same compile-time GUID helper as on Linux, over the SDK's GUID.
#include "qxplat/guid_literal.h"

// QX_DECLARE_IID(IFoo, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") attaches the IID to IFoo, so that
// __uuidof(IFoo) works as for the SDK's interfaces, and defines the constant IID_IFoo.
#define QX_GUID_PARTS_(g)                                                                          \
    g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],         \
        g.Data4[5], g.Data4[6], g.Data4[7]
#define QX_CRT_UUID_DECL_(...) __CRT_UUID_DECL(__VA_ARGS__)
#define QX_DECLARE_IID(Interface, text)                                                            \
    QX_CRT_UUID_DECL_(Interface, QX_GUID_PARTS_(qx::make_guid(text)))                              \
    inline constexpr IID IID_##Interface = qx::make_guid(text)

// The IID of an interface type.
#define QX_IIDOF(Interface) __uuidof(Interface)

// The endpoint property keys of the audio engine that the SDK does not name.
inline constexpr GUID QX_FMTID_AudioEndpoint = {
    0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}};
#include "qxplat/fx_keys.h"

#include "qxplat/apo.h"

// The trace facility's lock, clock and thread tag, from the system rather than from the C++
// runtime's threads library: that library, linked into the DLL, takes a TLS index and handles
// at load that it never gives back, and an audio service loads the module and its engine again
// for every effect it recreates.
#define QX_TRACE_NATIVE 1
namespace qx::trace::native {
class Lock {
  public:
    constexpr Lock() = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void lock() { AcquireSRWLockExclusive(&lock_); }
    void unlock() { ReleaseSRWLockExclusive(&lock_); }

  private:
    SRWLOCK lock_ = SRWLOCK_INIT;
};
inline long long now_ns() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    const long long f = frequency.QuadPart;
    return count.QuadPart / f * 1000000000LL + count.QuadPart % f * 1000000000LL / f;
}
inline std::size_t thread_tag() {
    return GetCurrentThreadId();
}
} // namespace qx::trace::native
