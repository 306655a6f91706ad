// Bounded UTF-16 string helpers (the safe-string functions of the other target) and UTF-8
// conversion for tools.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "qxplat/errors.h"

#define STRSAFE_MAX_CCH 2147483647u

extern "C" {
// Length in code units, not counting the terminator; fails when none is found within cchMax.
HRESULT WINAPI StringCchLengthW(LPCWSTR psz, SIZE_T cchMax, SIZE_T* pcchLength);
// Copies with truncation; STRSAFE_E_INSUFFICIENT_BUFFER when cut (the result is terminated).
HRESULT WINAPI StringCchCopyW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszSrc);
HRESULT WINAPI StringCchCatW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszSrc);
// printf-style formatting into a bounded buffer: %d %i %u %x %X %c %s (UTF-16 string) %ls %%,
// with flags '-', '0', width, precision and the size prefixes l, ll, h.
HRESULT WINAPI StringCchPrintfW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszFormat, ...);
HRESULT WINAPI StringCchVPrintfW(LPWSTR pszDest, SIZE_T cchDest, LPCWSTR pszFormat,
                                 va_list argList);
int WINAPI lstrlenW(LPCWSTR lpString);
int WINAPI lstrcmpW(LPCWSTR a, LPCWSTR b);
int WINAPI lstrcmpiW(LPCWSTR a, LPCWSTR b);
}

namespace qx {

// Letter-case folding as the registry and the loader compare names (simple upper-case mapping
// of the Basic Multilingual Plane's Latin, Greek and Cyrillic letters).
char16_t upcase(char16_t c);
int compare_nocase(std::u16string_view a, std::u16string_view b);
bool equal_nocase(std::u16string_view a, std::u16string_view b);
std::u16string upper(std::u16string_view s);

std::size_t wlen(const WCHAR* s);

// The value of a hexadecimal digit in either letter case, or -1 for any other character.
constexpr int hex_digit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// UTF-8 <-> UTF-16 at the edges of tools. Ill-formed input becomes U+FFFD.
std::string to_utf8(std::u16string_view s);
std::u16string from_utf8(std::string_view s);

} // namespace qx
