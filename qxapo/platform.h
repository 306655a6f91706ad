// The module's one view of the platform: the SDK on Windows, our own layer elsewhere.
// This is the only place in the module that tells the targets apart.
#pragma once

#ifdef _WIN32
#include "qxapo/platform_win32.h"
#else
#include "qxapo/platform_linux.h"
#endif

// QX_TRACE and QX_TRACE_RT: standard C++ only, the same on both targets.
#include "qxplat/trace.h"
// Owners of a COM reference and of an open registry key, over either target's declarations.
#include "qxplat/com_ptr.h"
#include "qxplat/reg_key.h"

// RT_CODE holds the code that the audio engine's threads reach: both APOProcess, the channel
// mixer, the frame-count operations and the constructors, and also the worker's block feed, meter
// write-back and speaker-configuration update. The audio engine requires such code to stay
// resident, and keeping it in one section lets a build lock it in memory and lets the module's
// image tests see that nothing strayed. Being in the section is not the real-time rule itself:
// what the real-time thread may do (no wait, no allocation, no registry) is what the platform's
// real-time checker enforces.
#define QX_RT_CODE __attribute__((section("RT_CODE")))
// The registration records are constants read by the audio engine: read-only data of their own.
#define QX_RT_DATA __attribute__((section("RT_DATA")))
