// serve where the build has no HTTP server (qxapo-ctl.exe): the verb exists, says why it can't
// run, and exits 1.
#include <CLI/CLI.hpp>

#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

void add_serve_verb(CLI::App& app, Session&, Verbs& verbs) {
    auto* c = app.add_subcommand("serve", "the control panel in the browser (Linux only)");
    c->allow_extras();
    verbs.push_back({c, []() -> int {
                         throw Error("serve",
                                     "not available in the Windows build: the HTTP library it "
                                     "uses is a Linux library (docs/panel.md)");
                     }});
}

} // namespace qxtool
