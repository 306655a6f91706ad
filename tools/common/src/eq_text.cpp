/*
 * Parses the text form of an equaliser profile, made of "Preamp:" and "Filter N:" lines, into an
 * EqProfile. The raw bytes are first brought to UTF-8, then each line is split into words and its
 * first word decides how it is read. The helpers throw std::invalid_argument without a position;
 * parse_eq_text catches it and throws an Error with the source and line number, so one bad line
 * rejects the whole text. Keywords, units and filter types are matched without regard to case.
 */
#include "qxtools/eq_text.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxtool {

// Each name given here for a filter type is also one that parse_filter_type accepts, so the text
// can be read back. Keep the two lists in step.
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

// Several spellings map to one type: "PK", "peak" and "PEQ" are all Peak. The table must stay in
// lower case, since only the input is lowered. On no match *type is left as it was.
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

// A word of the file as an error message quotes it: short, whatever the file holds (the runner
// escapes control bytes).
std::string quoted(const std::string& w) {
    return "\"" + shorten(w, 40) + "\"";
}

// Splits on any run of whitespace, so tabs and repeated blanks don't matter, and a blank line
// gives no words.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// Only `a` is lowered, so `b` must be given in lower case. The lengths are compared first, which
// keeps std::equal within `b`.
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
        throw std::invalid_argument(what + " " + quoted(w[*i]) + " is not a number");
    ++*i;
    // The unit is skipped only if it is the expected one, so "Fc 105 Gain -3" reads as well as "Fc
    // 105 Hz Gain -3 dB". Any other word is left for the caller, with *i pointing at it.
    if (unit && *i < w.size() && same(w[*i], unit))
        ++*i;
    return v;
}

// "Filter N: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70", or "Filter: ..." without a number (then
// `next` is its number).
EqFilter parse_filter(const std::vector<std::string>& w, int next) {
    EqFilter f;
    std::size_t i = 1;
    std::string num;
    // The caller has matched w[0] as "filter" or "filter:", so seven characters ending in a colon
    // can only be the form without a number. ON or OFF is then w[1]; otherwise the number takes
    // that place and it is w[2].
    if (w[0].size() == 7 && w[0].back() == ':') {
        num = std::to_string(next); // "Filter:"
        f.number = next;
    } else {
        num = w.size() > 1 ? w[1] : "";
        if (num.empty() || num.back() != ':')
            throw std::invalid_argument("expected \"Filter N:\" or \"Filter:\"");
        num.pop_back();
        double n = 0;
        // The upper bound keeps the cast to int, and the later number + 1, in range. Comparing
        // with floor refuses "2.5", and a NaN too, since it is unequal to itself.
        if (!parse_number(num, &n) || n < 1 || n > 1e6 || n != std::floor(n))
            throw std::invalid_argument("filter number " + quoted(num) +
                                        " is not a positive integer");
        f.number = static_cast<int>(n);
        i = 2;
    }
    if (w.size() <= i)
        throw std::invalid_argument("filter " + num + " has no ON or OFF");
    if (same(w[i], "on"))
        f.on = true;
    else if (same(w[i], "off"))
        f.on = false;
    else
        throw std::invalid_argument("expected ON or OFF, found " + quoted(w[i]));
    if (w.size() <= ++i)
        throw std::invalid_argument("filter " + num + " has no type");
    const std::string& type = w[i];
    if (!parse_filter_type(type, &f.type))
        throw std::invalid_argument("unknown filter type " + quoted(type));
    bool has_fc = false, has_gain = false, has_q = false;
    // The parameters may come in any order, and a repeated one replaces the earlier value. There
    // is no step in the loop header because number_with_unit moves i past the value and its unit.
    for (++i; i < w.size();) {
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
            throw std::invalid_argument("unexpected " + quoted(w[i]));
        }
    }
    if (!has_fc)
        throw std::invalid_argument("filter " + num + " has no Fc");
    // Written as !(x > 0) so that a NaN, for which every comparison is false, is refused as well;
    // the test of Q below does the same.
    if (!(f.freq > 0) || f.freq > 100000)
        throw std::invalid_argument("Fc " + format_number(f.freq) + " Hz is out of range");
    // Only peak and shelf filters must state a gain. Other types may give one, and it still has to
    // pass the range check below.
    bool needs_gain = f.type == FilterType::Peak || f.type == FilterType::LowShelf ||
                      f.type == FilterType::HighShelf;
    if (needs_gain && !has_gain)
        throw std::invalid_argument("filter " + num + " (" + shorten(type, 10) + ") has no Gain");
    // The other types may leave Q out; f.q then keeps the value EqFilter starts with, which must
    // itself pass the range check that follows.
    if (f.type == FilterType::Peak && !has_q)
        throw std::invalid_argument("filter " + num + " (PK) has no Q");
    if (!(f.q > 0) || f.q > 100)
        throw std::invalid_argument("Q " + format_number(f.q) + " is out of range");
    if (std::fabs(f.gain_db) > 60)
        throw std::invalid_argument("Gain " + format_number(f.gain_db) + " dB is out of range");
    return f;
}

