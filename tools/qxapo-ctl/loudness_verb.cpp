// loudness: compensation at low volume, low and high shelves that grow as the volume falls.
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

namespace word = riruv::word;
constexpr std::uint32_t kBlock = riruv::block::kLoudness;

// The words the verb sets, with what its help says of each.
constexpr WordOption kWords[] = {
    {word::kLoudnessReference, "volume at which nothing is added"},
    {word::kLoudnessLowHz, "low shelf frequency"},
    {word::kLoudnessHighHz, "high shelf frequency"},
    {word::kLoudnessLowBoost, "low boost per dB of attenuation"},
    {word::kLoudnessHighBoost, "high boost per dB of attenuation"},
    {word::kLoudnessMaxBoost, "largest boost"},
};

// Follows the same path as the limiter: options into w, report out of w, then finish_effect with
// the device number, the block and the switch. The block must be the same kBlock that w was opened
// with.
int effect_loudness(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    o.set_words(w, kBlock, kWords);
    // Read after set_words, so a run that gives only one option still reports all six values, the
    // other five as w held them.
    nlohmann::json j{{"reference_db", w.f32(word::kLoudnessReference)},
                     {"low_hz", w.f32(word::kLoudnessLowHz)},
                     {"high_hz", w.f32(word::kLoudnessHighHz)},
                     {"low_boost", w.f32(word::kLoudnessLowBoost)},
                     {"high_boost", w.f32(word::kLoudnessHighBoost)},
                     {"max_boost_db", w.f32(word::kLoudnessMaxBoost)}};
    // Only the reference goes into the one-line summary; the shelves' frequencies and boosts
    // appear in the JSON fields alone.
    j["summary"] = "reference " + format_number(w.f32(word::kLoudnessReference)) + " dB";
    return finish_effect(s, w, o.switched(), o.no_commit, n, kBlock, "loudness", j);
}

} // namespace

void add_loudness_verb(CLI::App& app, Session& s, Verbs& verbs) {
    // Owned jointly with the lambda below, because the options are filled during parsing, after
    // this function has ended. The Session is held by reference and must outlive the verbs.
    auto o = std::make_shared<EffectOptions>();
    auto* c = add_effect_command(app, *o, "loudness", "loudness compensation at low volume", kBlock,
                                 kWords);
    verbs.push_back({c, [&s, o] { return effect_loudness(s, *o); }});
}

} // namespace qxtool
