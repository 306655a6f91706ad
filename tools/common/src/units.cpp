#include "qxtools/units.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

bool parse_seconds(const std::string& text, double* seconds) {
    auto colon = text.find(':');
    if (colon != std::string::npos) {
        double m = 0, s = 0;
        if (!parse_number(text.substr(0, colon), &m) || !parse_number(text.substr(colon + 1), &s) ||
            m < 0 || s < 0 || s >= 60)
            return false;
        *seconds = m * 60 + s;
        return true;
    }
    double v = 0;
    std::string unit;
    if (!split(text, &v, &unit) || v < 0)
        return false;
    if (unit.empty() || unit == "s")
        *seconds = v;
    else if (unit == "ms")
        *seconds = v / 1000.0;
    else if (unit == "min")
        *seconds = v * 60.0;
    else
        return false;
    return true;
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
