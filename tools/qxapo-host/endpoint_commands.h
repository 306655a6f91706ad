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
inline constexpr CLSID kGfxClsid = {
    0xA2414C63, 0x45E9, 0x48DB, {0x9C, 0x94, 0xEB, 0x7D, 0x28, 0x49, 0x4D, 0x08}};
inline constexpr CLSID kLfxClsid = {
    0xFD2EF96F, 0x8896, 0x4B9B, {0x89, 0x24, 0xCD, 0x91, 0x5D, 0x3F, 0x05, 0x2B}};

struct NewEndpoint {
    std::string name;
    std::string layout = "stereo";
    unsigned rate = 48000;
    std::optional<std::int32_t> device_number; // default: the smallest free one
    bool attach = true;                        // the module's GFX and LFX
};

// Adds the endpoint, maps its device number; throws qxtool::Error.
qx::devices::Endpoint add_endpoint(const NewEndpoint& e);
nlohmann::json endpoint_json(const qx::devices::Endpoint& e);
std::string endpoint_line(const qx::devices::Endpoint& e);

} // namespace qxhost
