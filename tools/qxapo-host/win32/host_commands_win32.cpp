// qxapo-host.exe: render and play through the effects the system's registry names for an
// endpoint. The device model's verbs (setup, endpoint) are the Linux build's: on Windows the
// endpoints are the system's, and qxapo-ctl.exe installs the module and attaches the effects.
#include "host_commands.h"

#include <CLI/CLI.hpp>

#include "audio_commands.h"
#include "host_version.h"
#include "qxtools/command_runner.h"
#include "qxtools/tool_error.h"
#include "qxtools/platform_seam.h"

namespace qxhost {

int run_host(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app{"Puts audio through the effects registered for an endpoint: render files offline "
                 "or play in real time. The Windows build reads and writes WAV files only, at the "
                 "endpoint's rate (no resampling), measures no loudness, draws no picture and "
                 "has no ALSA sink; qxapo-ctl.exe installs the module and attaches the effects.",
                 "qxapo-host"};
    qxtool::add_version_flag(app);
    std::string registry;
    bool json_out = false, quiet = false;
    app.add_option("--registry", registry, qxtool::registry_option_help());
    app.add_flag("--json", json_out, "print the result as JSON");
    app.add_flag("-q,--quiet", quiet, "no progress bar");
    app.fallthrough();
    AudioCommands audio(app);

    static const qxtool::ToolName tool{
        "qxapo-host", kHostVersion, {"--registry", "-e", "--endpoint"}};
    if (auto status = qxtool::parse_command_line(app, tool, args, out, err))
        return *status;
    return qxtool::run_command(tool, err, [&] {
        if (!registry.empty())
            qxtool::use_registry_file(registry);
        if (audio.parsed())
            return audio.run(json_out, quiet, out, err);
        return qxtool::kExitUsage;
    });
}

} // namespace qxhost
