// The endpoint verbs: the render endpoints of the device layer and the effects in their FX
// properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qxapo/com/contract.h"
#include "qxplat/devices.h"

namespace qxhost {

// The module's two effect classes, which `endpoint add` and `attach` put in the FX properties.
inline constexpr const CLSID& kGfxClsid = CLSID_QXAPOGFX;
inline constexpr const CLSID& kLfxClsid = CLSID_QXAPOLFX;

struct NewEndpoint {
    std::string name;
    std::string layout = "stereo";
    unsigned rate = 48000;
    std::optional<std::int32_t> device_number; // default: the smallest free one
    bool attach = true;                        // the module's GFX and LFX
    // The endpoint's GUID named by its name: tools that add the same name at once then make
    // the same endpoint, which only one of them creates (the others get "exists").
    bool guid_from_name = false;
};

// A random (version 4) GUID for a new endpoint; throws qxtool::Error.
GUID new_endpoint_guid();
// The GUID an endpoint of this name gets with guid_from_name: the same for any letter case.
GUID endpoint_guid_for_name(const std::string& name);
// Adds the endpoint, maps its device number; throws qxtool::Error.
qx::devices::Endpoint add_endpoint(const NewEndpoint& e);
nlohmann::json endpoint_json(const qx::devices::Endpoint& e);
std::string endpoint_line(const qx::devices::Endpoint& e);

} // namespace qxhost
