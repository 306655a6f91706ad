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

namespace word = riruv::word;

const char* type_name(std::uint32_t type) {
    return reference::engine_type_name(type);
}

// Every bank has the global banks' layout.
const layout::Word& bank_word(std::uint32_t w) {
    return describe(riruv::block::kEq, w);
}
// Band 0's descriptions stand for the same words in every band; w is an offset within the band,
// and callers add the real band's start themselves.
const layout::Word& band_word(std::uint32_t w) {
    return bank_word(word::Band(0) + w);
}

// The words of a band the verb sets besides its type, with what its help says of each.
const struct {
    // Offset from the band's first word, not an index into the block.
    std::uint32_t word;
    const char* what;
} kBandWords[] = {
    {word::kBandFrequency, "frequency, e.g. 1k or 250Hz"},
    {word::kBandGain, "gain, e.g. -3dB"},
    {word::kBandQ, "Q"},
};

// One object serves all the eq subcommands. Just one of them runs at a time, so sharing fields
// such as bank and stream causes no mix-up.
struct EqOptions : EffectOptions {
    int bank = 0, band = 0;
    bool stream = false, check_only = false;
    std::string preamp, file;
};

std::string bank_label(int bank, bool stream) {
    return std::string(stream ? "stream " : "") + "eq bank " + std::to_string(bank);
}

// A band as eq band and eq show give it: its type, frequency, gain and Q.
json band_json(const reference::Words& w, std::uint32_t band) {
    // Index of the band's first word; the band's other words are offsets from it.
    const std::size_t at = word::Band(band);
    return {{"band", band},
            {"type", type_name(w.u32(at + word::kBandType))},
            {"freq", w.f32(at + word::kBandFrequency)},
            {"gain_db", w.f32(at + word::kBandGain)},
            {"q", w.f32(at + word::kBandQ)}};
}
// "peak 1000 Hz -3 dB Q 1.4"
std::string band_text(const json& b) {
    // Built from the JSON and not from the words, so the text and the JSON show the same values.
    return b["type"].get<std::string>() + " " + format_number(b["freq"].get<double>()) + " Hz " +
           format_number(b["gain_db"].get<double>()) + " dB Q " +
           format_number(b["q"].get<double>());
}
// The band of eq band's result, with its bank and a summary.
json band_result(const reference::Words& w, const EqOptions& o) {
    json j = band_json(w, static_cast<std::uint32_t>(o.band));
    j["bank"] = o.bank;
    j["stream"] = o.stream;
    // finish_effect looks for this key and appends its text to the printed line.
    j["summary"] = "band " + std::to_string(o.band) + " " + band_text(j);
    return j;
}

// Shows the band when no value option is given; otherwise changes only the words given, then
// stores the block and switches the bank on.
int eq_band(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    int block = reference::eq_block(o.bank, o.stream);
    reference::Words w(n, block);
    const std::size_t at = word::Band(static_cast<std::uint32_t>(o.band));
    // The type is tested apart because kBandWords leaves it out: its names are parsed in this
    // function and not by word_value.
    bool given = o.text("type").has_value();
    for (const auto& k : kBandWords)
        given = given || o.text(std::string(band_word(k.word).name)).has_value();
    // Returns before anything is stored or committed, so looking at a band never switches its bank
    // on. --no-commit alone doesn't count as a change.
    if (!given) {
        // Nothing to change: the band as it is.
        json j = band_result(w, o);
        j["block"] = block;
        j["enabled"] = w.enabled();
        return s.done(j, bank_label(o.bank, o.stream) + " (" + (w.enabled() ? "on" : "off") +
                             "): " + j["summary"].get<std::string>());
    }
    if (auto type = o.text("type")) {
        FilterType t{};
        // "off" is taken before the filter names and written as 0, the value tested below for a
        // band that is off. A name that parses but has no counterpart in the engine is refused
        // like an unknown one.
        if (*type == "off")
            w.set_u32(at, 0);
        else if (!parse_filter_type(*type, &t) || !reference::engine_filter_type(t))
            throw Error("--type " + *type,
                        "unknown (peak, lowshelf, highshelf, lowpass, highpass, notch, "
                        "bandpass, off)",
                        kExitUsage);
        else
            w.set_u32(at, *reference::engine_filter_type(t));
    }
    // Range and unit come from band 0's description, while the value goes to the chosen band at
    // its start plus the offset.
    for (const auto& k : kBandWords)
        o.set_word(w, band_word(k.word), at + k.word);
    // Taken after the changes, so the report shows the new values beside those left alone.
    json j = band_result(w, o);
    // A band that is off stays off until given a type: its values are kept for then, never
    // taken for a filter the user did not ask for.
    if (w.u32(at + word::kBandType) == 0 && !o.text("type"))
        j["summary"] = j["summary"].get<std::string>() + " (the band is off: --type turns it on)";
    // The fixed true switches the whole bank on, which is why this verb offers no --on or --off.
    return finish_effect(s, w, true, o.no_commit, n, block, bank_label(o.bank, o.stream), j);
}

