// bass: bass management, the small speakers' low end redirected into the LFE.
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

int effect_bass(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, reference::kBassBlock);
    if (auto f = o.number("crossover", Unit::Hz, 20, 300))
        w.set_f32(0, *f);
    if (auto g = o.number("level", Unit::Db, -24, 12))
        w.set_f32(1, *g);
    if (auto small = o.text("small"))
        w.set_u32(2, *small == "none" ? 0 : channel_mask(*small));
    nlohmann::json j{
        {"crossover_hz", w.f32(0)}, {"level_db", w.f32(1)}, {"small_channels", w.u32(2)}};
    j["summary"] =
        "crossover " + format_number(w.f32(0)) + " Hz, level " + format_number(w.f32(1)) + " dB";
    return finish_effect(s, w, o.switched(), o.no_commit, n, reference::kBassBlock, "bass", j);
}

} // namespace

void add_bass_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EffectOptions>();
    auto* bass = app.add_subcommand("bass", "bass management: crossover into the LFE");
    o->add_value(bass, "crossover", "crossover frequency (20 to 300 Hz)");
    o->add_value(bass, "level", "level of the redirected bass in dB (-24 to +12)");
    o->add_value(bass, "small", "channels that are not full-range: a list such as 6,7 or a mask");
    o->add_switch(bass);
    verbs.push_back({bass, [&s, o] { return effect_bass(s, *o); }});
}

} // namespace qxtool
