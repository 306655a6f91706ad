// The plain-text equalizer profile that headphone-EQ databases publish:
//   Preamp: -6.1 dB
//   Filter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70
// read as the peers that publish and read it do: UTF-8 (with or without a byte order mark) or
// UTF-16 with its mark, "Filter:" lines without a number, several Preamp lines added together.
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
    int number = 0; // as the profile numbers it (unnumbered: one past the highest before it)
    int line = 0;   // where it is in the file
    bool on = true;
    FilterType type = FilterType::Peak;
    double freq = 1000.0;
    double gain_db = 0.0;
    double q = 0.7071;
};

struct EqProfile {
    double preamp_db = 0.0; // every Preamp line's, added
    int preamp_line = 0;    // the first Preamp line, 0 without one
    std::vector<EqFilter> filters;
};

// Parses the text (the file's bytes); throws Error naming "<source>:<line>" and what is wrong.
EqProfile parse_eq_text(const std::string& text, const std::string& source);

} // namespace qxtool
