/*
 * Checks an equalizer profile against the engine's layout table, writes it into the stored words
 * of one bank, and computes frequency responses from what is stored. Edits go through Words, which
 * overlays a stored block on the defaults, takes changes in memory and writes them back with
 * store(). apply_profile runs check_profile before its first write, so a rejected profile leaves
 * the stored blocks as they were. The response functions go the other way: the stored words pass
 * through the engine's own Decode, Design and Response, and the band gains are added in dB.
 */
#include "qxtools/reference_engine.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "engines/riruv/block_map.h"
#include "engines/riruv/dsp/biquad_design.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxtool::reference {

namespace {

// Copies the bit pattern and does not convert the value: 0x3F800000 becomes 1.0f. memcpy avoids
// the undefined behaviour of reading the word through a float pointer.
float bits_to_float(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}
std::uint32_t float_to_bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// The words of a block the engine reads, at their defaults.
std::vector<std::uint32_t> defaults(int block) {
    const auto b = static_cast<std::uint32_t>(block);
    std::vector<std::uint32_t> words(layout::WordCount(b));
    for (std::uint32_t w = 0; w < words.size(); ++w)
        words[w] = layout::DefaultWord(b, w);
    return words;
}

// Band 0's entry stands in for every band, so its limits are the ones each filter is held to. The
// offset must be one the layout describes, because the result is dereferenced directly.
const layout::Word& band_word(std::uint32_t which) {
    return *layout::Find(riruv::block::kEq, riruv::word::Band(0) + which);
}

} // namespace

// The leading space belongs to the text, so callers append it straight after a number; units
// without a suffix give an empty string.
const char* unit_text(layout::Unit u) {
    switch (u) {
    case layout::Unit::Decibel:
        return " dB";
    case layout::Unit::DecibelFullScale:
        return " dBFS";
    case layout::Unit::Hertz:
        return " Hz";
    case layout::Unit::Millisecond:
        return " ms";
    default:
        return "";
    }
}

std::string range_text(const layout::Word& d) {
    std::string lo = format_number(d.min), hi = format_number(d.max);
    // The plus sign appears only when the range spans zero: limits of -24 and 24 in decibels read
    // "-24 to +24 dB", while a range starting at 20 gets no sign.
    if (d.min < 0 && d.max > 0)
        hi = "+" + hi;
    return lo + " to " + hi + unit_text(d.unit);
}

const char* engine_type_name(std::uint32_t type) {
    static constexpr const char* kNames[] = {"off",     "peak",     "lowshelf", "highshelf",
                                             "lowpass", "highpass", "notch",    "bandpass"};
    // The type code is the index into the table. The assert catches a changed number of types but
    // not a changed order, which has to be kept by hand.
    static_assert(std::size(kNames) == riruv::kFilterTypes);
    return type < riruv::kFilterTypes ? kNames[type] : "?";
}

std::optional<std::uint32_t> engine_filter_type(FilterType t) {
    using E = riruv::dsp::FilterType;
    auto code = [](E e) { return static_cast<std::uint32_t>(e); };
    switch (t) {
    case FilterType::Peak:
        return code(E::Peaking);
    case FilterType::LowShelf:
        return code(E::LowShelf);
    case FilterType::HighShelf:
        return code(E::HighShelf);
    case FilterType::LowPass:
        return code(E::LowPass);
    case FilterType::HighPass:
        return code(E::HighPass);
    case FilterType::Notch:
        return code(E::Notch);
    case FilterType::BandPass:
        return code(E::BandPass);
    case FilterType::AllPass:
        return std::nullopt;
    }
    return std::nullopt;
}

