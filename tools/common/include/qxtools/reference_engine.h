// The reference engine as the control tools see it: its blocks as stored words with the engine's
// defaults, EQ profiles written into its banks, the response its EQ has, and its meter record.
// What each word means comes from the engine's own description (engines/riruv/block_layout.h).
// Only the effect verbs use it; the raw verbs work for any engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engines/riruv/block_layout.h"
#include "qxtools/eq_text.h"
#include "qxtools/param_store.h"

namespace qxtool::reference {

namespace layout = riruv::layout;

// A word's unit as it follows a number (" dB", " Hz", " ms", or nothing), and its range with it
// ("-24 to +24 dB", "0.1 to 20").
const char* unit_text(layout::Unit u);
std::string range_text(const layout::Word& d);

// An engine filter type code as the eq verbs name it ("off", "peak", ..., "bandpass"; "?" for a
// code the engine does not know).
const char* engine_type_name(std::uint32_t type);

// Engine filter types by our filter type; nothing for a type the engine has not.
std::optional<std::uint32_t> engine_filter_type(FilterType t);

// A block as words: the stored data, filled out with the engine's defaults to every word the
// engine reads.
class Words {
  public:
    Words(std::int32_t device, int block);
    std::size_t size() const { return words_.size(); }
    std::uint32_t u32(std::size_t w) const { return words_.at(w); }
    // A float word as the shortest decimal that reads back as it (1.2, not 1.2000000477).
    double f32(std::size_t w) const;
    void set_u32(std::size_t w, std::uint32_t v) { words_.at(w) = v; }
    void set_f32(std::size_t w, float v);
    // Writes every word, with the switch on or off (unchanged when not given). The switch value
    // always changes, so the effects send the block again.
    void store(std::optional<bool> on);
    bool enabled() const { return block_.enabled(); }

  private:
    std::int32_t device_;
    int id_;
    store::Block block_;
    std::vector<std::uint32_t> words_;
};

// Why the engine would not take `bits` as word `w` of `block` as they are: a float that is not
// finite or is beyond the word's range, a code it does not know, a flag other than 0 or 1
// ("gain 10000000000 dB beyond the engine's -24 to +24 dB"). Nothing when it takes them, or
// when it reads no such word.
std::optional<std::string> word_problem(std::uint32_t block, std::uint32_t w, std::uint32_t bits);

// EQ bank block of bank b: global (GFX) or the streams' (LFX).
int eq_block(int bank, bool stream);

// Whether a text profile fits a bank of the engine: the bank exists, at most 15 filters are on,
// each of a type the engine has and within its ranges, and the preamp within its range. Filters
// that are off are not looked at. Throws Error naming "<source>:<line>" and the filter.
void check_profile(const EqProfile& p, int bank, bool stream, const std::string& source);
// Writes a text profile into a bank once check_profile passes: the preamp into block 1 (global)
// or the stream gain (stream banks), the filters that are on into bands 0 to 14 in their order;
// the bands beyond them are turned off.
void apply_profile(std::int32_t device, const EqProfile& p, int bank, bool stream,
                   const std::string& source);

// The gain in dB the reference engine's EQ applies at each frequency, from the blocks as stored:
// for the global stream the preamp and EQ banks 32 to 39, for the streams their gain and banks
// 3 to 6; blocks that are off count as 0 dB. The engine's own decoding and filter designs
// compute it, so the curve is what the engine plays, clamped ranges included. Bank channel masks
// are not looked at (the response of a channel every bank includes).
std::vector<double> eq_response_db(std::int32_t device, bool stream, double rate,
                                   const std::vector<double>& freqs);

// One bank's part of that response, by the same code: the whole bank (its gain and its bands;
// 0 dB when the bank is off) and each of its bands alone (0 dB for a band that is off), at each
// frequency. Throws Error for a bank that does not exist.
struct BankResponse {
    std::vector<double> total;
    std::vector<std::vector<double>> bands; // riruv::kBandsPerBank of them
};
BankResponse bank_response_db(std::int32_t device, int bank, bool stream, double rate,
                              const std::vector<double>& freqs);

} // namespace qxtool::reference
