#include "effect_verb.h"

#include <CLI/CLI.hpp>

namespace qxtool {

void EffectOptions::add_switch(CLI::App* c) {
    auto* o1 = c->add_flag("--on", on, "switch the effect on");
    c->add_flag("--off", off, "switch the effect off")->excludes(o1);
    add_no_commit(c);
}

void EffectOptions::add_no_commit(CLI::App* c) {
    c->add_flag("--no-commit", no_commit, "don't write a new ParamTime");
}

void EffectOptions::add_value(CLI::App* c, const std::string& name, const std::string& help) {
    c->add_option("--" + name, values[name], help);
}

std::optional<bool> EffectOptions::switched() const {
    if (on || off)
        return on;
    return std::nullopt;
}

std::optional<std::string> EffectOptions::text(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end() || it->second.empty())
        return std::nullopt;
    return it->second;
}

std::optional<float> EffectOptions::number(const std::string& name, Unit unit, double lo,
                                           double hi) const {
    auto t = text(name);
    if (!t)
        return std::nullopt;
    return number_text(*t, "--" + name, unit, lo, hi);
}

int finish_effect(const Session& s, reference::Words& w, std::optional<bool> sw, bool no_commit,
                  std::int32_t n, int block, const std::string& label, nlohmann::json j) {
    w.store(sw);
    std::ostringstream text;
    text << label << ": " << (w.enabled() ? "on" : "off");
    if (j.contains("summary"))
        text << ", " << j["summary"].get<std::string>();
    j["block"] = block;
    j["enabled"] = w.enabled();
    s.commit_unless(no_commit, n, &j, &text);
    return s.done(j, text.str());
}

} // namespace qxtool
