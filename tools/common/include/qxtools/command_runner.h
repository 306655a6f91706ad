// What qxapo-ctl and qxapo-host do alike around their commands: --version, help, a clear line
// for an unknown command or a bad command line, one-line errors with their exit status, and the
// result printed as text or as JSON.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qxtool {

struct ToolName {
    const char* program; // "qxapo-ctl": the prefix of every error line
    const char* version;
    // The global options that take a value, so that the value is not taken for a command.
    std::vector<std::string> value_options;
};

// Adds --version and asks for exactly one command; call before adding the global options, so
// that help lists --version first.
void add_version_flag(CLI::App& app);

// Parses the command line (without the program name) into app. Returns the exit status when
// the parse itself ends the command (help, the version, an unknown command, a usage error),
// nothing when a command is to run. Also sets the process up as every tool wants it
// (ignore_file_size_signal).
std::optional<int> parse_command_line(CLI::App& app, const ToolName& tool,
                                      const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err);

// Runs a parsed command; an Error it throws becomes one line on err and the Error's status (a
// thread that can't start or memory that runs out: one line and kExitFailed). Control bytes in
// the line are escaped.
int run_command(const ToolName& tool, std::ostream& err, const std::function<int()>& command);

// Prints a command's result: the JSON with --json, else the text (nothing when it is empty).
int print_result(std::ostream& out, bool json_out, const nlohmann::json& j,
                 const std::string& text);

} // namespace qxtool
