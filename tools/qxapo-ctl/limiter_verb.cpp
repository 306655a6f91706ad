// limiter: the look-ahead limiter on the output.
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

namespace word = riruv::word;
constexpr std::uint32_t kBlock = riruv::block::kLimiter;

// The words the verb sets, with what its help says of each.
constexpr WordOption kWords[] = {
    {word::kCeiling, "ceiling"},
    {word::kRelease, "release time, e.g. 100ms"},
    {word::kTruePeak, "on or off: keep the points between samples under the ceiling"},
};

// The words given as options are set in w first, and the report is then read back from w, so it
// also shows the values the command line left alone.
int effect_limiter(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    o.set_words(w, kBlock, kWords);
    // This word is an integer flag, unlike the two floats beside it; whatever isn't zero counts as
    // on.
    const bool true_peak = w.u32(word::kTruePeak) != 0;
    nlohmann::json j{{"ceiling_dbfs", w.f32(word::kCeiling)},
                     {"release_ms", w.f32(word::kRelease)},
                     {"true_peak", true_peak}};
    j["summary"] = "ceiling " + format_number(w.f32(word::kCeiling)) + " dBFS, release " +
                   format_number(w.f32(word::kRelease)) + " ms, true peak " +
                   (true_peak ? "on" : "off");
    // The switch is handed on as given, where fold turns a missing one into on.
    return finish_effect(s, w, o.switched(), o.no_commit, n, kBlock, "limiter", j);
}

} // namespace

void add_limiter_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EffectOptions>();
    // The table passed here is the one effect_limiter hands to set_words, so a new entry gets its
    // option and its write together. The JSON and the summary list their words by hand and need
    // their own line.
    auto* c = add_effect_command(app, *o, "limiter", "the look-ahead limiter on the output", kBlock,
                                 kWords);
    verbs.push_back({c, [&s, o] { return effect_limiter(s, *o); }});
}

} // namespace qxtool
