// Registry data as the tool prints it and reads it from the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qxplat/registry.h"

namespace qxreg {

// "REG_SZ", "REG_DWORD", ...; an unknown type as its number.
std::string type_name(DWORD type);
std::optional<DWORD> parse_type(const std::string& name);

// The data as one line of text: strings as they are, numbers in hex, bytes as hex digits.
std::string format_data(DWORD type, const std::vector<BYTE>& data);

// The bytes to store for a command-line value; nothing when it doesn't fit the type.
// Multi-strings separate their items with `separator` (by default the two characters "\0").
std::optional<std::vector<BYTE>> parse_data(DWORD type, const std::string& text,
                                            const std::string& separator = "\\0");

} // namespace qxreg
