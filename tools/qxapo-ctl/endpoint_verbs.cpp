// speaker-config and volume: what the endpoint is asked for outside the parameter blocks.
#include <cmath>

#include "option_units.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/param_store.h"
#include "qxtools/platform_seam.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

// Empty text means the option was not given.
struct SpeakerOptions {
    std::string layout, full_range, physical;
};

int speaker_config(const Session& s, const SpeakerOptions& o) {
    const Layout& l = layout_by_name(o.layout);
    // Without --physical, the layout's own speakers are requested as the physical ones too.
    DWORD physical = o.physical.empty() ? l.mask : parse_speaker_mask(o.physical);
    std::int32_t n = s.device_number();
    // This only leaves a request for the GFX's next initialization; unlike the effect verbs, there
    // is no commit.
    store::request_speaker_config(n, l.mask, physical);
    json j{{"device", n}, {"channel_mask", l.mask}, {"physical_mask", physical}};
    std::string text = "device " + std::to_string(n) + ": " + l.name +
                       " requested for the GFX's next initialization";
    // The full-range request is written only when the option was given. "none" is text too, so it
    // does write a mask.
    if (!o.full_range.empty()) {
        DWORD fr = parse_speaker_mask(o.full_range);
        store::request_full_range(n, fr);
        j["full_range_mask"] = fr;
    }
    return s.done(j, text);
}

// Without a value this only reads the volume.
int do_volume(const Session& s, const std::string& text) {
    auto e = s.resolve();
    if (!text.empty())
        set_master_volume(e.guid, parse_volume(text));
    // Read back even after setting, so the report gives the endpoint's own value and not the text
    // typed.
    float v = master_volume(e.guid);
    // Rounds the percentage to one decimal: 0.3333 becomes 333.3, then 333, then 33.3%. The JSON
    // keeps the unrounded 0 to 1 value.
    return s.done({{"endpoint", endpoint_id_text(e.guid)}, {"volume", v}},
                  to_utf8(e.name) + ": volume " + format_number(std::round(v * 1000) / 10) + "%");
}

} // namespace

void add_endpoint_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<SpeakerOptions>();
    auto* speakers = app.add_subcommand(
        "speaker-config", "ask for a speaker layout at the GFX's next initialization");
    speakers->add_option("LAYOUT", o->layout, "mono, stereo, quad, 5.1, 5.1-surround, 7.1")
        ->required();
    speakers->add_option("--physical", o->physical,
                         "the physical speakers (default: the layout's)");
    speakers->add_option("--full-range", o->full_range,
                         "the full-range speakers, e.g. FL,FR or none");
    verbs.push_back({speakers, [&s, o] { return speaker_config(s, *o); }});

    // CLI11 writes into this string during parsing and the callback reads it later, so both need
    // it to outlive this function.
    auto volume_text = std::make_shared<std::string>();
    auto* volume = app.add_subcommand("volume", "show or set the endpoint's master volume");
    volume->add_option("V", *volume_text, "0 to 1, or a percentage such as 50%");
    verbs.push_back({volume, [&s, volume_text] { return do_volume(s, *volume_text); }});
}

} // namespace qxtool
