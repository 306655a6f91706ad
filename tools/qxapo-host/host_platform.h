// What the host does differently on its two targets, in one place: what an endpoint is to it (the
// platform's device model on Linux; on Windows what the MMDevice API and the endpoint's registry
// key tell), the service's UTF-16 names, what the GFX's worker is asked while an offline render
// waits for it, the real-time checker's record, and which parts each build has. The Windows build
// lacks what needs a library Debian has no Windows build of (the resampler, loudness, the picture,
// ALSA), the device model's verbs, and a private copy of an endpoint (the MMDevice API makes no
// endpoints); everything else of the host is the same code on both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qxtools/platform_seam.h"

#ifndef _WIN32
#include "qxplat/devices.h"
#endif

namespace qxhost {

#ifdef _WIN32
using MixFormat = qxtool::MixFormat;
struct HostEndpoint {
    GUID guid{};
    qxtool::WText name; // PKEY_Device_FriendlyName
    MixFormat format;   // PKEY_AudioEngine_DeviceFormat
    CLSID gfx = GUID_NULL;
    CLSID lfx = GUID_NULL;
    DWORD state = DEVICE_STATE_ACTIVE;
};
inline constexpr bool kWindowsBuild = true;
#else
using MixFormat = qx::devices::MixFormat;
using HostEndpoint = qx::devices::Endpoint;
inline constexpr bool kWindowsBuild = false;
#endif

// The parts of the host a build has; what a build lacks is refused with the reason.
struct Parts {
    bool resampling, loudness, picture, alsa, private_copies, stdout_audio, endpoint_verbs;
};
inline constexpr Parts kParts = kWindowsBuild
                                    ? Parts{false, false, false, false, false, false, false}
                                    : Parts{true, true, true, true, true, true, true};

// The endpoint named by text (as qxtool::resolve_endpoint takes it) with its mix format; throws
// qxtool::Error.
HostEndpoint find_endpoint(const std::string& text);
// The endpoint's mix format now (after a speaker request applied); false when it can't be read.
bool read_mix_format(REFGUID endpoint, MixFormat* format);
// The audio service's name of an endpoint: its braced GUID in UTF-16.
std::u16string service_name(REFGUID endpoint);

// Removes a property from the endpoint's store; throws qxtool::Error. Wine's store takes no
// VT_EMPTY, so on Windows a store that refuses it has the value removed from the endpoint's
// Properties key, where such a store keeps it.
void clear_endpoint_property(REFGUID endpoint, REFPROPERTYKEY key);

// Offline, the render waits for the GFX's worker to take a change. On Linux its timed wait is cut
// short (qx::kernel::wake_timed_waits); the system's waits on Windows can't be, and the render
// only gives the worker a moment, in which its own timer may fire.
void hurry_timed_waits();
// Property-change notifications still queued are delivered before this returns (Linux: the
// device model's queue; Windows delivers them itself, on its own threads).
void flush_notifications();

// What the real-time checker saw, as (what, thread); always empty on Windows, which has none.
struct CheckerEntry {
    std::string what;
    std::uint64_t thread;
};
std::vector<CheckerEntry> realtime_checker_record();

} // namespace qxhost
