// What attach replaced in an endpoint's FxProperties, kept in the parameter store's root under
// "Attached\{endpoint GUID}" so that detach can put it back: each FX value as it was (its type and
// bytes), or REG_NONE where there was none.
#pragma once

#include <string>
#include <vector>

#include "qxtools/platform_seam.h"

namespace qxtool {

// The FX values attach writes: the pre-mix (LFX) and the post-mix (GFX) effect, "{fmtid},pid".
std::vector<WText> fx_value_names();

// Keeps what the FX values of `endpoint` hold now, unless something is kept for it already (a
// second attach keeps what was there before the first). True when it kept them now.
bool keep_fx_values(REFGUID endpoint, HKEY fx);
// Puts back what was kept for `endpoint` and forgets it; false when nothing was kept.
bool restore_fx_values(REFGUID endpoint, HKEY fx);
// The GUIDs of the endpoints something is kept for, braced.
std::vector<std::string> attached_endpoints();

} // namespace qxtool
