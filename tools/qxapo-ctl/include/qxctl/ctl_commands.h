// qxapo-ctl's commands, callable in-process: the tool's main and the host's scenarios (which
// change parameters through exactly the code the tool runs).
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qxtool {

// Runs one qxapo-ctl command line (args without the program name). The caller has joined COM.
// Returns the exit status; output goes to out, one-line errors to err.
int run_ctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What a caller that runs commands in-process (the panel's server) adds to a run.
struct CtlHooks {
    // Called with the endpoint's device number inside a store-changing command's registry
    // transaction, before the command writes anything: what it reads then is what the change
    // starts from. An exception it throws ends the command, nothing written.
    std::function<void(std::int32_t device)> before_change;
    // Called in the same transaction once the command has written everything and succeeded,
    // just before the commit: what it reads then is exactly what the change leaves.
    std::function<void(std::int32_t device)> before_commit;
    // What a command reads for the file "-" instead of standard input, and the name its errors
    // give it ("profile:4: filter 2 (PK) has no Q"). Read again after before_change, which may
    // fill it from what the transaction holds.
    const std::string* input_text = nullptr;
    std::string input_name = "standard input";
};
int run_ctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CtlHooks& hooks);

} // namespace qxtool
