// serve: the control panel in the browser, until Ctrl-C or SIGTERM (on Windows a console event).
#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <thread>

#include "qxctl/panel_server.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

namespace {

// Filled by the command line parser; the values here are what a command line without the options
// gets.
struct ServeOptions {
    int port = 0;
    std::string listen, presets;
    bool open = false;
};

// Runs the panel on the calling thread until a signal sets the flag. Errors from binding the port
// leave through the PanelServer constructor, before anything is printed to the output.
int serve(const Session& s, const ServeOptions& o) {
    panel::ServerOptions so;
    so.port = o.port;
    so.listen = o.listen;
    // --presets wins over the default folder; with neither, the path stays empty.
    if (!o.presets.empty())
        so.presets = file_path(o.presets);
    else if (auto folder = default_presets_folder())
        so.presets = *folder;
    // Declared before the signal object that holds its address, so it is destroyed after it.
    std::atomic<bool> stop{false};
    StopSignals on_signal(&stop);
    panel::PanelServer server(so);
    if (!o.listen.empty())
        s.err << "qxapo-ctl: serve: warning: listening on " << o.listen
              << ", not only on this machine's loopback: anyone who reaches it and learns the "
                 "token can change the effects\n";
    // Returns once the listeners run, so the address printed next already answers. The port was
    // settled when the server was constructed, even for --port 0.
    server.start();
    s.out << "qxapo-ctl serve: the panel is at " << server.url() << "\n"
          << "port " << server.port() << "; presets in " << path_text(so.presets)
          << "; Ctrl-C stops it" << std::endl;
    // Failing to open a browser is only reported: the panel goes on serving.
    if (o.open) {
        std::string why;
        if (!open_in_browser(server.url(), &why))
            s.err << "qxapo-ctl: serve: --open: " << why << " (open the address above)\n";
    }
    // The flag is polled, so a signal takes effect after up to about 50 ms.
    while (!stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Wakes the open event streams and joins the listener threads, so "stopped" is printed when
    // they have ended.
    server.stop();
    s.out << "qxapo-ctl serve: stopped" << std::endl;
    return kExitOk;
}

} // namespace

void add_serve_verb(CLI::App& app, Session& s, Verbs& verbs) {
    // The parser writes into these options after this function has returned. The verb's lambda
    // holds a share of them, which keeps them alive until it runs; the session is held by
    // reference and must outlive the verb.
    auto o = std::make_shared<ServeOptions>();
    auto* c = app.add_subcommand(
        "serve", "the control panel in the browser: a page and a JSON API on this machine "
                 "(docs/panel.md), until Ctrl-C");
    c->add_option("--port", o->port, "the port (default 0: a free one, printed)")
        ->check(CLI::Range(0, 65535));
    c->add_option("--listen", o->listen,
                  "listen on this address instead of 127.0.0.1 and ::1 only (a warning is "
                  "printed: other machines can then reach it)");
    c->add_option("--presets", o->presets,
                  "the folder of the panel's named presets (default: presets beside the "
                  "registry file; on Windows %LOCALAPPDATA%\\QXAPO\\presets)");
    c->add_flag("--open", o->open, "open the panel in the desktop's browser");
    verbs.push_back({c, [&s, o] { return serve(s, *o); }});
}

} // namespace qxtool
