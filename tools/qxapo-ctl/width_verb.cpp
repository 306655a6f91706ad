// width: the streams' stereo width and gain (the LFX's block).
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

struct WidthOptions : EffectOptions {
    std::string width;
};

int effect_width(const Session& s, const WidthOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, reference::kStreamBlock);
    if (!o.width.empty())
        w.set_f32(1, number_text(o.width, "width", Unit::Plain, 0, 2));
    if (auto g = o.number("gain", Unit::Db, -60, 24))
        w.set_f32(0, *g);
    nlohmann::json j{{"width", w.f32(1)}, {"gain_db", w.f32(0)}};
    j["summary"] = "width " + format_number(w.f32(1)) + ", gain " + format_number(w.f32(0)) + " dB";
    auto sw = o.switched();
    return finish_effect(s, w, sw ? sw : std::optional<bool>(true), o.no_commit, n,
                         reference::kStreamBlock, "width", j);
}

} // namespace

void add_width_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<WidthOptions>();
    auto* width = app.add_subcommand("width", "the streams' stereo width and gain (LFX)");
    width->add_option("W", o->width, "0 mono, 1 unchanged, 2 twice as wide");
    o->add_value(width, "gain", "the streams' gain in dB (-60 to +24)");
    o->add_switch(width);
    verbs.push_back({width, [&s, o] { return effect_width(s, *o); }});
}

} // namespace qxtool
