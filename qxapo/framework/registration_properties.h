// The registration properties of the module's two APO classes: constant records, the global
// effect's first.
#pragma once

#include "qxapo/platform.h"

namespace qxapo {

// [0] the GFX, [1] the LFX.
QX_RT_DATA extern const APO_REG_PROPERTIES kRegistrationProperties[2];

inline const APO_REG_PROPERTIES* GfxRegistrationProperties() {
    return &kRegistrationProperties[0];
}
inline const APO_REG_PROPERTIES* LfxRegistrationProperties() {
    return &kRegistrationProperties[1];
}

} // namespace qxapo
