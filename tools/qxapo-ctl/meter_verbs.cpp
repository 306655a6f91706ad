// meters: the record the GFX writes back, once or redrawn until interrupted.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "ctl_render.h"
#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

std::atomic<bool> interrupted{false};

struct MeterOptions {
    bool watch = false;
    double interval = 0.2;
    int count = 0;
};

int show_meters(const Session& s, const MeterOptions& o) {
    std::int32_t n = s.device_number();
    if (!o.watch) {
        auto m = store::meters(n);
        if (s.json_out) {
            s.out << (m ? meters_json(*m) : json(nullptr)).dump(2) << "\n";
            return kExitOk;
        }
        draw_meters(s.out, m);
        return kExitOk;
    }
    bool terminal = &s.out == &std::cout && stdout_is_terminal();
    interrupted = false;
    auto previous = std::signal(SIGINT, [](int) { interrupted = true; });
    for (int i = 0; !interrupted && (o.count <= 0 || i < o.count); ++i) {
        auto m = store::meters(n);
        if (s.json_out) {
            s.out << (m ? meters_json(*m) : json(nullptr)).dump() << "\n";
        } else {
            if (terminal && i > 0)
                s.out << "\x1b[" << (m ? 9 : 1) << "A"; // back to the first line
            draw_meters(s.out, m);
        }
        s.out.flush();
        if (o.count > 0 && i + 1 == o.count)
            break;
        std::this_thread::sleep_for(std::chrono::duration<double>(o.interval));
    }
    std::signal(SIGINT, previous);
    return kExitOk;
}

} // namespace

void add_meter_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<MeterOptions>();
    auto* meters = app.add_subcommand("meters", "the meters the GFX writes back");
    meters->add_flag("--watch", o->watch, "redraw until interrupted");
    meters->add_option("--interval", o->interval, "seconds between redraws (default 0.2)")
        ->check(CLI::Range(0.01, 60.0));
    meters->add_option("--count", o->count, "stop after this many redraws");
    verbs.push_back({meters, [&s, o] { return show_meters(s, *o); }});
}

} // namespace qxtool
