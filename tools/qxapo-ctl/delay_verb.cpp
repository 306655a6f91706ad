// delay: a channel's delay, as a time or as the distance its speaker is nearer.
#include <bit>

#include "effect_verb.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

namespace {

// CLI11 writes the parsed CHANNEL and TIME into these fields, so the verb may read them only after
// parsing.
struct DelayOptions : EffectOptions {
    int channel = 0;
    std::string time;
};

constexpr std::uint32_t kBlock = riruv::block::kChannelDelay;

// Sets one word of the delay block: the channel number is also the word's index, so channel 3's
// delay is word 3.
int effect_delay(const Session& s, const DelayOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, kBlock);
    const auto channel = static_cast<std::uint32_t>(o.channel);
    const layout::Word& d = describe(kBlock, channel);
    const std::string& text = o.time;
    float ms = 0;
    // Text ending in m without "ms" in it is a distance: "0.4m" comes here, while "1.5ms" or "2"
    // goes to word_value. The empty test must come first, since back() needs a character.
    if (!text.empty() && text.back() == 'm' && text.find("ms") == std::string::npos) {
        // A distance: sound travels 0.343 m per millisecond.
        double metres = 0;
        if (!parse_number(text.substr(0, text.size() - 1), &metres) || metres < 0)
            throw Error("distance " + text, "not a distance in metres", kExitUsage);
        // For "0.4m" this gives 0.4 / 0.343, about 1.17 ms.
        ms = static_cast<float>(metres / 0.343);
        // A distance doesn't pass through word_value, so the word's upper limit has to be checked
        // here.
        if (ms > d.max)
            throw Error("distance " + text, "more than " + format_number(d.max) + " ms of delay",
                        kExitUsage);
    } else {
        // word_value returns the float's bit pattern, so the bits are reinterpreted, not converted
        // as a number.
        ms = std::bit_cast<float>(word_value(d, text, "delay"));
    }
    w.set_f32(channel, ms);
    nlohmann::json j{{"channel", o.channel}, {"ms", ms}};
    j["summary"] = "channel " + std::to_string(o.channel) + " " + format_number(ms) + " ms";
    // Setting a delay switches the block on unless --off was given.
    auto sw = o.switched();
    return finish_effect(s, w, sw ? sw : std::optional<bool>(true), o.no_commit, n, kBlock, "delay",
                         j);
}

} // namespace

void add_delay_verb(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<DelayOptions>();
    auto* c = add_effect_command(
        app, *o, "delay", "a channel's delay (speaker distance)", kBlock, {}, [&](CLI::App* d) {
            const int last = static_cast<int>(riruv::kMaxChannels) - 1;
            d->add_option("CHANNEL", o->channel, "0 to " + std::to_string(last))
                ->required()
                ->check(CLI::Range(0, last));
            // The help quotes channel 0's range; effect_delay checks against the chosen channel's
            // own word.
            d->add_option("TIME", o->time,
                          "e.g. 1.5ms, or a distance nearer such as 0.4m (" +
                              range_help(describe(kBlock, 0)) + ")")
                ->required();
        });
    verbs.push_back({c, [&s, o] { return effect_delay(s, *o); }});
}

} // namespace qxtool
