#include "qxtools/eq_text.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxtool {

const char* filter_type_name(FilterType t) {
    switch (t) {
    case FilterType::Peak:
        return "peak";
    case FilterType::LowShelf:
        return "lowshelf";
    case FilterType::HighShelf:
        return "highshelf";
    case FilterType::LowPass:
        return "lowpass";
    case FilterType::HighPass:
        return "highpass";
    case FilterType::Notch:
        return "notch";
    case FilterType::BandPass:
        return "bandpass";
    case FilterType::AllPass:
        return "allpass";
    }
    return "?";
}

bool parse_filter_type(const std::string& text, FilterType* type) {
    static const std::pair<const char*, FilterType> names[] = {
        {"pk", FilterType::Peak},
        {"peak", FilterType::Peak},
        {"peq", FilterType::Peak},
        {"lsc", FilterType::LowShelf},
        {"ls", FilterType::LowShelf},
        {"lowshelf", FilterType::LowShelf},
        {"hsc", FilterType::HighShelf},
        {"hs", FilterType::HighShelf},
        {"highshelf", FilterType::HighShelf},
        {"lp", FilterType::LowPass},
        {"lpq", FilterType::LowPass},
        {"lowpass", FilterType::LowPass},
        {"hp", FilterType::HighPass},
        {"hpq", FilterType::HighPass},
        {"highpass", FilterType::HighPass},
        {"no", FilterType::Notch},
        {"notch", FilterType::Notch},
        {"bp", FilterType::BandPass},
        {"bandpass", FilterType::BandPass},
        {"ap", FilterType::AllPass},
        {"allpass", FilterType::AllPass},
    };
    std::string l = text;
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [n, t] : names)
        if (l == n) {
            *type = t;
            return true;
        }
    return false;
}

namespace {

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

bool same(const std::string& a, const char* b) {
    return a.size() == std::char_traits<char>::length(b) &&
           std::equal(a.begin(), a.end(), b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// A number followed by an optional unit word ("105 Hz", "-3.5 dB") starting at w[i].
double number_with_unit(const std::vector<std::string>& w, std::size_t* i, const char* unit,
                        const std::string& what) {
    if (*i >= w.size())
        throw std::invalid_argument(what + " has no value");
    double v = 0;
    if (!parse_number(w[*i], &v))
        throw std::invalid_argument(what + " \"" + w[*i] + "\" is not a number");
    ++*i;
    if (unit && *i < w.size() && same(w[*i], unit))
        ++*i;
    return v;
}

EqFilter parse_filter(const std::vector<std::string>& w) {
    // w[0] "Filter", w[1] "N:", then ON|OFF, type, fields.
    EqFilter f;
    std::string num = w.size() > 1 ? w[1] : "";
    if (num.empty() || num.back() != ':')
        throw std::invalid_argument("expected \"Filter N:\"");
    num.pop_back();
    double n = 0;
    if (!parse_number(num, &n) || n < 1 || n != std::floor(n))
        throw std::invalid_argument("filter number \"" + num + "\" is not a positive integer");
    f.number = static_cast<int>(n);
    if (w.size() < 3)
        throw std::invalid_argument("filter " + num + " has no ON or OFF");
    if (same(w[2], "on"))
        f.on = true;
    else if (same(w[2], "off"))
        f.on = false;
    else
        throw std::invalid_argument("expected ON or OFF, found \"" + w[2] + "\"");
    if (w.size() < 4)
        throw std::invalid_argument("filter " + num + " has no type");
    if (!parse_filter_type(w[3], &f.type))
        throw std::invalid_argument("unknown filter type \"" + w[3] + "\"");
    bool has_fc = false, has_gain = false, has_q = false;
    for (std::size_t i = 4; i < w.size();) {
        if (same(w[i], "fc")) {
            ++i;
            f.freq = number_with_unit(w, &i, "hz", "Fc");
            has_fc = true;
        } else if (same(w[i], "gain")) {
            ++i;
            f.gain_db = number_with_unit(w, &i, "db", "Gain");
            has_gain = true;
        } else if (same(w[i], "q")) {
            ++i;
            f.q = number_with_unit(w, &i, nullptr, "Q");
            has_q = true;
        } else {
            throw std::invalid_argument("unexpected \"" + w[i] + "\"");
        }
    }
    if (!has_fc)
        throw std::invalid_argument("filter " + num + " has no Fc");
    if (!(f.freq > 0) || f.freq > 100000)
        throw std::invalid_argument("Fc " + format_number(f.freq) + " Hz is out of range");
    bool needs_gain = f.type == FilterType::Peak || f.type == FilterType::LowShelf ||
                      f.type == FilterType::HighShelf;
    if (needs_gain && !has_gain)
        throw std::invalid_argument("filter " + num + " (" + w[3] + ") has no Gain");
    if (f.type == FilterType::Peak && !has_q)
        throw std::invalid_argument("filter " + num + " (PK) has no Q");
    if (!(f.q > 0) || f.q > 100)
        throw std::invalid_argument("Q " + format_number(f.q) + " is out of range");
    if (std::fabs(f.gain_db) > 60)
        throw std::invalid_argument("Gain " + format_number(f.gain_db) + " dB is out of range");
    return f;
}

} // namespace

EqProfile parse_eq_text(const std::string& text, const std::string& source) {
    EqProfile p;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool seen_preamp = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        try {
            if (same(w[0], "preamp:")) {
                if (seen_preamp)
                    throw std::invalid_argument("a second Preamp line");
                std::size_t i = 1;
                p.preamp_db = number_with_unit(w, &i, "db", "Preamp");
                if (i != w.size())
                    throw std::invalid_argument("unexpected \"" + w[i] + "\"");
                seen_preamp = true;
            } else if (same(w[0], "filter")) {
                EqFilter f = parse_filter(w);
                for (const auto& g : p.filters)
                    if (g.number == f.number)
                        throw std::invalid_argument("filter " + std::to_string(f.number) +
                                                    " appears twice");
                p.filters.push_back(f);
            } else {
                throw std::invalid_argument("expected \"Preamp:\" or \"Filter N:\", found \"" +
                                            w[0] + "\"");
            }
        } catch (const std::invalid_argument& e) {
            throw Error(source + ":" + std::to_string(number), e.what(), kExitFailed);
        }
    }
    if (!seen_preamp && p.filters.empty())
        throw Error(source, "no Preamp or Filter lines");
    return p;
}

} // namespace qxtool
