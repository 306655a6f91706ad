// loudness: compensation at low volume, low and high shelves that grow as the volume falls.
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

int effect_loudness(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, reference::kLoudnessBlock);
    if (auto x = o.number("reference", Unit::Db, -40, 0))
        w.set_f32(0, *x);
    if (auto x = o.number("low-freq", Unit::Hz, 20, 500))
        w.set_f32(1, *x);
    if (auto x = o.number("high-freq", Unit::Hz, 2000, 16000))
        w.set_f32(2, *x);
    if (auto x = o.number("low-boost", Unit::Plain, 0, 1))
        w.set_f32(3, *x);
    if (auto x = o.number("high-boost", Unit::Plain, 0, 1))
        w.set_f32(4, *x);
    if (auto x = o.number("max-boost", Unit::Db, 0, 24))
        w.set_f32(5, *x);
    nlohmann::json j{{"reference_db", w.f32(0)}, {"low_hz", w.f32(1)},
                     {"high_hz", w.f32(2)},      {"low_boost", w.f32(3)},
                     {"high_boost", w.f32(4)},   {"max_boost_db", w.f32(5)}};
    j["summary"] = "reference " + format_number(w.f32(0)) + " dB";
    return finish_effect(s, w, o.switched(), o.no_commit, n, reference::kLoudnessBlock, "loudness",
                         j);
}

} // namespace

void add_loudness_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EffectOptions>();
    auto* loud = app.add_subcommand("loudness", "loudness compensation at low volume");
    o->add_value(loud, "reference", "volume in dB at which nothing is added (-40 to 0)");
    o->add_value(loud, "low-freq", "low shelf frequency (20 to 500 Hz)");
    o->add_value(loud, "high-freq", "high shelf frequency (2 k to 16 kHz)");
    o->add_value(loud, "low-boost", "low boost per dB of attenuation (0 to 1)");
    o->add_value(loud, "high-boost", "high boost per dB of attenuation (0 to 1)");
    o->add_value(loud, "max-boost", "largest boost in dB (0 to 24)");
    o->add_switch(loud);
    verbs.push_back({loud, [&s, o] { return effect_loudness(s, *o); }});
}

} // namespace qxtool
