// eq band/bank/preamp/show/import: the reference engine's equalizer banks.
#include "ctl_files.h"
#include "effect_verb.h"
#include "qxtools/eq_text.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

constexpr const char* kTypeNames[] = {"off",     "peak",     "lowshelf", "highshelf",
                                      "lowpass", "highpass", "notch",    "bandpass"};

struct EqOptions : EffectOptions {
    int bank = 0, band = 0;
    bool stream = false, check_only = false;
    std::string preamp, file;
};

std::string bank_label(int bank, bool stream) {
    return std::string(stream ? "stream " : "") + "eq bank " + std::to_string(bank);
}

int eq_band(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    int block = reference::eq_block(o.bank, o.stream);
    reference::Words w(n, block);
    std::size_t at = 2 + 4 * static_cast<std::size_t>(o.band);
    if (auto type = o.text("type")) {
        FilterType t{};
        if (*type == "off")
            w.set_u32(at, 0);
        else if (!parse_filter_type(*type, &t) || !reference::engine_filter_type(t))
            throw Error("--type " + *type,
                        "unknown (peak, lowshelf, highshelf, lowpass, highpass, notch, "
                        "bandpass, off)",
                        kExitUsage);
        else
            w.set_u32(at, *reference::engine_filter_type(t));
    } else if (w.u32(at) == 0) {
        w.set_u32(at, 1); // a band given values without a type is a peak
    }
    if (auto f = o.number("freq", Unit::Hz, 10, 24000))
        w.set_f32(at + 1, *f);
    if (auto g = o.number("gain", Unit::Db, -24, 24))
        w.set_f32(at + 2, *g);
    if (auto q = o.number("q", Unit::Plain, 0.1, 20))
        w.set_f32(at + 3, *q);
    std::uint32_t type = w.u32(at);
    json j{{"bank", o.bank},        {"stream", o.stream},
           {"band", o.band},        {"type", type < 8 ? kTypeNames[type] : "?"},
           {"freq", w.f32(at + 1)}, {"gain_db", w.f32(at + 2)},
           {"q", w.f32(at + 3)}};
    j["summary"] = "band " + std::to_string(o.band) + " " + j["type"].get<std::string>() + " " +
                   format_number(w.f32(at + 1)) + " Hz " + format_number(w.f32(at + 2)) + " dB Q " +
                   format_number(w.f32(at + 3));
    return finish_effect(s, w, true, o.no_commit, n, block, bank_label(o.bank, o.stream), j);
}

int eq_bank(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    int block = reference::eq_block(o.bank, o.stream);
    reference::Words w(n, block);
    if (auto g = o.number("gain", Unit::Db, -24, 24))
        w.set_f32(1, *g);
    if (auto channels = o.text("channels"))
        w.set_u32(0, channel_mask(*channels));
    json j{{"bank", o.bank}, {"gain_db", w.f32(1)}, {"channels", w.u32(0)}};
    j["summary"] = "gain " + format_number(w.f32(1)) + " dB";
    return finish_effect(s, w, o.switched(), o.no_commit, n, block, bank_label(o.bank, o.stream),
                         j);
}

int eq_preamp(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    reference::Words w(n, reference::kPreampBlock);
    w.set_f32(0, number_text(o.preamp, "preamp", Unit::Db, -24, 24));
    json j{{"preamp_db", w.f32(0)}, {"summary", format_number(w.f32(0)) + " dB"}};
    return finish_effect(s, w, true, o.no_commit, n, reference::kPreampBlock, "preamp", j);
}

int eq_show(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    int block = reference::eq_block(o.bank, o.stream);
    reference::Words w(n, block);
    json bands = json::array();
    std::ostringstream text;
    text << bank_label(o.bank, o.stream) << " (block " << block
         << "): " << (w.enabled() ? "on" : "off") << ", gain " << format_number(w.f32(1))
         << " dB, channels 0x" << std::hex << w.u32(0) << std::dec;
    for (int b = 0; b < reference::kBandsPerBank; ++b) {
        std::size_t at = 2 + 4 * static_cast<std::size_t>(b);
        std::uint32_t type = w.u32(at);
        const char* name = type < 8 ? kTypeNames[type] : "?";
        bands.push_back({{"band", b},
                         {"type", name},
                         {"freq", w.f32(at + 1)},
                         {"gain_db", w.f32(at + 2)},
                         {"q", w.f32(at + 3)}});
        if (type != 0)
            text << "\n  " << b << ": " << name << " " << format_number(w.f32(at + 1)) << " Hz "
                 << format_number(w.f32(at + 2)) << " dB Q " << format_number(w.f32(at + 3));
    }
    return s.done({{"block", block},
                   {"enabled", w.enabled()},
                   {"gain_db", w.f32(1)},
                   {"channels", w.u32(0)},
                   {"bands", bands}},
                  text.str());
}

