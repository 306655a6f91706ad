// serve where the build has no HTTP server (qxapo-ctl.exe): the verb exists, says why it can't
// run, and exits 1.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

namespace {

// The Linux verb's options, so that its command lines get the refusal, not a usage error.
struct Unused {
    std::string port, listen, presets;
    bool open = false;
};

} // namespace

void add_serve_verb(CLI::App& app, Session&, Verbs& verbs) {
    auto o = std::make_shared<Unused>();
    auto* c = app.add_subcommand("serve", "the control panel in the browser (Linux only)");
    c->add_option("--port", o->port, "as on Linux (docs/panel.md)");
    c->add_option("--listen", o->listen, "as on Linux");
    c->add_option("--presets", o->presets, "as on Linux");
    c->add_flag("--open", o->open, "as on Linux");
    verbs.push_back({c, [o]() -> int {
                         throw Error("serve",
                                     "not available in the Windows build: the HTTP library it "
                                     "uses is a Linux library (docs/panel.md)");
                     }});
}

} // namespace qxtool
