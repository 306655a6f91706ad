// Key handles: process-local, each naming one key by id and carrying its access rights.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "store.h"

namespace qx::registry::detail {

class Transacted;

struct KeyHandle {
    std::int64_t id = 0;
    Path path;            // folded full path, as stored
    std::u16string shown; // full path as the caller named it (fault subjects, messages)
    REGSAM access = 0;
    bool is_volatile = false;
    bool predefined = false;
    int depth = 0; // levels below its root (HKEY_CLASSES_ROOT is two below HKEY_LOCAL_MACHINE)
    std::shared_ptr<Transacted> txn; // the transaction every call through the key belongs to
};

// Where a walk by index last was, so that asking for the next index continues from there
// instead of counting from the start. `after` is the sort key of the entry at `index`.
struct Cursor {
    bool valid = false;
    DWORD index = 0;
    std::string after;
};
enum class Walk { Subkeys, Values };
// The handle's cursor for one kind of walk (a fresh one for predefined or unknown handles).
Cursor get_cursor(HKEY key, Walk walk);
void set_cursor(HKEY key, Walk walk, Cursor c);

// Copies the handle's state out; ERROR_INVALID_HANDLE for a closed or unknown one.
LSTATUS resolve(HKEY key, KeyHandle* out);
HKEY add_handle(KeyHandle h);
// ERROR_INVALID_HANDLE when not open. Closing a predefined key does nothing.
LSTATUS close_handle(HKEY key);
void drop_all_handles();

// The rights a request asks for, with generic and maximum rights mapped to key rights.
REGSAM normalize_access(REGSAM sam);

std::u16string fold(std::u16string_view s);
std::u16string join(std::u16string_view parent, std::u16string_view child);

} // namespace qx::registry::detail
