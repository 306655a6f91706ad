// How qxapo-ctl shows raw blocks and the meters: as text for a person, as JSON for a script.
#pragma once

#include <array>
#include <optional>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "qxtools/param_store.h"

namespace qxtool {

using MeterBytes = std::array<BYTE, store::kMeterBytes>;

std::string hex32(DWORD v);

// A block's switch and data, the data also as words and floats (null where not finite).
nlohmann::json block_json(const store::Block& b);
void print_block(std::ostream& out, const store::Block& b);

// The 80-byte meter record as twenty 32-bit words, and as the reference engine reads it.
nlohmann::json meters_json(const MeterBytes& m);
// The reference engine's reading of the record: clips, gain reduction, and for each channel the
// record holds (the endpoint's) its peak and RMS as bars from -60 to 0 dBFS; a line saying there
// are none yet without a record. `old_for`: seconds since the record last changed, when it is
// old (the audio stopped), said on its first line.
void draw_meters(std::ostream& out, const std::optional<MeterBytes>& m,
                 std::optional<double> old_for = std::nullopt);

} // namespace qxtool
