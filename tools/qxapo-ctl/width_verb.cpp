// width: the streams' stereo width and gain (the LFX's block).
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

// The width stays text until the verb runs, so that an empty string can mean it was not given.
struct WidthOptions : EffectOptions {
    std::string width;
};

namespace word = riruv::word;
constexpr std::uint32_t kBlock = riruv::block::kStreamGain;

// The words the verb sets as options (the width is its argument).
constexpr WordOption kWords[] = {{word::kStreamGain, "the streams' gain"}};

int effect_width(const Session& s, const WidthOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    // Without the argument the width word is not written here, so the gain can be set alone.
    if (!o.width.empty())
        w.set_u32(word::kWidth, word_value(describe(kBlock, word::kWidth), o.width, "width"));
    // The options go into the words before the result is read from them, so the JSON and the
    // summary tell the new values.
    o.set_words(w, kBlock, kWords);
    nlohmann::json j{{"width", w.f32(word::kWidth)}, {"gain_db", w.f32(word::kStreamGain)}};
    j["summary"] = "width " + format_number(w.f32(word::kWidth)) + ", gain " +
                   format_number(w.f32(word::kStreamGain)) + " dB";
    auto sw = o.switched();
    // With no switch given, true is passed on in its place.
    return finish_effect(s, w, sw ? sw : std::optional<bool>(true), o.no_commit, n, kBlock, "width",
                         j);
}

} // namespace

void add_width_verb(CLI::App& app, Session& s, Verbs& verbs) {
    // Shared, because the option writes into o->width at parse time and the stored lambda reads it
    // after this function has returned.
    auto o = std::make_shared<WidthOptions>();
    auto* c =
        add_effect_command(app, *o, "width", "the streams' stereo width and gain (LFX)", kBlock,
                           kWords, [&](CLI::App* w) {
                               w->add_option("W", o->width,
                                             "0 mono, 1 unchanged, 2 twice as wide (" +
                                                 range_help(describe(kBlock, word::kWidth)) + ")");
                           });
    verbs.push_back({c, [&s, o] { return effect_width(s, *o); }});
}

} // namespace qxtool
