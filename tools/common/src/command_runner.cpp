/*
 * Gives command-line tools a common frame: parse the arguments, run the chosen command, print its
 * result, and turn each handled outcome into an exit status. parse_command_line returns a status
 * when the program should end there, and nullopt when parsing succeeded and the command can run.
 * run_command then turns the exceptions it knows into one escaped line on the error stream.
 */
#include "qxtools/command_runner.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "qxtools/platform_seam.h"
#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"

namespace qxtool {

namespace {

std::string first_line(const std::string& s) {
    return s.substr(0, s.find('\n'));
}

} // namespace

void add_version_flag(CLI::App& app) {
    // The callback throws because the program name and version are known only to
    // parse_command_line, which catches this and prints them.
    app.add_flag_callback(
        "--version", [] { throw CLI::CallForVersion(); }, "print the version and exit");
    app.require_subcommand(1, 1);
}

std::optional<int> parse_command_line(CLI::App& app, const ToolName& tool,
                                      const std::vector<std::string>& args, std::ostream& out,
                                      std::ostream& err) {
    ignore_file_size_signal();
    // CLI11 would only say that a command is missing.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (std::find(tool.value_options.begin(), tool.value_options.end(), a) !=
            tool.value_options.end()) {
            // Skips the option's separate value, so the word after such an option isn't mistaken
            // for a command. An "--option=value" word starts with a dash and is passed over below.
            ++i;
            continue;
        }
        if (a.empty() || a[0] == '-')
            continue;
        bool known = false;
        for (const auto* sub : app.get_subcommands({}))
            known = known || sub->check_name(a);
        if (!known) {
            err << tool.program << ": unknown command " << a << " (see --help)\n";
            return kExitUsage;
        }
        // Only the first plain word is checked; later ones are left for CLI11 to judge.
        break;
    }
    // CLI11's vector overload takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        out << tool.program << " " << tool.version << "\n";
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // Help for a subcommand comes as a CallForHelp from the subcommand's parse.
        if (e.get_exit_code() == 0) {
            out << app.help();
            return kExitOk;
        }
        err << tool.program << ": " << first_line(e.what()) << " (see --help)\n";
        return kExitUsage;
    }
    return std::nullopt;
}

// Exceptions other than these three kinds pass through to the caller.
int run_command(const ToolName& tool, std::ostream& err, const std::function<int()>& command) {
    auto say = [&](const std::string& line) {
        err << tool.program << ": " << escape_control(line) << "\n";
    };
    try {
        return command();
    } catch (const Error& e) {
        say(e.what());
        return e.status();
    } catch (const std::system_error& e) {
        // A thread or another resource the system would not give.
        say(e.code().message());
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        say("out of memory");
        return kExitFailed;
    }
}

// Empty text prints nothing, not even a blank line; JSON is printed whatever the text holds.
int print_result(std::ostream& out, bool json_out, const nlohmann::json& j,
                 const std::string& text) {
    if (json_out)
        out << j.dump(2) << "\n";
    else if (!text.empty())
        out << text << "\n";
    return kExitOk;
}

} // namespace qxtool