// Returns the complaint as text, or nullopt when the word is acceptable. A word the layout does
// not describe also gives nullopt, so there is no complaint about it.
std::optional<std::string> word_problem(std::uint32_t block, std::uint32_t w, std::uint32_t bits) {
    const layout::Word* d = layout::Find(block, w);
    if (!d)
        return std::nullopt;
    const std::string name(d->name);
    if (d->kind == layout::Kind::F32) {
        const float v = bits_to_float(bits);
        if (!std::isfinite(v))
            return name + " is not a number";
        // The limits are narrowed to float because the stored value was. 0.1f widens to about
        // 0.10000000149, so against an upper limit of 0.1 kept in double a value exactly on the
        // limit would be refused.
        if (d->ranged && !(v >= static_cast<float>(d->min) && v <= static_cast<float>(d->max)))
            return name + " " + format_number(v) + unit_text(d->unit) + " beyond the engine's " +
                   range_text(*d);
        return std::nullopt;
    }
    if (d->unit == layout::Unit::Flag && bits > 1)
        return name + " " + std::to_string(bits) + " is neither 0 nor 1";
    if (d->ranged && !(bits >= d->min && bits <= d->max))
        return name + " " + std::to_string(bits) + " is no code the engine knows (" +
               range_text(*d) + ")";
    return std::nullopt;
}

// Turns a bank number counted from 0 within its set into a block number. With a set starting at
// block 4 and holding 3 banks, bank 2 gives 6 and bank 3 throws. Some callers use it for the check
// alone.
int eq_block(int bank, bool stream) {
    const layout::BankSet set = stream ? layout::kStreamBanks : layout::kGlobalBanks;
    const int banks = static_cast<int>(set.banks);
    if (bank < 0 || bank >= banks)
        throw Error("bank " + std::to_string(bank),
                    std::string("out of range (0 to ") + std::to_string(banks - 1) +
                        (stream ? " for the streams' banks)" : ")"),
                    kExitUsage);
    return static_cast<int>(set.first) + bank;
}

// Starts from the defaults and lays the stored words over them, so a block that is missing or
// shorter than the layout keeps defaults for the rest.
Words::Words(std::int32_t device, int block)
    : device_(device), id_(block), block_(store::read_block(device, block)),
      words_(defaults(block)) {
    if (block_.data) {
        auto stored = store::bytes_to_words(*block_.data);
        for (std::size_t i = 0; i < stored.size() && i < words_.size(); ++i)
            words_[i] = stored[i];
        // Words past the layout's count are kept too, so store() writes them back instead of
        // cutting them off. With 10 defaults and 12 stored words, the loop copies 10 and this
        // appends the last 2.
        if (stored.size() > words_.size())
            words_.insert(words_.end(), stored.begin() + static_cast<long>(words_.size()),
                          stored.end());
    }
}

double Words::f32(std::size_t w) const {
    // Going through the printed decimal gives the double nearest to that text, not the widened
    // float: where 0.1f prints as 0.1, the result is 0.1 and not 0.10000000149.
    return std::strtod(format_number(bits_to_float(words_.at(w))).c_str(), nullptr);
}
void Words::set_f32(std::size_t w, float v) {
    words_.at(w) = float_to_bits(v);
}

// Writes the whole block, defaults included. Without an argument the enabled state from the last
// read is kept. The block is then read again so that block_ matches the store; words_ is not
// reloaded.
void Words::store(std::optional<bool> on) {
    store::put_block(device_, id_, on ? *on : block_.enabled(), store::words_to_bytes(words_));
    block_ = store::read_block(device_, id_);
}

namespace {

const layout::Word& preamp_word(bool stream) {
    return *layout::Find(stream ? riruv::block::kStreamGain : riruv::block::kPreamp,
                         stream ? riruv::word::kStreamGain : riruv::word::kPreampGain);
}

} // namespace

