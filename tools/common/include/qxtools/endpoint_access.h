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

} // namespace qxtool
