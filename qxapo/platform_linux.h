// The platform as the module sees it on Linux: our own layer under the Windows names.
#pragma once

#include "qxplat/windows.h"
#include "qxplat/mmreg.h"
#include "qxplat/propsys.h"
#include "qxplat/mmdevice.h"
#include "qxplat/endpointvolume.h"
#include "qxplat/apo.h"
#include "qxplat/oleauto.h"

// The module's exports; everything else stays inside the module.
#define QX_EXPORT extern "C" __attribute__((visibility("default")))
