// What the effect verbs share: --on/--off/--no-commit, an option per word of the reference engine
// whose name, unit and range come from the engine's description of its blocks, and writing the
// block back with a one-line account of it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "option_units.h"
#include "qxtools/reference_engine.h"
#include "session.h"

namespace CLI {
class App;
}

namespace qxtool {

namespace layout = reference::layout;

// A word an effect verb sets, with what its help says of it.
struct WordOption {
    std::uint32_t word;
    const char* what;
};

struct EffectOptions {
    bool on = false, off = false, no_commit = false;
    std::map<std::string, std::string> values; // option name -> text ("" when not given)

    // --on, --off (excluding each other) and --no-commit.
    void add_switch(CLI::App* c);
    void add_no_commit(CLI::App* c);
    // --NAME, its text kept under NAME.
    void add_value(CLI::App* c, const std::string& name, const std::string& help);
    // --NAME for a word: NAME is the description's, the help `what` and the word's range.
    void add_word(CLI::App* c, const layout::Word& d, const std::string& what);
    // Sets word `at` of w from the word's option when it was given.
    void set_word(reference::Words& w, const layout::Word& d, std::size_t at) const;
    // set_word for each of `words` of `block`.
    void set_words(reference::Words& w, std::uint32_t block,
                   std::span<const WordOption> words) const;

    // On or off when --on or --off was given.
    std::optional<bool> switched() const;
    // The text of --NAME when given.
    std::optional<std::string> text(const std::string& name) const;
};

// The description of word `word` of `block` (one the engine reads).
const layout::Word& describe(std::uint32_t block, std::uint32_t word);
// The word's value from text: a number with its unit within its range (floats), a channel list
// or mask, on or off. Throws Error (kExitUsage) naming `what` and the text.
std::uint32_t word_value(const layout::Word& d, const std::string& text, const std::string& what);
// "20 to 300 Hz", "-24 to +12 dB": the word's range as help gives it.
std::string range_help(const layout::Word& d);

// An effect's subcommand: what `positionals` adds, --NAME for each of `words` of `block` in
// order, then --on, --off and --no-commit.
CLI::App* add_effect_command(CLI::App& app, EffectOptions& o, const char* name, const char* help,
                             std::uint32_t block, std::span<const WordOption> words,
                             const std::function<void(CLI::App*)>& positionals = {});

// Writes the words with the switch (unchanged when not given), commits unless no_commit and
// prints "LABEL: on, SUMMARY", or j with the block and its switch added.
int finish_effect(const Session& s, reference::Words& w, std::optional<bool> sw, bool no_commit,
                  std::int32_t n, int block, const std::string& label, nlohmann::json j);

} // namespace qxtool
