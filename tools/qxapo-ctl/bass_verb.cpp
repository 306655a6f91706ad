// bass: bass management, the small speakers' low end redirected into the LFE.
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

namespace word = riruv::word;
constexpr std::uint32_t kBlock = riruv::block::kBass;

// The words the verb sets, with what its help says of each.
constexpr WordOption kWords[] = {
    {word::kCrossover, "crossover frequency"},
    {word::kBassLevel, "level of the redirected bass"},
    {word::kSmallChannels, "channels that are not full-range: a list such as 6,7, a mask or none"},
    {word::kLfeBoost, "on or off: the engine adds the LFE's +10 dB in-band gain (off: the "
                      "subwoofer does, and the redirected bass joins the LFE 10 dB down)"},
};

int effect_bass(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    o.set_words(w, kBlock, kWords);
    nlohmann::json j{{"crossover_hz", w.f32(word::kCrossover)},
                     {"level_db", w.f32(word::kBassLevel)},
                     {"small_channels", w.u32(word::kSmallChannels)},
                     {"lfe_boost", w.u32(word::kLfeBoost) != 0}};
    j["summary"] = "crossover " + format_number(w.f32(word::kCrossover)) + " Hz, level " +
                   format_number(w.f32(word::kBassLevel)) + " dB";
    return finish_effect(s, w, o.switched(), o.no_commit, n, kBlock, "bass", j);
}

} // namespace

void add_bass_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EffectOptions>();
    auto* c = add_effect_command(app, *o, "bass", "bass management: crossover into the LFE", kBlock,
                                 kWords);
    verbs.push_back({c, [&s, o] { return effect_bass(s, *o); }});
}

} // namespace qxtool
