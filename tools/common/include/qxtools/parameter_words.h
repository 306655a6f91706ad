// The qxapo-ctl command lines that only change an endpoint's parameters: what a host scenario's
// "ctl" event and the panel's /api/command may run. Both pass the endpoint themselves, so the
// words may name no other registry, endpoint or file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qxtool {

// Verbs beyond the parameter verbs that a caller also allows: the endpoint's own settings, which
// a scenario changes through its own events instead.
enum class EndpointVerbs { Refused, Allowed };

// Why the words are not a parameter command (`label` names them in the reason: "\"ctl\" may only
// change parameters (...)"); nothing when they are. `named_by` says who names the endpoint, for
// the refusal of -e ("the render").
std::optional<std::string> parameter_words_problem(const std::vector<std::string>& words,
                                                   const std::string& label,
                                                   const std::string& named_by,
                                                   EndpointVerbs endpoint_verbs);

} // namespace qxtool
