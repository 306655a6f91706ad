// The platform's declarations for code built on both targets: our own layer on Linux, the SDK
// (with our declarations of the audio engine's contract, which the SDK lacks) on Windows.
#pragma once

#ifdef _WIN32
#include "qxapo/platform_win32.h"
#else
#include "qxplat/windows.h"
#include "qxplat/mmreg.h"
#include "qxplat/propsys.h"
#include "qxplat/mmdevice.h"
#include "qxplat/endpointvolume.h"
#include "qxplat/apo.h"
#endif