// Writes one code point as one to four bytes, six bits in each byte after the first: U+20AC
// becomes E2 82 AC. It doesn't check for surrogates; as_utf8 has replaced them before the call.
void append_utf8(std::string* out, char32_t c) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The text as UTF-8: a UTF-8 byte order mark dropped, UTF-16 (by its mark, either byte order)
// converted, anything else as it is.
std::string as_utf8(const std::string& text, const std::string& source) {
    // Without the cast, a byte such as 0xEF would be negative where char is signed and wouldn't
    // equal the constants below.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (text.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return text.substr(3);
    if (text.size() < 2 ||
        !((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF)))
        return text;
    const bool little = byte(0) == 0xFF;
    if (text.size() % 2)
        throw Error(source, "UTF-16 text of an odd number of bytes");
    auto unit = [&](std::size_t i) {
        // The bytes 41 00 make 0x0041 in little-endian order; big-endian text holds the same unit
        // as 00 41.
        return static_cast<char16_t>(little ? byte(i) | byte(i + 1) << 8
                                            : byte(i) << 8 | byte(i + 1));
    };
    std::string out;
    // A starting size that suits plain ASCII; the string grows if other characters need more
    // bytes.
    out.reserve(text.size() / 2);
    for (std::size_t i = 2; i < text.size(); i += 2) {
        char32_t c = unit(i);
        // The size is even, so i + 2 being inside the text means that both bytes of the next unit
        // are there.
        if (c >= 0xD800 && c <= 0xDBFF && i + 2 < text.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra step of i then passes over the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD; // a lone half of a pair
        }
        append_utf8(&out, c);
    }
    return out;
}

} // namespace

EqProfile parse_eq_text(const std::string& raw, const std::string& source) {
    EqProfile p;
    std::istringstream in(as_utf8(raw, source));
    std::string line;
    int number = 0;
    bool seen_preamp = false;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so the numbers in errors match what
        // an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        auto w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        try {
            if (same(w[0], "preamp:")) {
                // Several Preamp lines add up, as the peers that read this format take them.
                std::size_t i = 1;
                // Two lines of -3 dB and -2.5 dB give -5.5 dB; preamp_line keeps the first of
                // them.
                p.preamp_db += number_with_unit(w, &i, "db", "Preamp");
                if (i != w.size())
                    throw std::invalid_argument("unexpected " + quoted(w[i]));
                if (!seen_preamp)
                    p.preamp_line = number;
                seen_preamp = true;
            } else if (same(w[0], "filter") || same(w[0], "filter:")) {
                // An unnumbered filter gets one more than the highest number so far, not the first
                // gap: after 1 and 5 comes 6. It therefore can't clash with an earlier filter,
                // though a later numbered line may clash with it.
                int next = 1;
                for (const auto& g : p.filters)
                    next = std::max(next, g.number + 1);
                EqFilter f = parse_filter(w, next);
                f.line = number;
                for (const auto& g : p.filters)
                    if (g.number == f.number)
                        throw std::invalid_argument("filter " + std::to_string(f.number) +
                                                    " appears twice (line " +
                                                    std::to_string(g.line) + ")");
                p.filters.push_back(f);
            } else {
                throw std::invalid_argument("expected \"Preamp:\" or \"Filter N:\", found " +
                                            quoted(w[0]));
            }
        } catch (const std::invalid_argument& e) {
            throw Error(source + ":" + std::to_string(number), e.what(), kExitFailed);
        }
    }
    // Text with nothing but blanks and comments is refused, so it isn't taken for a flat profile.
    // A Preamp line alone is enough.
    if (!seen_preamp && p.filters.empty())
        throw Error(source, "no Preamp or Filter lines");
    return p;
}

} // namespace qxtool
