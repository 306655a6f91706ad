// fold: how a stream wider than its endpoint folds the channels the mixer drops (the LFX's
// block), on unless switched off.
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

namespace word = riruv::word;
constexpr std::uint32_t kBlock = riruv::block::kFold;

// The words the verb sets, with what its help says of each.
const struct {
    std::uint32_t word;
    const char* what;
} kWords[] = {
    {word::kFoldCentre, "level of the centre in the front pair"},
    {word::kFoldSurround, "level of a surround, side or back channel in the pair it joins"},
    {word::kFoldLfe, "level of the LFE in the front pair, as a factor (0 leaves it out)"},
};

int effect_fold(const Session& s, const EffectOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    for (const auto& k : kWords)
        o.set_word(w, describe(kBlock, k.word), k.word);
    nlohmann::json j{{"centre_db", w.f32(word::kFoldCentre)},
                     {"surround_db", w.f32(word::kFoldSurround)},
                     {"lfe", w.f32(word::kFoldLfe)}};
    j["summary"] = "centre " + format_number(w.f32(word::kFoldCentre)) + " dB, surround " +
                   format_number(w.f32(word::kFoldSurround)) + " dB, LFE x" +
                   format_number(w.f32(word::kFoldLfe));
    // The engine folds until told otherwise, so the block stays on unless --off is given.
    auto sw = o.switched();
    return finish_effect(s, w, sw ? sw : std::optional<bool>(true), o.no_commit, n, kBlock, "fold",
                         j);
}

} // namespace

void add_fold_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EffectOptions>();
    auto* fold = app.add_subcommand(
        "fold", "fold-down of streams wider than the endpoint into the channels it keeps (LFX)");
    for (const auto& k : kWords)
        o->add_word(fold, describe(kBlock, k.word), k.what);
    o->add_switch(fold);
    verbs.push_back({fold, [&s, o] { return effect_fold(s, *o); }});
}

} // namespace qxtool
