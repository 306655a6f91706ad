// width: the streams' stereo width and gain (the LFX's block).
#include "effect_verb.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

struct WidthOptions : EffectOptions {
    std::string width;
};

namespace word = riruv::word;
constexpr std::uint32_t kBlock = riruv::block::kStreamGain;

int effect_width(const Session& s, const WidthOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    if (!o.width.empty())
        w.set_u32(word::kWidth, word_value(describe(kBlock, word::kWidth), o.width, "width"));
    o.set_word(w, describe(kBlock, word::kStreamGain), word::kStreamGain);
    nlohmann::json j{{"width", w.f32(word::kWidth)}, {"gain_db", w.f32(word::kStreamGain)}};
    j["summary"] = "width " + format_number(w.f32(word::kWidth)) + ", gain " +
                   format_number(w.f32(word::kStreamGain)) + " dB";
    auto sw = o.switched();
    return finish_effect(s, w, sw ? sw : std::optional<bool>(true), o.no_commit, n, kBlock, "width",
                         j);
}

} // namespace

void add_width_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<WidthOptions>();
    auto* width = app.add_subcommand("width", "the streams' stereo width and gain (LFX)");
    width->add_option("W", o->width,
                      "0 mono, 1 unchanged, 2 twice as wide (" +
                          range_help(describe(kBlock, word::kWidth)) + ")");
    o->add_word(width, describe(kBlock, word::kStreamGain), "the streams' gain");
    o->add_switch(width);
    verbs.push_back({width, [&s, o] { return effect_width(s, *o); }});
}

} // namespace qxtool
