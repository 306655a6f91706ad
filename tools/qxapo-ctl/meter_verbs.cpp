// meters: the record the GFX writes back, once or redrawn until interrupted.
#include <atomic>
#include <chrono>
#include <iostream>
#include <sstream>
#include <thread>

#include "ctl_render.h"
#include "qxtools/platform_seam.h"
#include "qxtools/meter_record.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

struct MeterOptions {
    bool watch = false;
    std::string interval = "0.2";
    int count = 0;
};

using Clock = std::chrono::steady_clock;

// A frame drawn over the one before on a terminal: back to its first line, every line cleared
// to its end, and whatever the last frame had below this one cleared too, so nothing stale stays.
void redraw(std::ostream& out, const std::string& frame, std::size_t* lines_before) {
    if (*lines_before)
        out << "\x1b[" << *lines_before << "A";
    out << "\r";
    std::size_t lines = 0;
    for (char c : frame) {
        if (c == '\n') {
            out << "\x1b[K";
            ++lines;
        }
        out << c;
    }
    out << "\x1b[J";
    *lines_before = lines;
}

int watch_meters(const Session& s, const MeterOptions& o, std::int32_t n, double interval) {
    const bool terminal = &s.out == &std::cout && stdout_is_terminal();
    // Ctrl-C (or SIGTERM) and q end the watch, as asked: status 0.
    std::atomic<bool> stop{false};
    StopSignals on_signal(&stop);
    TerminalKeys keys;
    // A reading is old once its sequence number has not moved for a second, or three redraws.
    const double old_after = std::max(1.0, 3 * interval);
    std::optional<std::uint32_t> last_sequence;
    Clock::time_point changed = Clock::now();
    std::size_t lines = 0;
    for (int i = 0; !stop && (o.count <= 0 || i < o.count); ++i) {
        auto m = store::meters(n);
        std::optional<std::uint32_t> sequence;
        if (m)
            sequence = decode_meter_record(*m).sequence;
        if (sequence != last_sequence) {
            last_sequence = sequence;
            changed = Clock::now();
        }
        const double still = std::chrono::duration<double>(Clock::now() - changed).count();
        const std::optional<double> old_for =
            m && still >= old_after ? std::optional<double>(still) : std::nullopt;
        if (s.json_out) {
            json j = m ? meters_json(*m) : json(nullptr);
            if (m)
                j["old"] = old_for.has_value();
            s.out << j.dump() << "\n";
        } else {
            std::ostringstream frame;
            draw_meters(frame, m, old_for);
            if (terminal)
                redraw(s.out, frame.str(), &lines);
            else
                s.out << frame.str();
        }
        s.out.flush();
        if (o.count > 0 && i + 1 == o.count)
            break;
        for (auto until = Clock::now() + std::chrono::duration<double>(interval);
             !stop && Clock::now() < until;) {
            for (int k; (k = keys.key()) >= 0;)
                if (k == 'q' || k == 'Q')
                    stop = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return kExitOk;
}

int show_meters(const Session& s, const MeterOptions& o) {
    double interval = 0;
    if (!parse_seconds(o.interval, &interval) || interval < 0.01 || interval > 60)
        throw Error("--interval " + o.interval, "not a time from 10ms to 60s (e.g. 0.5, 250ms, 1s)",
                    kExitUsage);
    std::int32_t n = s.device_number();
    if (o.watch)
        return watch_meters(s, o, n, interval);
    auto m = store::meters(n);
    if (s.json_out) {
        s.out << (m ? meters_json(*m) : json(nullptr)).dump(2) << "\n";
        return kExitOk;
    }
    draw_meters(s.out, m);
    return kExitOk;
}

} // namespace

void add_meter_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<MeterOptions>();
    auto* meters = app.add_subcommand("meters", "the meters the GFX writes back");
    meters->add_flag("--watch", o->watch, "redraw in place until q or Ctrl-C");
    meters->add_option("--interval", o->interval,
                       "time between redraws: 0.5, 250ms, 1s (default 0.2 s)");
    meters->add_option("--count", o->count, "stop after this many redraws");
    verbs.push_back({meters, [&s, o] { return show_meters(s, *o); }});
}

} // namespace qxtool
