// The endpoint verbs: the render endpoints of the device layer and the effects in their FX
// properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qxplat/devices.h"

namespace qxhost {

// The module's two effect classes.
inline constexpr CLSID kGfxClsid = qx::make_guid("A2414C63-45E9-48DB-9C94-EB7D28494D08");
inline constexpr CLSID kLfxClsid = qx::make_guid("FD2EF96F-8896-4B9B-8924-CD915D3F052B");

struct NewEndpoint {
    std::string name;
    std::string layout = "stereo";
    unsigned rate = 48000;
    std::optional<std::int32_t> device_number; // default: the smallest free one
    bool attach = true;                        // the module's GFX and LFX
};

// A random (version 4) GUID for a new endpoint; throws qxtool::Error.
GUID new_endpoint_guid();
// Adds the endpoint, maps its device number; throws qxtool::Error.
qx::devices::Endpoint add_endpoint(const NewEndpoint& e);
nlohmann::json endpoint_json(const qx::devices::Endpoint& e);
std::string endpoint_line(const qx::devices::Endpoint& e);

} // namespace qxhost
