// GUIDs, interface identifiers and the way an IID is attached to an interface type.
#pragma once

#include <type_traits>

#include "qxplat/types.h"

struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using FMTID = GUID;
using LPGUID = GUID*;
using LPCLSID = CLSID*;
using LPIID = IID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFFMTID = const FMTID&;

constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool operator!=(const GUID& a, const GUID& b) {
    return !(a == b);
}
constexpr BOOL IsEqualGUID(REFGUID a, REFGUID b) {
    return a == b ? TRUE : FALSE;
}
constexpr BOOL IsEqualIID(REFIID a, REFIID b) {
    return IsEqualGUID(a, b);
}
constexpr BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) {
    return IsEqualGUID(a, b);
}

inline constexpr GUID GUID_NULL{};

#include "qxplat/guid_literal.h"

namespace qx {

// The IID attached to an interface type by QX_DECLARE_IID.
template <class T> struct iid_traits;

} // namespace qx

// QX_DECLARE_IID(IFoo, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") attaches the IID to IFoo and
// defines the constant IID_IFoo.
#define QX_DECLARE_IID(Interface, text)                                                            \
    template <> struct qx::iid_traits<Interface> {                                                 \
        static constexpr IID value = qx::make_guid(text);                                          \
    };                                                                                             \
    inline constexpr IID IID_##Interface = qx::make_guid(text)

// The IID of an interface type (as __uuidof does on the other target).
#define QX_IIDOF(Interface) (qx::iid_traits<Interface>::value)

// IID_PPV_ARGS(&p): the IID of *p and p as void**.
#define IID_PPV_ARGS(pp)                                                                           \
    QX_IIDOF(std::remove_pointer_t<std::remove_pointer_t<decltype(pp)>>), qx::ppv_cast(pp)
namespace qx {
template <class T> void** ppv_cast(T** pp) {
    return reinterpret_cast<void**>(pp);
}
} // namespace qx
