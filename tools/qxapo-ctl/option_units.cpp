/*
 * Turns the text of command-line options into checked numbers for the effect verbs. Each function
 * parses first, then tests the range in double precision, and narrows to float or sets mask bits
 * only at the end. Text that fails either step ends in a usage error that quotes it.
 */
#include "option_units.h"

#include <cmath>
#include <sstream>

#include "qxtools/endpoints.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"

namespace qxtool {

float number_text(const std::string& t, const std::string& what, Unit unit, double lo, double hi) {
    double x = 0;
    bool ok = false;
    switch (unit) {
    case Unit::Plain:
        ok = parse_number(t, &x);
        break;
    case Unit::Hz:
        ok = parse_frequency(t, &x);
        break;
    case Unit::Db:
        ok = parse_decibels(t, &x);
        break;
    // The plain number has to be tried first: parse_seconds would read a bare 100 as seconds,
    // giving 100000 instead of 100. With a unit, 250ms is 0.25 s and becomes 250.
    case Unit::Ms: {
        // A plain number is in milliseconds; a time with a unit (250ms, 1.5s, 1m, 0:01) is
        // converted.
        double seconds = 0;
        if (parse_number(t, &x)) {
            ok = true;
        } else if (parse_seconds(t, &seconds)) {
            ok = true;
            x = seconds * 1000;
        }
        break;
    }
    }
    if (!ok)
        throw Error(what + " " + t, "not a number with that unit", kExitUsage);
    // Both ends are allowed, and the limits are in the unit x was converted to, so milliseconds
    // for Ms.
    if (x < lo || x > hi)
        throw Error(what + " " + t,
                    "out of range (" + format_number(lo) + " to " + format_number(hi) + ")",
                    kExitUsage);
    return static_cast<float>(x);
}

// Bit c stands for channel c: "0,1" gives 0x3 and "0,2" gives 0x5. Repeating a channel changes
// nothing, as the bits are ORed.
std::uint32_t channel_mask(const std::string& t) {
    if (t == "all")
        return 0xFFFFFFFFu;
    if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)
        return parse_speaker_mask(t);
    std::uint32_t mask = 0;
    std::stringstream in(t);
    for (std::string item; std::getline(in, item, ',');) {
        double c = 0;
        // The upper limit of 31 keeps the shift below within 32 bits, and the floor test turns
        // away fractions such as 1.5.
        if (!parse_number(item, &c) || c < 0 || c > 31 || c != std::floor(c))
            throw Error("channel " + item, "not a channel number (0 to 31)", kExitUsage);
        mask |= 1u << static_cast<unsigned>(c);
    }
    return mask;
}

// "50%" and "0.5" both give 0.5. A bare "50" is not taken as a percentage and fails the range
// test.
float parse_volume(const std::string& text) {
    double v = 0;
    if (!text.empty() && text.back() == '%') {
        if (!parse_number(text.substr(0, text.size() - 1), &v))
            throw Error("volume " + text, "not a number", kExitUsage);
        v /= 100.0;
    } else if (!parse_number(text, &v)) {
        throw Error("volume " + text, "not a number (use 0 to 1, or a percentage)", kExitUsage);
    }
    if (v < 0 || v > 1)
        throw Error("volume " + text, "out of range (0 to 1, or 0% to 100%)", kExitUsage);
    return static_cast<float>(v);
}

} // namespace qxtool
