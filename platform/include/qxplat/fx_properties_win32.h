// On Windows: the effect CLSIDs an endpoint's FxProperties registry key names, as the system's
// audio service reads them. Shared by the audio service and the tools' Windows build.
#pragma once

#include <windows.h>
#include <wtypes.h>

namespace qx::fx {

// The CLSID kept as a braced string under
// HKLM\Software\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render\{endpoint}\FxProperties
// in the value named after the FX property, "{fmtid},pid"; GUID_NULL when absent or malformed.
CLSID endpoint_effect(REFGUID endpoint, const PROPERTYKEY& fx);

} // namespace qx::fx
