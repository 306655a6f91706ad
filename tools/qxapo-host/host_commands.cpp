/*
 * Turns one command line into one action on the registry and the endpoints, or hands it to the
 * audio commands. Runner's run builds the CLI11 command tree, parses into g_ and its own locals,
 * chooses the registry file, and only then runs the first subcommand it finds parsed. An endpoint
 * verb typically resolves its endpoint, makes its change and ends in done, which prints either
 * JSON or text; failures are thrown as qxtool::Error out of the callback given to run_command.
 * do_setup goes through add_endpoint like the add verb, so that both store endpoints in the same
 * way.
 */
#include "host_commands.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "audio_commands.h"
#include "qxtools/endpoint_access.h"
#include "endpoint_commands.h"
#include "file_identity.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "pipeline.h"
#include "plot.h"
#include "progress.h"
#include "qxplat/loader.h"
#include "qxplat/regfile.h"
#include "qxplat/strings.h"
#include "report_text.h"
#include "stdout_output.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "host_version.h"
#include "qxtools/atomic_file.h"
#include "qxtools/command_runner.h"
#include "qxtools/text_escape.h"

namespace qxhost {

namespace {

using nlohmann::json;
using qxtool::Error;

struct Global {
    std::string registry;
    bool json_out = false;
    bool quiet = false;
};

// Serves one command line: g_ is filled by the parse and read by the command after it. The streams
// are held by reference and must outlive the Runner.
class Runner {
  public:
    Runner(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // CLI11 keeps references to the variables bound below, and the callback given to run_command
    // captures them, so they have to stay alive in this one method from the parse until the
    // command ends.
    int run(const std::vector<std::string>& args) {
        CLI::App app{"Puts audio through the effects: render files, play in real time, and "
                     "manage endpoints.",
                     "qxapo-host"};
        qxtool::add_version_flag(app);
        app.add_option("--registry", g_.registry,
                       "the registry file (default: $QX_REGISTRY, else "
                       "$XDG_STATE_HOME/qxapo/registry.db)");
        app.add_flag("--json", g_.json_out, "print the result as JSON");
        app.add_flag("-q,--quiet", g_.quiet, "no progress bar");
        // Lets the app's options stand after a verb too, as in "endpoint list --json". It has to
        // come before the subcommands are added, since they take the setting over when made.
        app.fallthrough();

        // setup
        auto* setup = app.add_subcommand(
            "setup", "register the module and create a default stereo endpoint with both effects");
        std::string setup_name = "Speakers";
        setup->add_option("--name", setup_name, "the default endpoint's name (default Speakers)");

        // endpoint
        auto* ep = app.add_subcommand("endpoint", "the render endpoints and their effects");
        ep->require_subcommand(1, 1);
        NewEndpoint ne;
        int device_number = -1;
        auto* eadd = ep->add_subcommand("add", "add an endpoint with the module's GFX and LFX");
        eadd->add_option("NAME", ne.name)->required();
        eadd->add_option("--layout", ne.layout, "mono, stereo, quad, 5.1, 5.1-surround, 7.1")
            ->default_str("stereo");
        eadd->add_option("--rate", ne.rate, "frames per second (default 48000)");
        auto* dn = eadd->add_option("--device-number", device_number,
                                    "its number in the parameter store (default: the next free)");
        bool no_effects = false;
        eadd->add_flag("--no-effects", no_effects, "attach neither effect");
        auto* elist = ep->add_subcommand("list", "every endpoint");
        std::string default_name;
        auto* edefault = ep->add_subcommand(
            "default", "show the default endpoint, or choose one (every tool's target)");
        edefault->add_option("ENDPOINT", default_name, "name, GUID or id");
        // Shared by show, remove, effects, attach and detach: require_subcommand(1, 1) lets only
        // one verb through, so only one of them fills it.
        std::string which;
        auto* eshow = ep->add_subcommand("show", "one endpoint in full");
        eshow->add_option("ENDPOINT", which, "name, GUID or id")->required();
        auto* eremove = ep->add_subcommand("remove", "remove an endpoint and its device number");
        eremove->add_option("ENDPOINT", which, "name, GUID or id")->required();
        std::string on_off;
        auto* eeffects = ep->add_subcommand("effects", "turn an endpoint's effects on or off "
                                                       "(Disable_SysFx)");
        eeffects->add_option("STATE", on_off, "on or off")
            ->required()
            ->check(CLI::IsMember({"on", "off"}));
        eeffects->add_option("ENDPOINT", which, "name, GUID or id");
        std::string gfx_clsid, lfx_clsid;
        bool only_gfx = false, only_lfx = false;
        auto* eattach = ep->add_subcommand("attach", "name the effects in the endpoint's FX "
                                                     "properties (default: the module's both)");
        eattach->add_option("ENDPOINT", which, "name, GUID or id");
        eattach->add_option("--gfx", gfx_clsid, "the GFX class id (default: the module's)");
        eattach->add_option("--lfx", lfx_clsid, "the LFX class id (default: the module's)");
        auto* edetach = ep->add_subcommand("detach", "take effects out of the FX properties");
        edetach->add_option("ENDPOINT", which, "name, GUID or id");
        edetach->add_flag("--gfx", only_gfx, "only the GFX");
        edetach->add_flag("--lfx", only_lfx, "only the LFX");

        AudioCommands audio(app);
        static const qxtool::ToolName tool{
            "qxapo-host", kHostVersion, {"--registry", "-e", "--endpoint"}};
        // A status set here ends the run before the registry file is chosen or a command starts.
        if (auto status = qxtool::parse_command_line(app, tool, args, out_, err_))
            return *status;
        if (!g_.registry.empty())
            qx::registry::use_file(g_.registry);

        return qxtool::run_command(tool, err_, [&] {
            if (setup->parsed())
                return do_setup(setup_name);
            if (eadd->parsed()) {
                // The count tells whether the option was given, not the -1. Without it
                // ne.device_number stays empty and add_endpoint takes a free number.
                if (dn->count())
                    ne.device_number = device_number;
                ne.attach = !no_effects;
                auto e = add_endpoint(ne);
                return done(endpoint_json(e), "added " + endpoint_line(e));
            }
            if (elist->parsed())
                return endpoint_list();
            if (edefault->parsed())
                return endpoint_default(default_name);
            if (eshow->parsed()) {
                auto e = qxtool::resolve_endpoint(which);
                json j = endpoint_json(e);
                return done(j, j.dump(2));
            }
            if (eremove->parsed())
                return endpoint_remove(which);
            if (eeffects->parsed()) {
                auto e = qxtool::resolve_endpoint(which);
                // The property says disabled, so the sense turns round: "off" stores 1. IsMember
                // has let only "on" and "off" through.
                qxtool::write_property_dword(e.guid, PKEY_AudioEndpoint_Disable_SysFx,
                                             on_off == "off" ? 1 : 0);
                return done(endpoint_json(e), qx::to_utf8(e.name) + ": effects " + on_off);
            }
            if (eattach->parsed() || edetach->parsed())
                return attach(which, eattach->parsed(), gfx_clsid, lfx_clsid, only_gfx, only_lfx);
            if (audio.parsed())
                return audio.run(g_.json_out, g_.quiet, out_, err_);
            return qxtool::kExitUsage;
        });
    }

  private:
    int done(const json& j, const std::string& text) {
        return qxtool::print_result(out_, g_.json_out, j, text);
    }

    int endpoint_list() {
        qxtool::check_registry(); // an unreadable registry is not one without endpoints
        json all = json::array();
        std::string text;
        auto endpoints = qx::devices::list();
        auto chosen = qxtool::default_endpoint(endpoints);
        for (const auto& e : endpoints) {
            if (qxtool::private_copy_owner(e))
                continue; // a render's, for its length only
            bool is_default = chosen && chosen->guid == e.guid;
            json j = endpoint_json(e);
            j["default"] = is_default;
            all.push_back(j);
            text += endpoint_line(e) + (is_default ? "  (default)" : "") + "\n";
        }
        // Each line ended in a newline; the last goes. An empty text means that nothing was
        // listed, private copies left out, and picks the hint below, while the JSON is then an
        // empty array.
        if (!text.empty())
            text.pop_back();
        return done(all, text.empty() ? "no endpoints (add one with: qxapo-host endpoint add "
                                        "NAME, or run qxapo-host setup)"
                                      : text);
    }

    int endpoint_default(const std::string& which) {
        // An empty name only shows the default and changes nothing; otherwise the named endpoint
        // becomes the default.
        if (which.empty()) {
            auto e = qxtool::default_endpoint_of(qx::devices::list());
            return done(endpoint_json(e), endpoint_line(e));
        }
        auto e = qxtool::resolve_endpoint(which);
        qxtool::set_default_endpoint(e.guid);
        return done(endpoint_json(e), "default: " + endpoint_line(e));
    }

    int endpoint_remove(const std::string& which) {
        auto e = qxtool::resolve_endpoint(which);
        // Looked up while the endpoint is still in the list; the choice is cleared, as it would
        // otherwise name a GUID that is gone.
        auto chosen = qxtool::default_endpoint(qx::devices::list());
        if (chosen && chosen->guid == e.guid)
            qxtool::clear_default_endpoint();
        std::string id = qxtool::endpoint_id_text(e.guid);
        HRESULT hr = qx::devices::remove(e.guid);
        if (FAILED(hr))
            throw Error("endpoint " + which, "can't remove: " + qxtool::hresult_reason(hr));
        // Its device number goes with it; the device key stays for another endpoint to reuse.
        qx::reg_key root;
        // The number is a value named by the endpoint's id. A key that can't be opened or a value
        // that isn't there is passed over, so an endpoint without a number can be removed too.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxapo::com::kParamStoreRoot, 0, KEY_SET_VALUE,
                          root.put()) == ERROR_SUCCESS)
            RegDeleteValueW(root.get(), qx::from_utf8(id).c_str());
        return done({{"removed", qxtool::guid_text(e.guid)}}, "removed " + qx::to_utf8(e.name));
    }

