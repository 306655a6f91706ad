// Presets: every block of a device (switch and data) in one JSON file, so a sound can be kept
// and brought back.
//   {"format": "qxapo-preset", "version": 1,
//    "blocks": [{"id": 3, "switch": 1, "data": "0000803f..."}, ...]}
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qxtools/param_store.h"

namespace qxtool {

nlohmann::json preset_from_store(std::int32_t device);
// Every block of the device as stored, ids 0 to 40 in order, and blocks as a preset.
std::vector<store::Block> store_blocks(std::int32_t device);
nlohmann::json preset_json(const std::vector<store::Block>& blocks);
// Checks the whole preset first (throws Error naming source and what is wrong), then writes it:
// every block is cleared (switch off, no data), then the preset's values are written.
std::vector<store::Block> parse_preset(const nlohmann::json& preset, const std::string& source);
void apply_preset(std::int32_t device, const std::vector<store::Block>& blocks);

std::string to_hex(const std::vector<BYTE>& bytes);
bool from_hex(const std::string& text, std::vector<BYTE>* bytes);

} // namespace qxtool
