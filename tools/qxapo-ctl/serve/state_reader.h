// An endpoint's effect parameters as the panel shows them: each effect's fields named as the
// matching qxapo-ctl verb's options, in the units the verbs print, read from the store as it is
// now (nothing is kept between reads).
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "qxtools/endpoints.h"

namespace qxtool::panel {

// {"paramTime", "preamp", "banks", "bass", "loudness", "limiter", "delays", "width", "fold",
// "volume"} (docs/panel.md). Throws Error.
nlohmann::json read_state(const Endpoint& endpoint, std::int32_t device);

// The endpoint's ParamTime; null when it has none.
nlohmann::json param_time_json(std::int32_t device);

} // namespace qxtool::panel