int eq_import(const Session& s, const EqOptions& o) {
    EqProfile p = parse_eq_text(slurp(o.file), o.file);
    json filters = json::array();
    std::ostringstream text;
    text << "preamp " << format_number(p.preamp_db) << " dB, " << p.filters.size() << " filters";
    for (const auto& f : p.filters) {
        filters.push_back({{"number", f.number},
                           {"on", f.on},
                           {"type", filter_type_name(f.type)},
                           {"freq", f.freq},
                           {"gain_db", f.gain_db},
                           {"q", f.q}});
        text << "\n  " << f.number << ": " << (f.on ? "on " : "off") << " "
             << filter_type_name(f.type) << " " << format_number(f.freq) << " Hz "
             << format_number(f.gain_db) << " dB Q " << format_number(f.q);
    }
    json j{{"preamp_db", p.preamp_db}, {"filters", filters}};
    if (!o.check_only) {
        std::int32_t n = s.device_number();
        reference::apply_profile(n, p, o.bank, o.stream, o.file);
        int block = reference::eq_block(o.bank, o.stream);
        j["block"] = block;
        text << "\nwritten to block " << block;
        s.commit_unless(o.no_commit, n, &j, &text);
    }
    return s.done(j, text.str());
}

} // namespace

void add_eq_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<EqOptions>();
    auto* eq = app.add_subcommand("eq", "the equalizer banks (reference engine)");
    eq->require_subcommand(1, 1);
    auto eq_target = [&](CLI::App* c) {
        c->add_option("--bank", o->bank, "the bank (global 0 to 7, streams' 0 to 3; default 0)");
        c->add_flag("--stream", o->stream, "the streams' banks (LFX) instead of the global ones");
    };
    auto* eband = eq->add_subcommand("band", "set one band of a bank (and switch the bank on)");
    eband->add_option("N", o->band, "the band, 0 to 14")->required()->check(CLI::Range(0, 14));
    eq_target(eband);
    o->add_value(eband, "type",
                 "peak, lowshelf, highshelf, lowpass, highpass, notch, bandpass, off");
    o->add_value(eband, "freq", "frequency, e.g. 1k or 250Hz (10 Hz to 24 kHz)");
    o->add_value(eband, "gain", "gain, e.g. -3dB (-24 to +24)");
    o->add_value(eband, "q", "Q (0.1 to 20)");
    o->add_no_commit(eband);
    auto* ebank = eq->add_subcommand("bank", "a bank's gain, channels and switch");
    ebank->add_option("B", o->bank, "the bank")->required();
    ebank->add_flag("--stream", o->stream, "the streams' banks (LFX)");
    o->add_value(ebank, "gain", "the bank's gain in dB (-24 to +24)");
    o->add_value(ebank, "channels", "channels it applies to: a list such as 0,1 or a mask; all");
    o->add_switch(ebank);
    auto* epre = eq->add_subcommand("preamp", "the gain before the EQ, every channel");
    epre->add_option("GAIN", o->preamp, "e.g. -6dB (-24 to +24)")->required();
    o->add_no_commit(epre);
    auto* eshow = eq->add_subcommand("show", "a bank's bands");
    eq_target(eshow);
    auto* eimport = eq->add_subcommand(
        "import", "write a text EQ profile (\"Preamp: -6.1 dB\", \"Filter 1: ON PK Fc 105 "
                  "Hz Gain -3.5 dB Q 0.70\") into a bank");
    eimport->add_option("FILE", o->file)->required();
    eq_target(eimport);
    eimport->add_flag("--check", o->check_only, "only read and show the profile");
    o->add_no_commit(eimport);

    verbs.push_back({eband, [&s, o] { return eq_band(s, *o); }});
    verbs.push_back({ebank, [&s, o] { return eq_bank(s, *o); }});
    verbs.push_back({epre, [&s, o] { return eq_preamp(s, *o); }});
    verbs.push_back({eshow, [&s, o] { return eq_show(s, *o); }});
    verbs.push_back({eimport, [&s, o] { return eq_import(s, *o); }});
}

} // namespace qxtool
