// The speaker mode the common library (ROVAD.DLL) reports, asked once per Initialize.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::gfx {

// Loads the common library, and only when both qxfxInitLite and qxfxFreeLite are there and
// qxfxInitLite answers 0, stores qxfxGetSpeakerMode's answer (when that entry exists) in *mode
// and calls qxfxFreeLite. The library is unloaded again in every case in which it loaded. When
// the library, an entry or the initialization is missing, *mode keeps its value.
void QuerySpeakerMode(UINT32* mode);

} // namespace qxapo::gfx
