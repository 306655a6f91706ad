// An endpoint's property store and master volume through the MMDevice API, as an application
// reaches them (the caller's thread must have joined COM).
#pragma once

#include <optional>
#include <string>

#include "qxplat/devices.h"

namespace qxtool {

// A VT_UI4 (or VT_BOOL, as 0 or 1) property; nothing when absent or of another type.
std::optional<DWORD> read_property_dword(REFGUID endpoint, REFPROPERTYKEY key);
void write_property_dword(REFGUID endpoint, REFPROPERTYKEY key, DWORD value);
// Removes the property (writes VT_EMPTY).
void clear_property(REFGUID endpoint, REFPROPERTYKEY key);

float master_volume(REFGUID endpoint);
void set_master_volume(REFGUID endpoint, float scalar);

// The custom property the GFX publishes a ParamTime under once it has fed the blocks.
inline constexpr PROPERTYKEY kParamTimeKey = {
    {0x40469B69, 0x069D, 0x42AD, {0xB3, 0x53, 0x4E, 0x51, 0x42, 0x5C, 0x89, 0x5B}}, 0};

} // namespace qxtool