    int attach(const std::string& which, bool attaching, const std::string& gfx,
               const std::string& lfx, bool only_gfx, bool only_lfx) {
        auto e = qxtool::resolve_endpoint(which);
        // A bad class id throws before anything is stored, as e is only a local copy until the
        // change below. Empty text picks the module's class.
        auto clsid = [](const std::string& text, REFCLSID fallback) {
            if (text.empty())
                return fallback;
            auto g = qxtool::parse_guid(text);
            if (!g)
                throw Error("class id " + text, "not a GUID", qxtool::kExitUsage);
            return *g;
        };
        if (attaching) {
            // Both sides are set only when neither is named: "attach" alone puts in the module's
            // two, while --gfx alone leaves the LFX as it was.
            bool both = gfx.empty() && lfx.empty();
            if (both || !gfx.empty())
                e.gfx = clsid(gfx, kGfxClsid);
            if (both || !lfx.empty())
                e.lfx = clsid(lfx, kLfxClsid);
        } else {
            // The same rule for the flags: "detach --lfx" makes both false, keeps the GFX and
            // clears the LFX; no flag, or the two together, clears both sides.
            bool both = !only_gfx && !only_lfx;
            if (both || only_gfx)
                e.gfx = GUID_NULL;
            if (both || only_lfx)
                e.lfx = GUID_NULL;
        }
        HRESULT hr = qx::devices::change(e);
        if (FAILED(hr))
            throw Error("endpoint " + which, "can't change: " + qxtool::hresult_reason(hr));
        return done(endpoint_json(e), endpoint_line(e));
    }

