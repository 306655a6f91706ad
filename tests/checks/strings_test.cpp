#include <gtest/gtest.h>

#include "qxplat/strings.h"

TEST(Strings, Utf8RoundTrip) {
    const std::u16string cases[] = {u"", u"abc", u"Grüße", u"日本", u"\U0001F3B5 note"};
    for (const auto& s : cases)
        EXPECT_EQ(qx::from_utf8(qx::to_utf8(s)), s);
    EXPECT_EQ(qx::to_utf8(u"é"), "\xc3\xa9");
    EXPECT_EQ(qx::from_utf8("\xff"), u"\xFFFD");
}

TEST(Strings, CaseFolding) {
    EXPECT_TRUE(qx::equal_nocase(u"Software\\Velmora", u"SOFTWARE\\velmora"));
    EXPECT_TRUE(qx::equal_nocase(u"grüße", u"GRÜSSE") == false);
    EXPECT_TRUE(qx::equal_nocase(u"ÄÖÜ", u"äöü"));
    EXPECT_TRUE(qx::equal_nocase(u"Звук", u"ЗВУК"));
    EXPECT_LT(qx::compare_nocase(u"abc", u"ABD"), 0);
}

TEST(Strings, SafeCopyAndFormat) {
    WCHAR buf[8];
    EXPECT_EQ(StringCchCopyW(buf, 8, u"1234567"), S_OK);
    EXPECT_EQ(StringCchCopyW(buf, 8, u"12345678"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"1234567");
    EXPECT_EQ(StringCchPrintfW(buf, 8, u"Block%d", 23), S_OK);
    EXPECT_EQ(std::u16string(buf), u"Block23");

    WCHAR big[64];
    struct Case {
        const char16_t* expected;
        HRESULT hr;
    };
    StringCchPrintfW(big, 64, u"%s|%5d|%-4u|%08X|%x|%c", u"ab", -42, 7u, 0xBEEFu, 255u, u'z');
    EXPECT_EQ(std::u16string(big), u"ab|  -42|7   |0000BEEF|ff|z");
    EXPECT_EQ(StringCchPrintfW(big, 4, u"%d", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(big), u"123");
    SIZE_T n = 0;
    EXPECT_EQ(StringCchLengthW(u"abc", 4, &n), S_OK);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(StringCchLengthW(u"abc", 3, &n), STRSAFE_E_INVALID_PARAMETER);
}

// One number per case, against what the C library's printf gives for the same format.
TEST(Strings, PrintfNumberFormats) {
    struct Case {
        const char16_t* format;
        long long value;
        const char16_t* expected;
    };
    // One case a line (clang-format would pack them).
    // clang-format off
    const Case cases[] = {
        {u"%05d", -42, u"-0042"},
        {u"%05.3d", -5, u" -005"}, // a precision turns '0' off
        {u"%.3d", 7, u"007"},
        {u"%-5d|", -3, u"-3   |"},
        {u"%08.3x", 255, u"     0ff"},
        {u"%lld", -9000000000LL, u"-9000000000"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(qx::to_utf8(c.format));
        WCHAR buf[32];
        const std::u16string_view f(c.format);
        HRESULT hr = f.find(u"ll") != f.npos
                         ? StringCchPrintfW(buf, 32, c.format, c.value)
                         : StringCchPrintfW(buf, 32, c.format, static_cast<int>(c.value));
        EXPECT_EQ(hr, S_OK);
        EXPECT_EQ(std::u16string(buf), c.expected);
    }
}
