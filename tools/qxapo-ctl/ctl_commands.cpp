#include "qxctl/ctl_commands.h"

#include <set>
#include <sstream>

#include "ctl_version.h"
#include "qxtools/command_runner.h"
#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

namespace {

// Whether a command writes the parameter store: all but those that only read it or wait (the
// meters, doctor, the volume, which goes through the endpoint, and the shows and lists).
bool changes_store(const CLI::App& command) {
    static const std::set<std::string> readers = {
        "meters",     "doctor",  "volume",      "device list",
        "block show", "eq show", "preset save", "serve",
    };
    std::string name = command.get_name();
    if (const CLI::App* parent = command.get_parent(); parent && parent->get_parent())
        name = parent->get_name() + " " + name;
    return !readers.count(name);
}

} // namespace

int run_ctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run_ctl(args, out, err, CtlHooks{});
}

int run_ctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            const CtlHooks& hooks) {
    static const ToolName tool{
        "qxapo-ctl", kCtlVersion, {"--registry", "-e", "--endpoint", "--view"}};
    Session s(out, err);
    if (hooks.input_text)
        s.input = {hooks.input_name, *hooks.input_text};
    CLI::App app{"Changes the effects' parameters in the parameter store.", "qxapo-ctl"};
    add_version_flag(app);
    app.add_option("--registry", s.registry, registry_option_help());
    std::string view;
    app.add_option("--view", view,
                   "the registry view, 32 or 64 (default: the one of the module the machine's "
                   "audio service loads, 64-bit on a 64-bit Windows; no effect on Linux)")
        ->check(CLI::IsMember({"32", "64"}));
    app.add_option("-e,--endpoint", s.endpoint,
                   "the endpoint: its name, GUID or id (default: the default endpoint)");
    app.add_flag("--json", s.json_out, "print the result as JSON");
    app.fallthrough();

    Verbs verbs;
    for (auto add : {add_device_verbs, add_block_verbs, add_meter_verbs, add_endpoint_verbs,
                     add_preset_verbs, add_doctor_verb, add_install_verbs, add_attach_verbs,
                     add_eq_verbs, add_bass_verb, add_loudness_verb, add_limiter_verb,
                     add_delay_verb, add_width_verb, add_fold_verb, add_serve_verb})
        add(app, s, verbs);

    if (auto status = parse_command_line(app, tool, args, out, err))
        return *status;
    return run_command(tool, err, [&] {
        if (!s.registry.empty())
            use_registry_file(s.registry);
        if (!view.empty())
            use_registry_view(view);
        for (const auto& v : verbs) {
            if (!v.command->parsed())
                continue;
            if (!changes_store(*v.command))
                return v.run();
            // What the verb changes is all there or none of it, for every other process: one
            // transaction, committed before the result is told.
            std::ostringstream result;
            std::streambuf* real = out.rdbuf(result.rdbuf());
            int status = kExitFailed;
            try {
                store::Transaction t;
                if (hooks.before_change)
                    hooks.before_change(s.device_number());
                if (hooks.input_text)
                    s.input->text = *hooks.input_text;
                status = v.run();
                if (status == kExitOk && hooks.before_commit)
                    hooks.before_commit(s.device_number());
                if (status == kExitOk)
                    t.commit();
            } catch (...) {
                out.rdbuf(real);
                throw;
            }
            out.rdbuf(real);
            out << result.str();
            return status;
        }
        return kExitUsage;
    });
}

} // namespace qxtool
