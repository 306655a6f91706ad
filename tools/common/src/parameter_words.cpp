/*
 * Decides whether a command, given as words, keeps to changing an endpoint's parameters. The words
 * must begin with a verb from a fixed list, and after that no word may be an option that reaches
 * further. The result is a message for the user, or nothing when the words pass.
 */
#include "qxtools/parameter_words.h"

#include "qxtools/text_escape.h"

namespace qxtool {

namespace {

using Words = std::vector<std::vector<std::string>>;

// Whole words are compared in order: eq band 3 starts with eq band, but eq alone is too short to.
bool starts_with(const std::vector<std::string>& words, const std::vector<std::string>& verb) {
    if (words.size() < verb.size())
        return false;
    for (std::size_t i = 0; i < verb.size(); ++i)
        if (words[i] != verb[i])
            return false;
    return true;
}

} // namespace

std::optional<std::string> parameter_words_problem(const std::vector<std::string>& words,
                                                   const std::string& label,
                                                   const std::string& named_by,
                                                   EndpointVerbs endpoint_verbs) {
    // No other registry or endpoint, no files read or written, no mapping: verbs (and their
    // subcommands) from this list, options checked below.
    static const Words parameters = {
        {"block", "set"}, {"block", "clear"}, {"block", "show"}, {"commit"}, {"eq", "band"},
        {"eq", "bank"},   {"eq", "preamp"},   {"eq", "show"},    {"bass"},   {"loudness"},
        {"limiter"},      {"delay"},          {"width"},         {"fold"},
    };
    static const Words endpoint = {{"volume"}, {"speaker-config"}};
    Words allowed = parameters;
    if (endpoint_verbs == EndpointVerbs::Allowed)
        allowed.insert(allowed.end(), endpoint.begin(), endpoint.end());
    if (words.empty())
        return label + " has no command";
    bool ok = false;
    for (const auto& verb : allowed)
        ok = ok || starts_with(words, verb);
    if (!ok) {
        std::string names;
        for (const auto& verb : allowed)
            names += (names.empty() ? "" : ", ") + verb[0] + (verb.size() > 1 ? " " + verb[1] : "");
        return label + " may only change parameters (" + names + "), not \"" +
               shorten(escape_control(words[0]), 40) + "\"";
    }
    // Options that would reach beyond the endpoint's parameters, in any spelling CLI11 takes.
    static const char* const refused[] = {"--registry", "--endpoint", "-e", "--file", "--watch"};
    // Each word is looked at, values included, so a value spelled like a refused option is refused
    // as well.
    for (const auto& w : words) {
        if (w == "--")
            return label + " takes no \"--\"";
        for (const char* r : refused) {
            std::string option = r;
            // Three spellings are caught: the option alone, with =value, and, for a two-character
            // option, with the value joined on, as in -eNAME. A longer name such as --files
            // doesn't match --file.
            bool hit = w == option || w.rfind(option + "=", 0) == 0 ||
                       (option.size() == 2 && w.size() > 2 && w.rfind(option, 0) == 0);
            if (hit)
                return label + " may not use " + option + " (" + named_by + " names the endpoint)";
        }
    }
    return std::nullopt;
}

} // namespace qxtool
