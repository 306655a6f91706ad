// qxapo-host's commands: setup, endpoint management, render and play.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace qxhost {

// Runs one command line (without the program name); the caller has joined COM.
int run_host(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace qxhost
