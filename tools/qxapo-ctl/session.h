// What every qxapo-ctl verb works with: the global options, the output, and the endpoint's
// device number in the parameter store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qxtools/bounded_input.h"
#include "qxtools/endpoints.h"

namespace CLI {
class App;
}

namespace qxtool {

struct Session {
    Session(std::ostream& o, std::ostream& e) : out(o), err(e) {}

    std::ostream& out;
    std::ostream& err;
    std::string registry, endpoint; // --registry, --endpoint
    bool json_out = false;          // --json
    // What "-" reads instead of standard input, when a caller gives it (qxctl/ctl_commands.h).
    struct Input {
        std::string name, text;
    };
    std::optional<Input> input;

    // Prints the result as JSON or as text; returns kExitOk.
    int done(const nlohmann::json& j, const std::string& text = "") const;
    Endpoint resolve() const;
    // The whole file (ctl_files.h's slurp), or the caller's input for "-"; *source becomes the
    // name errors give it.
    std::string read_file(const std::string& path, std::string* source,
                          const InputLimits& limits = {}) const;
    // The device number of --endpoint; throws Error when it has none.
    std::int32_t device_number() const;
    // Writes a new ParamTime unless no_commit, and tells it in both results.
    void commit_unless(bool no_commit, std::int32_t n, nlohmann::json* j,
                       std::ostringstream* text) const;
};

// A subcommand and what runs when it is the one given.
struct Verb {
    CLI::App* command;
    std::function<int()> run;
};
using Verbs = std::vector<Verb>;

} // namespace qxtool
