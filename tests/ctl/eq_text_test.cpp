// The text EQ profile: lines that read, and malformed lines with the line number in the error.
#include <gtest/gtest.h>

#include "qxtools/eq_text.h"
#include "qxtools/tool_error.h"

namespace {

using qxtool::EqProfile;
using qxtool::FilterType;

TEST(EqText, ReadsAPublishedProfile) {
    EqProfile p = qxtool::parse_eq_text("Preamp: -6.1 dB\r\n"
                                        "# measured on a rig\n"
                                        "\n"
                                        "Filter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70\n"
                                        "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
                                        "Filter 3: OFF HSC Fc 10000 Hz Gain -2 dB Q 0.7\n"
                                        "Filter 4: ON LP Fc 18000 Hz\n"
                                        "Filter 10: ON PK Fc 2500 Hz Gain 1.2 dB Q 2.00\n",
                                        "hp.txt");
    EXPECT_DOUBLE_EQ(p.preamp_db, -6.1);
    ASSERT_EQ(p.filters.size(), 5u);
    EXPECT_EQ(p.filters[0].number, 1);
    EXPECT_TRUE(p.filters[0].on);
    EXPECT_EQ(p.filters[0].type, FilterType::Peak);
    EXPECT_DOUBLE_EQ(p.filters[0].freq, 105);
    EXPECT_DOUBLE_EQ(p.filters[0].gain_db, -3.5);
    EXPECT_DOUBLE_EQ(p.filters[0].q, 0.70);
    EXPECT_EQ(p.filters[1].type, FilterType::LowShelf);
    EXPECT_FALSE(p.filters[2].on);
    EXPECT_EQ(p.filters[2].type, FilterType::HighShelf);
    EXPECT_EQ(p.filters[3].type, FilterType::LowPass);
    EXPECT_DOUBLE_EQ(p.filters[3].gain_db, 0);
    EXPECT_EQ(p.filters[4].number, 10);
}

struct Line {
    const char* text;
    bool good;
    const char* why; // part of the error for a bad line
};

void PrintTo(const Line& l, std::ostream* os) {
    *os << l.text;
}

class EqLine : public testing::TestWithParam<Line> {};

TEST_P(EqLine, IsReadOrRefusedWithItsLineNumber) {
    const Line& l = GetParam();
    // The line under test is the third; the first two are good.
    std::string text =
        std::string("Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n") + l.text + "\n";
    if (l.good) {
        EXPECT_NO_THROW(qxtool::parse_eq_text(text, "eq.txt")) << l.text;
        return;
    }
    try {
        qxtool::parse_eq_text(text, "eq.txt");
        ADD_FAILURE() << "accepted: " << l.text;
    } catch (const qxtool::Error& e) {
        std::string what = e.what();
        EXPECT_EQ(what.rfind("eq.txt:3: ", 0), 0u) << what;
        EXPECT_NE(what.find(l.why), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, EqLine,
    testing::Values(
        Line{"Filter 2: ON PK Fc 1000 Hz Gain -3.5 dB Q 1.41", true, ""},
        Line{"filter 2: on pk fc 1000 hz gain -3.5 db q 1.41", true, ""},
        Line{"Filter 2: ON HP Fc 30 Hz", true, ""},
        Line{"Filter 2: ON HPQ Fc 30 Hz Q 0.5", true, ""},
        Line{"Filter 2: ON NO Fc 60 Hz Q 10", true, ""},
        Line{"Filter 2: ON LS Fc 80 Hz Gain 4 dB", true, ""},
        Line{"Filter 2:  ON   PK  Fc 1000 Hz Gain -3 dB Q 1", true, ""},
        Line{"  # a comment", true, ""}, Line{"Preamp: -2 dB", true, ""},
        Line{"Preamp -2 dB", false, "expected \"Preamp:\" or \"Filter N:\""},
        Line{"Filter: ON PK Fc 1000 Hz Gain 1 dB Q 1", true, ""},
        Line{"Filter ON PK Fc 1000 Hz Gain 1 dB Q 1", false,
             "expected \"Filter N:\" or \"Filter:\""},
        Line{"Filter 0: ON PK Fc 1000 Hz Gain 1 dB Q 1", false, "positive integer"},
        Line{"Filter 1: ON PK Fc 1000 Hz Gain 1 dB Q 1", false, "appears twice (line 2)"},
        Line{"Filter 2: MAYBE PK Fc 1000 Hz", false, "expected ON or OFF"},
        Line{"Filter 2: ON XX Fc 1000 Hz", false, "unknown filter type \"XX\""},
        Line{"Filter 2: ON PK Gain 1 dB Q 1", false, "has no Fc"},
        Line{"Filter 2: ON PK Fc 1000 Hz Q 1", false, "has no Gain"},
        Line{"Filter 2: ON PK Fc 1000 Hz Gain 1 dB", false, "has no Q"},
        Line{"Filter 2: ON PK Fc abc Hz Gain 1 dB Q 1", false, "\"abc\" is not a number"},
        Line{"Filter 2: ON PK Fc 0 Hz Gain 1 dB Q 1", false, "out of range"},
        Line{"Filter 2: ON PK Fc 1000 Hz Gain 1 dB Q -1", false, "Q -1"},
        Line{"Filter 2: ON PK Fc 1000 Hz Gain 100 dB Q 1", false, "Gain 100"},
        Line{"Filter 2: ON PK Fc 1000 Hz Gain 1 dB Q 1 extra", false, "unexpected \"extra\""},
        Line{"Filter 2: ON PK Fc", false, "Fc has no value"},
        Line{"Filter 2: ON PK Fc nan Hz Gain 1 dB Q 1", false, "not a number"},
        Line{"Filter 2: ON PK Fc 0x10 Hz Gain 1 dB Q 1", false, "not a number"}));

// The same profile as the peers write it: with a byte order mark (UTF-8, UTF-16 either way),
// unnumbered filters, the preamp over two lines.
TEST(EqText, ReadsTheFormatAsPeersWriteIt) {
    const std::string plain = "Preamp: -4 dB\nPreamp: -2.5 dB\n"
                              "Filter: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70\n"
                              "Filter 5: OFF HSC Fc 10000 Hz Gain -2 dB Q 0.7\n"
                              "Filter: ON LSC Fc 80 Hz Gain 4 dB Q 0.7\r\n";
    auto utf16 = [&](bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char c : plain) {
            out.push_back(little ? c : '\0');
            out.push_back(little ? '\0' : c);
        }
        return out;
    };
    for (const std::string& text : {plain, "\xEF\xBB\xBF" + plain, utf16(true), utf16(false)}) {
        EqProfile p = qxtool::parse_eq_text(text, "peer.txt");
        EXPECT_DOUBLE_EQ(p.preamp_db, -6.5) << "the Preamp lines add up";
        EXPECT_EQ(p.preamp_line, 1);
        ASSERT_EQ(p.filters.size(), 3u);
        EXPECT_EQ(p.filters[0].number, 1);
        EXPECT_EQ(p.filters[0].line, 3);
        EXPECT_EQ(p.filters[1].number, 5);
        EXPECT_FALSE(p.filters[1].on);
        EXPECT_EQ(p.filters[2].number, 6) << "one past the highest before it";
        EXPECT_EQ(p.filters[2].type, FilterType::LowShelf);
    }
    EXPECT_THROW(qxtool::parse_eq_text("\xFF\xFEP", "odd.txt"), qxtool::Error);
}

// Whatever a line holds, the error stays one short line: a 10 MB number is quoted in part.
TEST(EqText, ErrorsQuoteAtMostAShortPartOfTheLine) {
    const std::string huge(10'000'000, '9');
    for (const std::string& line :
         {"Filter 1: ON PK Fc " + huge + "x Hz Gain 1 dB Q 1", "Preamp: " + huge + "x dB",
          "Filter 1: ON " + huge + " Fc 1 Hz", huge + ": x", "Filter " + huge + "x: ON PK"}) {
        try {
            qxtool::parse_eq_text("Preamp: 1 dB\n" + line + "\n", "big.txt");
            ADD_FAILURE() << "accepted";
        } catch (const qxtool::Error& e) {
            std::string what = e.what();
            EXPECT_EQ(what.rfind("big.txt:2: ", 0), 0u) << what.substr(0, 100);
            EXPECT_LT(what.size(), 120u) << what.substr(0, 200);
        }
    }
}

TEST(EqText, AFileWithoutAnyFilterOrPreampIsRefused) {
    EXPECT_THROW(qxtool::parse_eq_text("\n# nothing\n", "empty.txt"), qxtool::Error);
}

} // namespace