    // Takes the steps in order and can be run again: an endpoint of that name and a default chosen
    // earlier are kept. The steps are gathered and printed only at the end, so a failing step
    // leaves an Error and no list.
    int do_setup(const std::string& name) {
        json steps = json::array();
        std::string text;
        auto step = [&](const std::string& what, const std::string& result) {
            steps.push_back({{"step", what}, {"result", result}});
            text += what + ": " + result + "\n";
        };
        // The module registers itself; the loader finds it (and the engines) on its search path.
        HMODULE module = LoadLibraryW(u"QXAPODll.dll");
        if (!module)
            throw Error("QXAPODll.dll", "not found on the library path (build it first)");
        using Register = HRESULT (*)();
        // The middle cast goes through void (*)(), the generic function type that GCC accepts
        // without a cast-function-type warning.
        auto reg = reinterpret_cast<Register>(
            reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
        // Without the entry point hr is E_NOTIMPL, which the loop below doesn't repeat, so a null
        // reg is never called.
        HRESULT hr = reg ? reg() : E_NOTIMPL;
        // Another setup registering at the same moment rewrites the same keys; the registration
        // is the same for both, so going again, after a pause that differs between processes,
        // is right.
        for (int again = 1; again <= 10 && hr == HRESULT_FROM_WIN32(ERROR_KEY_DELETED); ++again) {
            // The base is 5 to 11 ms by process id and grows with each try: for id 1000, 1000 % 7
            // is 6, so the pauses are 11, 22, up to 110 ms, 605 ms in all.
            std::this_thread::sleep_for(std::chrono::milliseconds(again * (5 + ::getpid() % 7)));
            hr = reg();
        }
        // Only now, since reg points into the module and the loop may have called it again.
        FreeLibrary(module);
        if (FAILED(hr))
            throw Error("QXAPODll.dll", "registration failed: " + qxtool::hresult_reason(hr));
        step("module", "registered");
        // A missing RIRUV.DLL is only reported as this step's result; a missing ROVAD.DLL below
        // ends the setup.
        step("RIRUV.DLL", install_engine());
        HMODULE rovad = LoadLibraryW(u"ROVAD.DLL");
        if (!rovad)
            throw Error("ROVAD.DLL", "not found on the library path (build it first)");
        FreeLibrary(rovad);
        step("ROVAD.DLL", "found");
        std::optional<qx::devices::Endpoint> ours;
        for (const auto& e : qx::devices::list())
            if (qx::equal_nocase(e.name, qx::from_utf8(name)))
                ours = e;
        if (ours) {
            step("endpoint " + name, "exists");
        } else {
            // Named by its name: setups run at once make one endpoint, not one each.
            NewEndpoint ne;
            ne.name = name;
            ne.guid_from_name = true;
            try {
                ours = add_endpoint(ne);
                step("endpoint " + name, "added " + qxtool::guid_text(ours->guid));
            } catch (const Error& x) {
                // Matches the reason word for word as add_endpoint throws it; with the text
                // changed in one place only, a setup that loses the race would fail instead of
                // going on.
                if (x.reason() != "exists")
                    throw;
                // Another setup made it a moment ago: the same endpoint, by its name's GUID.
                ours = qx::devices::Endpoint{};
                // Only the GUID is filled in, since the default below needs no more of it.
                ours->guid = endpoint_guid_for_name(name);
                step("endpoint " + name, "exists");
            }
        }
        // A default chosen before stays; without one, the tools would have to guess.
        if (auto chosen = qxtool::default_endpoint(qx::devices::list())) {
            step("default endpoint", qx::to_utf8(chosen->name));
        } else {
            // ours holds a value on every path that gets here: found, added, or rebuilt from the
            // name.
            qxtool::set_default_endpoint(ours->guid);
            step("default endpoint", name + " (chosen now)");
        }
        text.pop_back();
        return done({{"steps", steps}}, text);
    }

    // The build puts the engine next to the tools, the first folder the loader searches; setup
    // only says whether it is there.
    std::string install_engine() {
        // Loading it is the whole test, so it is freed at once.
        if (HMODULE h = LoadLibraryW(u"RIRUV.DLL")) {
            FreeLibrary(h);
            return "found";
        }
        return "not found (no RIRUV.DLL next to the tools): the effects pass audio through";
    }

    std::ostream& out_;
    std::ostream& err_;
    Global g_;
};

} // namespace

// Each call gets a Runner of its own, so option values don't carry over to the next.
int run_host(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return Runner(out, err).run(args);
}

} // namespace qxhost
