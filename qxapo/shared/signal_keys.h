// The endpoint property values through which the effects of the system signal each other. Each
// is written with SetValue alone, always as a VT_UI4, into the writer's read/write endpoint store;
// the platform announces the write to every registered notification client of the process, and
// receivers compare only the key (never the device the change came from).
#pragma once

#include "qxapo/platform.h"

namespace qxapo::shared {

// The GFX worker, after a feed that saw a new "ParamTime": the new ParamTime. Each LFX then runs
// its own feed.
inline constexpr PROPERTYKEY kParamTimeKey = {qx::make_guid("40469B69-069D-42AD-B353-4E51425C895B"),
                                              0};
// The GFX: the input frames per second once audio has gone through its engine (once per
// object), 0 at every unlock of a GFX that held an engine. For control applications only.
inline constexpr PROPERTYKEY kStreamRateKey = {
    qx::make_guid("5ADDC609-3DA6-4D41-AAA0-903D73C5282B"), 0};
// An LFX, when it initializes: 0. Every registered GFX then tells its engine.
inline constexpr PROPERTYKEY kLocalEffectKey = {
    qx::make_guid("3DE556E2-E087-4721-BE97-EC162D5481F8"), 0};

// Whether a notification's key is the given one: format identifier and property id.
inline bool SameKey(const PROPERTYKEY& key, const PROPERTYKEY& wanted) {
    return IsEqualGUID(key.fmtid, wanted.fmtid) && key.pid == wanted.pid;
}

// Writes key = value as a VT_UI4 into store (the signals, and any other VT_UI4 property); the
// result of SetValue.
HRESULT WriteUInt32(IPropertyStore* store, const PROPERTYKEY& key, UINT32 value);

} // namespace qxapo::shared
