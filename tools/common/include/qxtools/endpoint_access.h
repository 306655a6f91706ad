// An endpoint's property store and master volume through the MMDevice API, as an application
// reaches them (the caller's thread must have joined COM).
#pragma once

#include <optional>
#include <string>

#include "qxtools/platform_seam.h"

namespace qxtool {

// A VT_UI4 (or VT_BOOL, as 0 or 1) property; nothing when absent or of another type.
std::optional<DWORD> read_property_dword(REFGUID endpoint, REFPROPERTYKEY key);
void write_property_dword(REFGUID endpoint, REFPROPERTYKEY key, DWORD value);
// Removes the property (writes VT_EMPTY).
void clear_property(REFGUID endpoint, REFPROPERTYKEY key);

float master_volume(REFGUID endpoint);
void set_master_volume(REFGUID endpoint, float scalar);

// The custom property the GFX publishes a ParamTime under once it has fed the blocks.
inline constexpr PROPERTYKEY kParamTimeKey = {qx::make_guid("40469B69-069D-42AD-B353-4E51425C895B"),
                                              0};
// The property a GFX that holds an engine writes: the stream's rate once audio has gone through
// the engine, and 0 when it unlocks. A GFX without an engine never writes it.
inline constexpr PROPERTYKEY kStreamRateKey = {
    qx::make_guid("5ADDC609-3DA6-4D41-AAA0-903D73C5282B"), 0};

} // namespace qxtool
