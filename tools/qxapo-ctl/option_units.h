// The values of the effect verbs' options: numbers with their units checked against a range,
// channel lists and the volume. Each throws Error (kExitUsage) naming the option and the text.
#pragma once

#include <cstdint>
#include <string>

namespace qxtool {

enum class Unit { Plain, Hz, Db, Ms };

// `t` read with its unit ("1k", "-3dB", "100ms"; a plain number of Ms is in milliseconds) and
// checked against [lo, hi]; `what` names it in the error.
float number_text(const std::string& t, const std::string& what, Unit unit, double lo, double hi);
// "all", a mask in 0x hex, or a list of channel numbers such as 0,1.
std::uint32_t channel_mask(const std::string& t);
// 0 to 1, or a percentage such as 50%.
float parse_volume(const std::string& text);

} // namespace qxtool