// Throws at the first problem, naming the source and line, and writes nothing. A profile that
// passes has a valid bank, fits the bank's bands and uses only types that engine_filter_type can
// map.
void check_profile(const EqProfile& p, int bank, bool stream, const std::string& source) {
    eq_block(bank, stream);
    namespace word = riruv::word;
    const layout::Word& gain = band_word(word::kBandGain);
    const layout::Word& q = band_word(word::kBandQ);
    const layout::Word& freq = band_word(word::kBandFrequency);
    // The limits themselves are allowed. The negated test also makes NaN count as beyond, since
    // every comparison with it is false.
    auto beyond = [](const layout::Word& d, double v) { return !(v >= d.min && v <= d.max); };
    std::size_t on = 0;
    // Filters that are off take no band and are not looked at: the peers skip them too.
    for (const auto& f : p.filters) {
        if (!f.on)
            continue;
        std::string what =
            source + ":" + std::to_string(f.line) + ": filter " + std::to_string(f.number);
        if (++on > riruv::kBandsPerBank)
            throw Error(what, "more than " + std::to_string(riruv::kBandsPerBank) +
                                  " filters are on, and a bank holds " +
                                  std::to_string(riruv::kBandsPerBank));
        // apply_profile dereferences the mapped type without a test and relies on this check.
        if (!engine_filter_type(f.type))
            throw Error(what, std::string("the reference engine has no ") +
                                  filter_type_name(f.type) + " filter");
        if (beyond(gain, f.gain_db))
            throw Error(what, "gain " + format_number(f.gain_db) + " dB beyond the engine's " +
                                  range_text(gain));
        if (beyond(q, f.q))
            throw Error(what, "Q " + format_number(f.q) + " beyond the engine's " + range_text(q));
        if (beyond(freq, f.freq))
            throw Error(what, "frequency " + format_number(f.freq) + " Hz beyond the engine's " +
                                  range_text(freq));
    }
    const layout::Word& preamp = preamp_word(stream);
    if (beyond(preamp, p.preamp_db))
        throw Error(p.preamp_line ? source + ":" + std::to_string(p.preamp_line) : source,
                    "preamp " + format_number(p.preamp_db) + " dB beyond the engine's " +
                        range_text(preamp));
}

void apply_profile(std::int32_t device, const EqProfile& p, int bank, bool stream,
                   const std::string& source) {
    check_profile(p, bank, stream, source);
    namespace word = riruv::word;
    Words eq(device, eq_block(bank, stream));
    // The bank may hold settings from earlier use. Channels and gain go back to their defaults so
    // that they do not alter the new profile.
    eq.set_u32(word::kBankChannels, layout::DefaultWord(riruv::block::kEq, word::kBankChannels));
    eq.set_u32(word::kBankGain, layout::DefaultWord(riruv::block::kEq, word::kBankGain));
    std::uint32_t j = 0;
    for (const EqFilter& f : p.filters) {
        if (!f.on)
            continue;
        // j advances only for filters that are on, so the bands are packed: on, off, on fills
        // bands 0 and 1. check_profile has already limited the count to kBandsPerBank.
        const std::size_t at = word::Band(j++);
        eq.set_u32(at + word::kBandType, *engine_filter_type(f.type));
        eq.set_f32(at + word::kBandFrequency, static_cast<float>(f.freq));
        eq.set_f32(at + word::kBandGain, static_cast<float>(f.gain_db));
        eq.set_f32(at + word::kBandQ, static_cast<float>(f.q));
    }
    // Switches off the bands left from a longer earlier profile. Only the type is cleared; their
    // frequency, gain and Q stay stored.
    for (; j < riruv::kBandsPerBank; ++j)
        eq.set_u32(word::Band(j) + word::kBandType, 0);
    eq.store(true);
    const layout::Word& preamp = preamp_word(stream);
    // The preamp lives in a block of its own, written after the EQ bank. Loading it first
    // preserves its other words.
    Words pre(device, static_cast<int>(preamp.block));
    pre.set_f32(preamp.word, static_cast<float>(p.preamp_db));
    pre.store(true);
}

