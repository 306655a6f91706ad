#include "qxtools/units.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qxtool {

namespace {

// The number at the start of text; rest gets the unit (lower case).
bool split(const std::string& text, double* value, std::string* rest) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v))
        return false;
    // strtod takes hex floats, "inf" and "nan": plain decimals only.
    for (const char* p = begin; p < end; ++p)
        if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.' || *p == '-' || *p == '+' ||
              *p == 'e' || *p == 'E'))
            return false;
    rest->clear();
    for (const char* p = end; *p; ++p)
        rest->push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*p))));
    *value = v;
    return true;
}

} // namespace

bool parse_number(const std::string& text, double* value) {
    std::string rest;
    return split(text, value, &rest) && rest.empty();
}

bool parse_frequency(const std::string& text, double* hz) {
    double v = 0;
    std::string unit;
    if (!split(text, &v, &unit))
        return false;
    if (unit.empty() || unit == "hz")
        *hz = v;
    else if (unit == "k" || unit == "khz")
        *hz = v * 1000.0;
    else
        return false;
    return *hz > 0;
}

bool parse_decibels(const std::string& text, double* db) {
    double v = 0;
    std::string unit;
    if (!split(text, &v, &unit) || !(unit.empty() || unit == "db"))
        return false;
    *db = v;
    return true;
}

namespace {

// "1:30" (minutes and seconds) or "1:00:00" (hours, minutes, seconds): every part after the
// first below 60, the last may have decimals.
bool parse_clock(const std::string& text, double* seconds) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        parts.push_back(text.substr(start, colon - start));
    parts.push_back(text.substr(start));
    if (parts.size() > 3)
        return false;
    double total = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        double v = 0;
        bool last = i + 1 == parts.size();
        if (!parse_number(parts[i], &v) || v < 0 || (i > 0 && v >= 60) ||
            (!last && (v != std::floor(v) || parts[i].find_first_of(".eE") != std::string::npos)))
            return false;
        total = total * 60 + v;
    }
    *seconds = total;
    return true;
}

double unit_seconds(const std::string& unit) {
    if (unit == "h")
        return 3600;
    if (unit == "m" || unit == "min")
        return 60;
    if (unit == "s")
        return 1;
    if (unit == "ms")
        return 0.001;
    return 0;
}

} // namespace

bool parse_seconds(const std::string& text, double* seconds) {
    if (text.find(':') != std::string::npos)
        return parse_clock(text, seconds);
    double v = 0;
    std::string unit;
    if (!split(text, &v, &unit) || v < 0)
        return false;
    if (unit.empty()) {
        *seconds = v;
        return true;
    }
    // One or more number-unit pairs, largest unit first: "1h", "1m30s", "2h15m", "250ms".
    double total = 0, previous = 1e9;
    std::string rest = text;
    while (!rest.empty()) {
        if (!split(rest, &v, &unit) || v < 0)
            return false;
        std::size_t letters = 0;
        while (letters < unit.size() && std::isalpha(static_cast<unsigned char>(unit[letters])))
            ++letters;
        double scale = unit_seconds(unit.substr(0, letters));
        if (scale == 0 || scale >= previous)
            return false;
        previous = scale;
        total += v * scale;
        rest = rest.substr(rest.size() - (unit.size() - letters));
        if (!rest.empty() && !std::isdigit(static_cast<unsigned char>(rest[0])))
            return false;
    }
    *seconds = total;
    return std::isfinite(total);
}

std::string format_number(float v) {
    char buf[64];
    for (int digits = 1; digits < 10; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(v));
        if (std::strtof(buf, nullptr) == v)
            return format_number(std::strtod(buf, nullptr));
    }
    return format_number(static_cast<double>(v));
}

std::string format_number(double v) {
    char buf[400];
    if (std::fabs(v) < 1e15) {
        // Plain decimals ("100", not "1e+02"), as few digits as read back exactly.
        for (int decimals = 0; decimals < 18; ++decimals) {
            std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
            if (std::strtod(buf, nullptr) == v)
                return buf;
        }
    }
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace qxtool
