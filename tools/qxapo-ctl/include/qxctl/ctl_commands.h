// qxapo-ctl's commands, callable in-process: the tool's main and the host's scenarios (which
// change parameters through exactly the code the tool runs).
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qxtool {

// Runs one qxapo-ctl command line (args without the program name). The caller has joined COM.
// Returns the exit status; output goes to out, one-line errors to err.
int run_ctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace qxtool
