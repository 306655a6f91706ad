/*
 * Prepares arbitrary bytes for display. escape_control walks the text one UTF-8 sequence at a
 * time, copying well-formed printable ones and spelling out control characters and malformed
 * bytes; shorten cuts text to a byte limit.
 */
#include "qxtools/text_escape.h"

#include <cstdio>

namespace qxtool {

namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0 when there is none.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    // char may be signed, which would make bytes from 0x80 up negative and break the comparisons
    // below. The caller must pass i < s.size().
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b = byte(i);
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (n == 0 || i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    if (n == 2 && b < 0xC2)
        return 0;
    // E0 80 80 is an overlong form, and ED A0 80 would be the surrogate U+D800.
    if (n == 3 && ((b == 0xE0 && byte(i + 1) < 0xA0) || (b == 0xED && byte(i + 1) >= 0xA0)))
        return 0;
    // F4 90 80 80 would be U+110000, one past the last code point.
    if (n == 4 &&
        ((b == 0xF0 && byte(i + 1) < 0x90) || b > 0xF4 || (b == 0xF4 && byte(i + 1) >= 0x90)))
        return 0;
    return n;
}

void hex(std::string* out, unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", b);
    *out += buf;
}

} // namespace

std::string escape_control(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = utf8_length(s, i);
        if (n == 0) {
            // Only one byte is consumed, so decoding resumes at the next: E2 followed by "A" gives
            // "\xE2A".
            hex(&out, b);
            ++i;
        } else if (n == 1 && (b < 0x20 || b == 0x7F)) {
            if (b == '\n')
                out += "\\n";
            else if (b == '\r')
                out += "\\r";
            else if (b == '\t')
                out += "\\t";
            else
                hex(&out, b);
            ++i;
        } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls, which terminals act on too.
            hex(&out, b);
            hex(&out, static_cast<unsigned char>(s[i + 1]));
            i += 2;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// max counts bytes and excludes the dots, so the result can reach max + 3. For the bytes 61 C3 A9
// and max 2, s[2] is a continuation byte, the cut moves back to 1 and the result is "a...".
std::string shorten(std::string_view s, std::size_t max) {
    if (s.size() <= max)
        return std::string(s);
    std::size_t cut = max;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(s.substr(0, cut)) + "...";
}

} // namespace qxtool
