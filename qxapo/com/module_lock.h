// The module's lock count: one per live object, class-object reference beyond the class list's
// own, media type and LockServer(TRUE). DllCanUnloadNow reads it; everything the module hands
// out counts itself in, so it sits below every layer that creates objects.
#pragma once

#include "qxapo/platform.h"

namespace qxapo::com {

void LockModule();
void UnlockModule();
LONG ModuleLockCount();

} // namespace qxapo::com
