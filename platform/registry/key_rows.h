// Rows of the keys table: finding, testing, deleting and touching keys by id, and checking the
// names of a path.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store.h"

namespace qx::registry::detail {

std::int64_t now_filetime();

struct KeyRow {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    bool is_volatile = false;
};

// Finds the subkey `name` (any case) of key `parent`. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or
// an I/O error.
LSTATUS find_child(Store& s, std::int64_t parent, std::u16string_view name, KeyRow* out);
bool key_exists(Store& s, std::int64_t id, LSTATUS* error);
// Deletes everything below key `id` (and with include_self the key itself), values included.
LSTATUS delete_subtree(Store& s, std::int64_t id, bool include_self);
LSTATUS delete_key_row(Store& s, std::int64_t id); // the key and its values
LSTATUS touch_key(Store& s, std::int64_t id);

// Splits a relative key path into components, checking each name: 1 to 255 characters, no NUL.
// One trailing backslash is allowed.
LSTATUS split_path(std::u16string_view sub, std::vector<std::u16string_view>* parts);

} // namespace qx::registry::detail
