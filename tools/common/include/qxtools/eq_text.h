// The plain-text equalizer profile that headphone-EQ databases publish:
//   Preamp: -6.1 dB
//   Filter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70
// Blank lines and lines starting with '#' are skipped.
#pragma once

#include <string>
#include <vector>

namespace qxtool {

enum class FilterType { Peak, LowShelf, HighShelf, LowPass, HighPass, Notch, BandPass, AllPass };

const char* filter_type_name(FilterType t); // "peak", "lowshelf", ...
// A type by our name or by the profile's code (PK, LSC, HSC, LS, HS, LP, HP, LPQ, HPQ, NO, BP, AP).
bool parse_filter_type(const std::string& text, FilterType* type);

struct EqFilter {
    int number = 0; // as the profile numbers it
    bool on = true;
    FilterType type = FilterType::Peak;
    double freq = 1000.0;
    double gain_db = 0.0;
    double q = 0.7071;
};

struct EqProfile {
    double preamp_db = 0.0;
    std::vector<EqFilter> filters;
};

// Parses the text; throws Error naming "<source>:<line>" and what is wrong.
EqProfile parse_eq_text(const std::string& text, const std::string& source);

} // namespace qxtool