// Unlike eq_band, this leaves the bank's switch as it was unless --on or --off is given.
int eq_bank(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    int block = reference::eq_block(o.bank, o.stream);
    reference::Words w(n, block);
    // These words belong to the bank and not to a band, so the same number finds the description
    // and the place to write.
    for (std::uint32_t k : {word::kBankGain, word::kBankChannels})
        o.set_word(w, bank_word(k), k);
    json j{{"bank", o.bank},
           {"gain_db", w.f32(word::kBankGain)},
           {"channels", w.u32(word::kBankChannels)}};
    j["summary"] = "gain " + format_number(w.f32(word::kBankGain)) + " dB";
    return finish_effect(s, w, o.switched(), o.no_commit, n, block, bank_label(o.bank, o.stream),
                         j);
}

// The preamp has a block of its own, apart from the banks, so no bank is chosen; setting it
// switches that block on.
int eq_preamp(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    constexpr std::uint32_t block = riruv::block::kPreamp;
    reference::Words w(n, block);
    w.set_u32(word::kPreampGain,
              word_value(describe(block, word::kPreampGain), o.preamp, "preamp"));
    // Read back from the block, so the report shows the value as the 32-bit float it is kept as.
    const double db = w.f32(word::kPreampGain);
    json j{{"preamp_db", db}, {"summary", format_number(db) + " dB"}};
    return finish_effect(s, w, true, o.no_commit, n, block, "preamp", j);
}

// Only reads: nothing is stored or committed.
int eq_show(const Session& s, const EqOptions& o) {
    std::int32_t n = s.device_number();
    int block = reference::eq_block(o.bank, o.stream);
    reference::Words w(n, block);
    json bands = json::array();
    std::ostringstream text;
    // The hex setting stays on the stream until changed, so dec must follow the mask; otherwise
    // band 10 would be listed as "a".
    text << bank_label(o.bank, o.stream) << " (block " << block
         << "): " << (w.enabled() ? "on" : "off") << ", gain "
         << format_number(w.f32(word::kBankGain)) << " dB, channels 0x" << std::hex
         << w.u32(word::kBankChannels) << std::dec;
    for (std::uint32_t b = 0; b < riruv::kBandsPerBank; ++b) {
        json band = band_json(w, b);
        // Bands that are off are left out of the text, but the JSON lists every band, so a script
        // can index them by number.
        if (band["type"] != "off")
            text << "\n  " << b << ": " << band_text(band);
        bands.push_back(band);
    }
    return s.done({{"block", block},
                   {"enabled", w.enabled()},
                   {"gain_db", w.f32(word::kBankGain)},
                   {"channels", w.u32(word::kBankChannels)},
                   {"bands", bands}},
                  text.str());
}

// Reads, parses and checks the whole profile before writing, so a refused file leaves the bank as
// it was.
int eq_import(const Session& s, const EqOptions& o) {
    std::string source;
    // read_file also fills source, which then goes with the profile through parsing, checking and
    // writing.
    std::string text_in = s.read_file(o.file, &source);
    EqProfile p = parse_eq_text(text_in, source);
    // --check refuses what the import refuses: the engine's limits are part of the check.
    reference::check_profile(p, o.bank, o.stream, source);
    json filters = json::array();
    std::ostringstream text;
    text << "preamp " << format_number(p.preamp_db) << " dB, " << p.filters.size() << " filters";
    // Filters that are off are listed too, with their values; the space in "on " keeps the columns
    // level.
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
    // The device number is asked for only on this path, so --check doesn't need one.
    if (!o.check_only) {
        std::int32_t n = s.device_number();
        // apply_profile does the writing itself, so this verb doesn't go through finish_effect and
        // has to add the block and commit on its own.
        reference::apply_profile(n, p, o.bank, o.stream, source);
        int block = reference::eq_block(o.bank, o.stream);
        j["block"] = block;
        text << "\nwritten to block " << block;
        // Comes after the write, so that the new ParamTime stands for a profile already in place.
        s.commit_unless(o.no_commit, n, &j, &text);
    }
    return s.done(j, text.str());
}

} // namespace

