// Registry operations inside a session whose caller holds the connection (and, for changes, a
// write transaction). The public functions and the .reg import are built from these.
#pragma once

#include <vector>

#include "call.h"

namespace qx::registry::detail {

// Opens `sub` below `parent` (empty: the key itself). ERROR_KEY_DELETED when the parent is gone.
LSTATUS op_open(Store& s, const KeyHandle& parent, std::u16string_view sub, REGSAM access,
                KeyHandle* out);
// Creates every missing key of `sub` below `parent`.
LSTATUS op_create(Store& s, const KeyHandle& parent, std::u16string_view sub,
                  std::u16string_view key_class, DWORD options, REGSAM access, KeyHandle* out,
                  DWORD* disposition);
LSTATUS op_delete_tree(Store& s, const KeyHandle& key, bool include_self);

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};
LSTATUS op_set_value(Store& s, const KeyHandle& key, std::u16string_view name, DWORD type,
                     const BYTE* data, std::size_t size);
LSTATUS op_delete_value(Store& s, const KeyHandle& key, std::u16string_view name);
// ERROR_FILE_NOT_FOUND for a missing value, ERROR_KEY_DELETED for a missing key.
LSTATUS op_get_value(Store& s, const KeyHandle& key, std::u16string_view name, Value* out);
// Hands a value's data to a caller's buffer as the query functions do: the size alone without
// a buffer, ERROR_MORE_DATA with the size needed when the buffer is too small.
LSTATUS put_data(const Value& v, LPBYTE data, LPDWORD cb);

// Everything below a key, for export: its values in order, then its subkeys sorted.
LSTATUS op_list_values(Store& s, const KeyHandle& key, std::vector<Value>* out);
LSTATUS op_list_subkeys(Store& s, const KeyHandle& key, std::vector<std::u16string>* names);

} // namespace qx::registry::detail
