// The speaker mode as the common library (ROVAD.DLL) reports it.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::shared {

// What both effects use when the common library gives no speaker mode.
inline constexpr UINT32 kDefaultSpeakerMode = 2;

// Loads the common library, and when qxfxInitLite and qxfxFreeLite are both there and the first
// returns 0, stores qxfxGetSpeakerMode's answer (when that entry is there) in *mode and calls
// qxfxFreeLite. The library is unloaded again in every case. False when *mode was not set.
bool QuerySpeakerMode(UINT32* mode);

} // namespace qxapo::shared
