// qx::make_guid("A2414C63-45E9-48DB-9C94-EB7D28494D08"): the GUID of a 36-character string
// literal, checked at compile time. Standard C++ only, so that the module's Windows build uses
// the same helper with the SDK's GUID: include it after GUID is declared.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qx {

namespace detail {
consteval unsigned hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    throw "not a hexadecimal digit";
}
consteval std::uint32_t hex_at(const char* s, int pos, int digits) {
    std::uint32_t v = 0;
    for (int i = 0; i < digits; ++i)
        v = (v << 4) | hex_digit(s[pos + i]);
    return v;
}
} // namespace detail

template <std::size_t N> consteval GUID make_guid(const char (&s)[N]) {
    static_assert(N == 37, "a GUID literal has 36 characters, without braces");
    if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-')
        throw "misplaced dash in GUID literal";
    GUID g{};
    g.Data1 = detail::hex_at(s, 0, 8);
    g.Data2 = static_cast<std::uint16_t>(detail::hex_at(s, 9, 4));
    g.Data3 = static_cast<std::uint16_t>(detail::hex_at(s, 14, 4));
    g.Data4[0] = static_cast<std::uint8_t>(detail::hex_at(s, 19, 2));
    g.Data4[1] = static_cast<std::uint8_t>(detail::hex_at(s, 21, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = static_cast<std::uint8_t>(detail::hex_at(s, 24 + 2 * i, 2));
    return g;
}

} // namespace qx