void add_eq_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    // CLI11 keeps references to these fields and the callbacks below share ownership, so the
    // options live until the chosen verb has run.
    auto o = std::make_shared<EqOptions>();
    auto* eq = app.add_subcommand("eq", "the equalizer banks (reference engine)");
    eq->require_subcommand(1, 1);
    // The highest number is one less than the count: four banks would read "0 to 3".
    const std::string banks = "global 0 to " + std::to_string(layout::kGlobalBanks.banks - 1) +
                              ", streams' 0 to " + std::to_string(layout::kStreamBanks.banks - 1);
    const int last_band = static_cast<int>(riruv::kBandsPerBank) - 1;
    // Captures by reference, which holds because it is called only while this function runs.
    auto eq_target = [&](CLI::App* c) {
        c->add_option("--bank", o->bank, "the bank (" + banks + "; default 0)");
        c->add_flag("--stream", o->stream, "the streams' banks (LFX) instead of the global ones");
    };
    auto* eband =
        eq->add_subcommand("band", "show one band of a bank, or set it (and switch the bank on)");
    // The range check at parse time keeps N from being negative or past the last band, which
    // eq_band relies on when it casts it to unsigned.
    eband->add_option("N", o->band, "the band, 0 to " + std::to_string(last_band))
        ->required()
        ->check(CLI::Range(0, last_band));
    eq_target(eband);
    // Registered as plain text and not with add_word, since word_value can't read filter names.
    o->add_value(eband, std::string(band_word(word::kBandType).name),
                 "peak, lowshelf, highshelf, lowpass, highpass, notch, bandpass, off");
    for (const auto& k : kBandWords)
        o->add_word(eband, band_word(k.word), k.what);
    o->add_no_commit(eband);
    auto* ebank = eq->add_subcommand("bank", "a bank's gain, channels and switch");
    // Fills the same field as --bank does for the other subcommands.
    ebank->add_option("B", o->bank, "the bank")->required();
    ebank->add_flag("--stream", o->stream, "the streams' banks (LFX)");
    o->add_word(ebank, bank_word(word::kBankGain), "the bank's gain");
    o->add_word(ebank, bank_word(word::kBankChannels),
                "channels it applies to: a list such as 0,1, a mask, all or none");
    o->add_switch(ebank);
    auto* epre = eq->add_subcommand("preamp", "the gain before the EQ, every channel");
    epre->add_option("GAIN", o->preamp,
                     "e.g. -6dB (" +
                         range_help(describe(riruv::block::kPreamp, word::kPreampGain)) + ")")
        ->required();
    o->add_no_commit(epre);
    auto* eshow = eq->add_subcommand("show", "a bank's bands");
    eq_target(eshow);
    auto* eimport = eq->add_subcommand(
        "import", "write a text EQ profile (\"Preamp: -6.1 dB\", \"Filter 1: ON PK Fc 105 "
                  "Hz Gain -3.5 dB Q 0.70\") into a bank");
    eimport->add_option("FILE", o->file)->required();
    eq_target(eimport);
    eimport->add_flag("--check", o->check_only,
                      "only read, check and show the profile; write nothing");
    o->add_no_commit(eimport);

    // Each callback keeps its own share of the options but only a reference to the session, so the
    // session must outlive the list of verbs.
    verbs.push_back({eband, [&s, o] { return eq_band(s, *o); }});
    verbs.push_back({ebank, [&s, o] { return eq_bank(s, *o); }});
    verbs.push_back({epre, [&s, o] { return eq_preamp(s, *o); }});
    verbs.push_back({eshow, [&s, o] { return eq_show(s, *o); }});
    verbs.push_back({eimport, [&s, o] { return eq_import(s, *o); }});
}

} // namespace qxtool
