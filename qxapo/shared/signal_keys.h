// The endpoint property values through which the effects of the system signal each other. Each
// is written with SetValue alone, always as a VT_UI4, into the writer's read/write endpoint store;
// the platform announces the write to every registered notification client of the process, and
// receivers compare only the key (never the device the change came from). The keys themselves
// are the contract's (qxapo/com/contract.h).
#pragma once

#include "qxapo/com/contract.h"
#include "qxapo/platform.h"

namespace qxapo::shared {

// Whether a notification's key is the given one: format identifier and property id.
inline bool SameKey(const PROPERTYKEY& key, const PROPERTYKEY& wanted) {
    return IsEqualGUID(key.fmtid, wanted.fmtid) && key.pid == wanted.pid;
}

// Writes key = value as a VT_UI4 into store (the signals, and any other VT_UI4 property); the
// result of SetValue.
HRESULT WriteUInt32(IPropertyStore* store, const PROPERTYKEY& key, UINT32 value);

} // namespace qxapo::shared
