// Numbers with units as the tools take them: "1k" or "1kHz" (1000 Hz), "-3dB", "2.5s", "250ms",
// "1m30s".
#pragma once

#include <string>

namespace qxtool {

// A plain decimal number (no unit), the whole text.
bool parse_number(const std::string& text, double* value);
// A frequency in Hz: "440", "440Hz", "1k", "1.5kHz".
bool parse_frequency(const std::string& text, double* hz);
// A level in dB: "-3", "-3dB".
bool parse_decibels(const std::string& text, double* db);
// A time in seconds: "2.5", "2.5s", "250ms", "1h", "1m30s", "90min", "1:30" (minutes and
// seconds), "1:00:00" (hours, minutes, seconds). Never negative.
bool parse_seconds(const std::string& text, double* seconds);

// Shortest form that reads back: "0.7", "105", "-3.5".
std::string format_number(double v);
// The same for a float: the shortest decimal that reads back as this float ("1.2", not
// "1.2000000476837158").
std::string format_number(float v);

} // namespace qxtool
