// The custom endpoint properties through which the effects of an endpoint signal each other.
// Each is written as a VT_UI4 into the writer's endpoint store; the audio service delivers the
// change to every registered notification client.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::shared {

// The GFX's worker publishes a new ParamTime; each LFX then feeds its own blocks.
inline constexpr PROPERTYKEY kParamTimeKey = {qx::make_guid("40469B69-069D-42AD-B353-4E51425C895B"),
                                              0};
// The stream's frames per second once audio flows, 0 at unlock.
inline constexpr PROPERTYKEY kStreamRateKey = {
    qx::make_guid("5ADDC609-3DA6-4D41-AAA0-903D73C5282B"), 0};
// An LFX was initialized; the value is always 0.
inline constexpr PROPERTYKEY kLocalEffectKey = {
    qx::make_guid("3DE556E2-E087-4721-BE97-EC162D5481F8"), 0};

inline bool SameKey(const PROPERTYKEY& a, const PROPERTYKEY& b) {
    return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
}

} // namespace qxapo::shared
