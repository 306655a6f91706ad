// What the effect verbs share: --on/--off/--no-commit, options by name whose text is read with
// a unit, and writing the block back with a one-line account of it.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "option_units.h"
#include "qxtools/reference_engine.h"
#include "session.h"

namespace CLI {
class App;
}

namespace qxtool {

struct EffectOptions {
    bool on = false, off = false, no_commit = false;
    std::map<std::string, std::string> values; // option name -> text ("" when not given)

    // --on, --off (excluding each other) and --no-commit.
    void add_switch(CLI::App* c);
    void add_no_commit(CLI::App* c);
    // --NAME, its text kept under NAME.
    void add_value(CLI::App* c, const std::string& name, const std::string& help);

    // On or off when --on or --off was given.
    std::optional<bool> switched() const;
    // The text of --NAME when given.
    std::optional<std::string> text(const std::string& name) const;
    // --NAME read with its unit and checked against the range, when given.
    std::optional<float> number(const std::string& name, Unit unit, double lo, double hi) const;
};

// Writes the words with the switch (unchanged when not given), commits unless no_commit and
// prints "LABEL: on, SUMMARY", or j with the block and its switch added.
int finish_effect(const Session& s, reference::Words& w, std::optional<bool> sw, bool no_commit,
                  std::int32_t n, int block, const std::string& label, nlohmann::json j);

} // namespace qxtool