namespace {

// The stored words of the stream's gain block and EQ banks as the engine would hold them,
// decoded by the engine's own rules.
riruv::StreamSettings decode_eq(std::int32_t device, bool stream) {
    namespace block = riruv::block;
    auto blocks = std::make_unique<riruv::BlockStore>();
    auto load = [&](std::uint32_t b) {
        Words w(device, static_cast<int>(b));
        // Words may be longer than the engine's block, as it keeps extra stored words, hence the
        // second bound.
        for (std::size_t i = 0; i < w.size() && i < riruv::kWords; ++i)
            blocks->words[b][i] = w.u32(i);
        blocks->enabled[b] = w.enabled();
    };
    const layout::BankSet set = stream ? layout::kStreamBanks : layout::kGlobalBanks;
    load(stream ? block::kStreamGain : block::kPreamp);
    for (std::uint32_t b = 0; b < set.banks; ++b)
        load(set.first + b);
    return riruv::Decode(*blocks, !stream);
}

// The gain in dB of each band that is not off, at each frequency, through the engine's designs.
std::vector<std::vector<double>> bands_db(const riruv::EqBankSettings& bank, double rate,
                                          const std::vector<double>& freqs) {
    std::vector<std::vector<double>> out;
    for (const riruv::BandSettings& band : bank.bands) {
        // The row is added before the type is tested, so row k always belongs to band k; a band
        // that is off leaves a row of 0 dB.
        std::vector<double>& db = out.emplace_back(freqs.size(), 0.0);
        if (band.type == riruv::dsp::FilterType::Off)
            continue;
        const auto c = riruv::dsp::Design({band.type, band.frequency, band.gainDb, band.q}, rate);
        for (std::size_t i = 0; i < freqs.size(); ++i) {
            const double mag = std::abs(riruv::dsp::Response(c, freqs[i], rate));
            // A notch can reach zero, whose logarithm is minus infinity. The floor meets the
            // formula at its edge: 20 * log10(1e-6) is -120.
            db[i] = mag > 1e-6 ? 20 * std::log10(mag) : -120.0;
        }
    }
    return out;
}

} // namespace

BankResponse bank_response_db(std::int32_t device, int bank, bool stream, double rate,
                              const std::vector<double>& freqs) {
    // Called for its range check, which must precede the use of bank as an index below.
    eq_block(bank, stream);
    const riruv::StreamSettings s = decode_eq(device, stream);
    BankResponse r;
    r.total.assign(freqs.size(), 0.0);
    const riruv::EqBankSettings& b = s.eq[static_cast<std::size_t>(bank)];
    r.bands = bands_db(b, rate, freqs);
    // With the bank off, the band curves are still returned, but the total stays at 0 dB. The
    // preamp or stream gain is not part of this total.
    if (!b.on)
        return r;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        r.total[i] = b.gainDb;
        for (const auto& band : r.bands)
            r.total[i] += band[i];
    }
    return r;
}

std::vector<double> eq_response_db(std::int32_t device, bool stream, double rate,
                                   const std::vector<double>& freqs) {
    const riruv::StreamSettings s = decode_eq(device, stream);
    // Gathers the gains that do not depend on frequency. Stages in series multiply, so their dB
    // values add: a preamp of -6 and a bank gain of 2 start every frequency at -4. Banks that are
    // off add neither gain nor bands.
    double common = 0;
    if (stream ? s.streamGainOn : s.preampOn)
        common += stream ? s.streamGainDb : s.preampDb;
    for (std::uint32_t k = 0; k < s.eqBanks; ++k)
        if (s.eq[k].on)
            common += s.eq[k].gainDb;
    std::vector<double> db(freqs.size(), common);
    for (std::uint32_t k = 0; k < s.eqBanks; ++k) {
        if (!s.eq[k].on)
            continue;
        for (const auto& band : bands_db(s.eq[k], rate, freqs))
            for (std::size_t i = 0; i < freqs.size(); ++i)
                db[i] += band[i];
    }
    return db;
}

} // namespace qxtool::reference
