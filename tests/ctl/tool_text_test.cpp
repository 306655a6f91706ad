// What the tools read from a command line and show on a terminal: lengths of time in every
// spelling they take, and text with control characters made harmless.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qxtools/text_escape.h"
#include "qxtools/units.h"

namespace {

// Table-driven checks of parse_seconds, escape_control and shorten. The duration rows pair a text
// with its value in seconds or with NAN, which selects the branch that demands a refusal. The
// other checks compare whole output strings, so both a missing escape and an unwanted one fail.
struct Duration {
    const char* text;
    double seconds; // NAN: refused
};

TEST(Units, DurationsInEverySpellingTheToolsTake) {
    const Duration cases[] = {
        {"5", 5},          {"2.5s", 2.5},   {"250ms", 0.25},   {"90min", 5400},
        {"1h", 3600},      {"1m30s", 90},   {"2h15m", 8100},   {"1h0m0.5s", 3600.5},
        {"1s250ms", 1.25}, {"1:30", 90},    {"1:00:00", 3600}, {"0:01:30.5", 90.5},
        {"1H", 3600},      {"1e1s", 10},    {"", NAN},         {"-1s", NAN},
        {"1s1m", NAN},     {"1m1m", NAN},   {"1x", NAN},       {"1:60", NAN},
        {"1:2:3:4", NAN},  {"1.5:00", NAN}, {"1:-5", NAN},     {"s", NAN},
        {"1m 30s", NAN},   {"1m-30s", NAN}, {"inf", NAN},      {"0x10s", NAN},
    };
    for (const auto& c : cases) {
        double v = -1;
        bool ok = qxtool::parse_seconds(c.text, &v);
        // NAN compares unequal even to itself, so isnan is the only way to pick out the refused
        // rows.
        if (std::isnan(c.seconds)) {
            EXPECT_FALSE(ok) << '"' << c.text << "\" read as " << v;
        } else {
            EXPECT_TRUE(ok) << '"' << c.text << '"';
            // A refused text is compared as NAN, which equals nothing, so the check fails instead
            // of showing the -1 that v started with.
            EXPECT_DOUBLE_EQ(ok ? v : NAN, c.seconds) << '"' << c.text << '"';
        }
    }
}

TEST(TextEscape, ControlCharactersAndBrokenUtf8BecomeEscapes) {
    // U+009B is a control character and is escaped, while U+00A0, with the same lead byte, passes.
    // Its literal is split because a hex escape would swallow the digits of "31m".
    const std::pair<std::string, std::string> cases[] = {
        {"plain name.wav", "plain name.wav"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1B[2J\x1B]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07"},
        {"del\x7F", "del\\x7F"},
        {"c1 \xC2\x9B"
         "31m",
         "c1 \\xC2\\x9B31m"},
        {"nbsp \xC2\xA0", "nbsp \xC2\xA0"},
        {"cut \xE2\x82", "cut \\xE2\\x82"},
        {"lone \xFF\xFE", "lone \\xFF\\xFE"},
        {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
        {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(qxtool::escape_control(in), out);
}

TEST(TextEscape, LongTextIsCutAtACharacterBoundary) {
    EXPECT_EQ(qxtool::shorten("short", 10), "short");
    // The limit covers the kept text only: 8 digits stay and the dots come on top.
    EXPECT_EQ(qxtool::shorten(std::string(10'000'000, '9'), 8), "99999999...");
    // "é" is two bytes: a cut between them would leave half a character.
    EXPECT_EQ(qxtool::shorten("abc\xC3\xA9", 4), "abc...");
}

} // namespace
