// The registry file's layout, for opening a file.
#pragma once

struct sqlite3_context;
struct sqlite3_value;

namespace qx::registry::detail {

// Readers of other processes go on while one process writes.
inline constexpr const char* kJournalWal = "PRAGMA journal_mode=WAL";

// qx_fold(name): the folded form of a stored name, for upgrading a file of the first layout.
void sql_fold(sqlite3_context* ctx, int argc, sqlite3_value** argv);

} // namespace qx::registry::detail
