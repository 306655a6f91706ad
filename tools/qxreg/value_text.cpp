/*
 * Converts registry values between their stored bytes and the text shown to or typed by a user,
 * steered by the type code. One table serves type lookups in both directions. Strings pass through
 * UTF-16 code units kept low byte first, and numbers are taken apart and rebuilt byte by byte, so
 * the host's byte order doesn't matter. Formatting always yields some text, falling back to a hex
 * dump, while parsing returns an empty optional for input it can't turn into bytes.
 */
#include "value_text.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qxplat/strings.h"

namespace qxreg {
namespace {

struct Named {
    DWORD type;
    const char* name;
};
const Named kTypes[] = {
    {REG_NONE, "REG_NONE"},
    {REG_SZ, "REG_SZ"},
    {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},
    {REG_DWORD, "REG_DWORD"},
    {REG_DWORD_BIG_ENDIAN, "REG_DWORD_BIG_ENDIAN"},
    {REG_LINK, "REG_LINK"},
    {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {8, "REG_RESOURCE_LIST"},
    {9, "REG_FULL_RESOURCE_DESCRIPTOR"},
    {10, "REG_RESOURCE_REQUIREMENTS_LIST"},
    {REG_QWORD, "REG_QWORD"},
};

// Rounds down to whole code units: 5 bytes give 2 units and the last byte is dropped. Terminators
// stay in the result, so callers strip them.
std::u16string units(const std::vector<BYTE>& data) {
    std::u16string s(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    return s;
}

void put_units(std::vector<BYTE>* out, std::u16string_view s) {
    for (char16_t c : s) {
        out->push_back(static_cast<BYTE>(c & 0xFF));
        out->push_back(static_cast<BYTE>(c >> 8));
    }
}

// Accepts decimal, or hex after 0x. The base is chosen here instead of by strtoull, so "010" is
// ten, not octal eight.
std::optional<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
    // strtoull would take "-1" and wrap it to the largest value, so a leading sign is refused
    // first.
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    // strtoull sets errno on overflow but doesn't clear it on success, so a stale value would
    // reject good input.
    errno = 0;
    char* end = nullptr;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    unsigned long long v = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    // For a 64-bit max the comparison can't fail, and overflow shows up through errno alone.
    // Stopping before the end means trailing junk, as in "12x".
    if (errno != 0 || *end != '\0' || v > max)
        return std::nullopt;
    return v;
}

} // namespace

std::string type_name(DWORD type) {
    for (const auto& t : kTypes)
        if (t.type == type)
            return t.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", type);
    return buf;
}

// Matches table names without regard to case. The 0x form that type_name gives for an unlisted
// type isn't accepted here.
std::optional<DWORD> parse_type(const std::string& name) {
    for (const auto& t : kTypes)
        if (qx::equal_nocase(qx::from_utf8(name), qx::from_utf8(t.name)))
            return t.type;
    return std::nullopt;
}

std::string format_data(DWORD type, const std::vector<BYTE>& data) {
    char buf[32];
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        auto s = units(data);
        // Cuts at the first NUL. Without one, find gives npos and the whole string is kept.
        return qx::to_utf8(s.substr(0, s.find(u'\0')));
    }
    if (type == REG_MULTI_SZ) {
        auto s = units(data);
        // Drops the last item's terminator and the list's own, so "a", NUL, "b", NUL, NUL prints
        // as a\0b with no separator at the end.
        while (!s.empty() && s.back() == u'\0')
            s.pop_back();
        std::string out;
        std::size_t start = 0;
        while (start <= s.size()) {
            auto end = s.find(u'\0', start);
            // Testing start as well as out keeps the separator after an empty first item, when out
            // is still empty.
            if (!out.empty() || start > 0)
                out += "\\0";
            out += qx::to_utf8(s.substr(start, end == s.npos ? s.npos : end - start));
            if (end == s.npos)
                break;
            start = end + 1;
        }
        return out;
    }
    if (type == REG_DWORD && data.size() == 4) {
        // The top byte is widened to DWORD first, since shifting it by 24 as an int could reach
        // the sign bit.
        DWORD v = data[0] | (data[1] << 8) | (data[2] << 16) | (DWORD(data[3]) << 24);
        std::snprintf(buf, sizeof buf, "0x%x", v);
        return buf;
    }
    if (type == REG_QWORD && data.size() == 8) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | data[i];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
        return buf;
    }
    // Reached by other types, and by REG_DWORD or REG_QWORD data of the wrong length, which is
    // dumped as bytes instead of read as a number.
    std::string out;
    for (BYTE b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
    }
    return out;
}

std::optional<std::vector<BYTE>> parse_data(DWORD type, const std::string& text,
                                            const std::string& separator) {
    std::vector<BYTE> out;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        put_units(&out, qx::from_utf8(text));
        // The explicit length is needed: a view built from the literal alone would stop at the NUL
        // and be empty.
        put_units(&out, std::u16string_view(u"\0", 1));
        return out;
    case REG_MULTI_SZ: {
        // An empty separator would match at start every time, so the loop below would never end.
        if (separator.empty())
            return std::nullopt;
        std::size_t start = 0;
        while (true) {
            auto end = text.find(separator, start);
            put_units(&out,
                      qx::from_utf8(text.substr(start, end == std::string::npos ? std::string::npos
                                                                                : end - start)));
            put_units(&out, std::u16string_view(u"\0", 1));
            if (end == std::string::npos)
                break;
            start = end + separator.size();
        }
        // This second NUL closes the list. The text a\0b becomes "a", NUL, "b", NUL, NUL.
        put_units(&out, std::u16string_view(u"\0", 1));
        return out;
    }
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
        auto v = parse_number(text, 0xFFFFFFFFu);
        if (!v)
            return std::nullopt;
        // 0x12345678 is stored as 78 56 34 12 for REG_DWORD and as 12 34 56 78 for the big-endian
        // type.
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<BYTE>(*v >> (8 * (type == REG_DWORD ? i : 3 - i))));
        return out;
    }
    case REG_QWORD: {
        auto v = parse_number(text, ~std::uint64_t{0});
        if (!v)
            return std::nullopt;
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<BYTE>(*v >> (8 * i)));
        return out;
    }
    default: {
        // Bytes as pairs of hex digits.
        if (text.size() % 2)
            return std::nullopt;
        for (std::size_t i = 0; i < text.size(); i += 2) {
            char pair[3] = {text[i], text[i + 1], 0};
            char* end = nullptr;
            long v = std::strtol(pair, &end, 16);
            // strtol skips spaces and takes signs, so " 5" or "+5" would pass without the digit
            // test. The end test catches a bad second character, as in "5g".
            if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
                return std::nullopt;
            out.push_back(static_cast<BYTE>(v));
        }
        return out;
    }
    }
}

} // namespace qxreg
