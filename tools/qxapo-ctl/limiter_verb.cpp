// limiter: the look-ahead limiter on the output.
#include "effect_verb.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

int effect_limiter(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, reference::kLimiterBlock);
    if (auto x = o.number("ceiling", Unit::Db, -30, 0))
        w.set_f32(0, *x);
    if (auto x = o.number("release", Unit::Ms, 1, 2000))
        w.set_f32(1, *x);
    if (auto tp = o.text("true-peak")) {
        if (*tp != "on" && *tp != "off")
            throw Error("--true-peak " + *tp, "on or off", kExitUsage);
        w.set_u32(2, *tp == "on" ? 1 : 0);
    }
    nlohmann::json j{
        {"ceiling_dbfs", w.f32(0)}, {"release_ms", w.f32(1)}, {"true_peak", w.u32(2) != 0}};
    j["summary"] = "ceiling " + format_number(w.f32(0)) + " dBFS, release " +
                   format_number(w.f32(1)) + " ms, true peak " + (w.u32(2) ? "on" : "off");
    return finish_effect(s, w, o.switched(), o.no_commit, n, reference::kLimiterBlock, "limiter",
                         j);
}

} // namespace

void add_limiter_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EffectOptions>();
    auto* lim = app.add_subcommand("limiter", "the look-ahead limiter on the output");
    o->add_value(lim, "ceiling", "ceiling in dBFS (-30 to 0)");
    o->add_value(lim, "release", "release time, e.g. 100ms (1 to 2000 ms)");
    o->add_value(lim, "true-peak", "on or off: keep the points between samples under the ceiling");
    o->add_switch(lim);
    verbs.push_back({lim, [&s, o] { return effect_limiter(s, *o); }});
}

} // namespace qxtool
