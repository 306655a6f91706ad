// The identities the module answers for: its two classes and their own interfaces.
#pragma once

#include "qxapo/platform.h"

inline constexpr CLSID CLSID_QXAPOGFX = qx::make_guid("A2414C63-45E9-48DB-9C94-EB7D28494D08");
inline constexpr CLSID CLSID_QXAPOLFX = qx::make_guid("FD2EF96F-8896-4B9B-8924-CD915D3F052B");

// The classes' own interfaces carry nothing beyond IUnknown; they name the class.
struct IQXAPOGFX : IUnknown {};
QX_DECLARE_IID(IQXAPOGFX, "A79A69BA-63E3-474C-BB34-1C5E63A7AA63");

struct IQXAPOLFX : IUnknown {};
QX_DECLARE_IID(IQXAPOLFX, "28C7525A-98F7-4888-A638-DF7D1C888CD5");
