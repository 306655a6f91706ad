// Text from files, names and the command line as it may go to a terminal: control characters
// (and bytes that are not UTF-8) shown as escapes, so that a name can't move the cursor, clear
// the screen or hide the rest of a message; and long text cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qxtool {

// \n, \r, \t, and \xNN for every other C0 or C1 control, DEL, and each byte that is not part of
// well-formed UTF-8; everything else as it is.
std::string escape_control(std::string_view text);

// At most `max` bytes of `text` (cut at a character boundary), followed by "..." when cut.
std::string shorten(std::string_view text, std::size_t max = 200);

} // namespace qxtool
