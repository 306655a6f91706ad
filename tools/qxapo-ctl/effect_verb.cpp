/*
 * Turns option text into words of a parameter block and writes the block back. During setup,
 * add_effect_command registers an option for each word, with name and range from the layout
 * descriptions. Parsing fills EffectOptions::values, from which set_word and set_words then change
 * the words whose options were given. finish_effect comes last: it stores the block, commits
 * unless told not to, and reports the result.
 */
#include "effect_verb.h"

#include <CLI/CLI.hpp>

#include <bit>
#include <stdexcept>

#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxtool {

namespace {

// How a word's text is read: its unit as the option parsers know it.
Unit parse_unit(layout::Unit u) {
    switch (u) {
    case layout::Unit::Hertz:
        return Unit::Hz;
    case layout::Unit::Decibel:
    case layout::Unit::DecibelFullScale:
        return Unit::Db;
    case layout::Unit::Millisecond:
        return Unit::Ms;
    default:
        return Unit::Plain;
    }
}

} // namespace

// A missing description is a logic_error, not a usage Error: the word number comes from the code,
// not from the user.
const layout::Word& describe(std::uint32_t block, std::uint32_t word) {
    const layout::Word* d = layout::Find(block, word);
    if (!d)
        throw std::logic_error("the reference engine reads no word " + std::to_string(word) +
                               " of block " + std::to_string(block));
    return *d;
}

std::string range_help(const layout::Word& d) {
    return reference::range_text(d);
}

// A float is returned as its bit pattern, since the words are 32-bit integers: 1.0 becomes
// 0x3F800000.
std::uint32_t word_value(const layout::Word& d, const std::string& text, const std::string& what) {
    if (d.kind == layout::Kind::F32)
        return std::bit_cast<std::uint32_t>(
            number_text(text, what, parse_unit(d.unit), d.min, d.max));
    switch (d.unit) {
    case layout::Unit::ChannelMask:
        return text == "none" ? 0 : channel_mask(text);
    case layout::Unit::OnOff:
    case layout::Unit::Flag:
        if (text != "on" && text != "off")
            throw Error(what + " " + text, "on or off", kExitUsage);
        return text == "on" ? 1 : 0;
    // Reached only if a verb offers a word whose unit has no text form here, a mistake in the code
    // and not in the input.
    default:
        throw std::logic_error(what + ": no option reads this word");
    }
}

void EffectOptions::add_word(CLI::App* c, const layout::Word& d, const std::string& what) {
    std::string help = what;
    if (d.ranged)
        help += " (" + range_help(d) + ")";
    add_value(c, std::string(d.name), help);
}

// A word whose option wasn't given keeps its value. The index is separate from the description
// because one description can serve several places, as with the equalizer's bands.
void EffectOptions::set_word(reference::Words& w, const layout::Word& d, std::size_t at) const {
    const std::string name(d.name);
    if (auto t = text(name))
        w.set_u32(at, word_value(d, *t, "--" + name));
}

void EffectOptions::set_words(reference::Words& w, std::uint32_t block,
                              std::span<const WordOption> words) const {
    for (const auto& k : words)
        set_word(w, describe(block, k.word), k.word);
}

void EffectOptions::add_switch(CLI::App* c) {
    auto* o1 = c->add_flag("--on", on, "switch the effect on");
    // Giving both is a parse error, so switched() need only look at `on`.
    c->add_flag("--off", off, "switch the effect off")->excludes(o1);
    add_no_commit(c);
}

void EffectOptions::add_no_commit(CLI::App* c) {
    c->add_flag("--no-commit", no_commit, "don't write a new ParamTime");
}

void EffectOptions::add_value(CLI::App* c, const std::string& name, const std::string& help) {
    // values[name] creates an empty entry and CLI11 keeps a reference to it. Map entries don't
    // move as others are added, but the object itself must stay in place until parsing is done.
    c->add_option("--" + name, values[name], help);
}

std::optional<bool> EffectOptions::switched() const {
    if (on || off)
        return on;
    return std::nullopt;
}

std::optional<std::string> EffectOptions::text(const std::string& name) const {
    auto it = values.find(name);
    // An entry exists for each registered option, so empty text is what marks one not given.
    if (it == values.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

CLI::App* add_effect_command(CLI::App& app, EffectOptions& o, const char* name, const char* help,
                             std::uint32_t block, std::span<const WordOption> words,
                             const std::function<void(CLI::App*)>& positionals) {
    auto* c = app.add_subcommand(name, help);
    if (positionals)
        positionals(c);
    for (const auto& k : words)
        o.add_word(c, describe(block, k.word), k.what);
    o.add_switch(c);
    return c;
}

int finish_effect(const Session& s, reference::Words& w, std::optional<bool> sw, bool no_commit,
                  std::int32_t n, int block, const std::string& label, nlohmann::json j) {
    // Stored before enabled() is read, so the report shows the switch as it now stands, even when
    // sw is empty and leaves it alone.
    w.store(sw);
    std::ostringstream text;
    text << label << ": " << (w.enabled() ? "on" : "off");
    if (j.contains("summary"))
        text << ", " << j["summary"].get<std::string>();
    j["block"] = block;
    j["enabled"] = w.enabled();
    // Takes the JSON and text by pointer to add to them, so it must come before done prints them.
    s.commit_unless(no_commit, n, &j, &text);
    return s.done(j, text.str());
}

} // namespace qxtool
