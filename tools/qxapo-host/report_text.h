// The short human summary of a run's report.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qxhost {

std::string summary_text(const nlohmann::json& report);

} // namespace qxhost
