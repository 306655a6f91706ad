// Statements and results, as the rest of the registry uses SQLite.
#include "sql.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

#include "qxplat/strings.h"
#include "qxplat/trace.h"

namespace qx::registry::detail {

// Runs SQL for the registry and turns SQLite's results into its error codes. A Query works on a
// statement it does not finalize: parameters are bound, step() is called, and columns are read
// while it returns SQLITE_ROW. The first failed bind is kept and comes back from step(). Both
// step() and exec() pass their result through noted(), which saves the system error for the
// calling thread.
Query::Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
Query::~Query() {
    if (stmt_) {
        // Ends a SELECT left before its last row, which would otherwise keep its read transaction
        // open.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}
Query& Query::bind(int i, std::int64_t v) {
    bound(sqlite3_bind_int64(stmt_, i, v));
    return *this;
}
Query& Query::bind(int i, std::u16string_view text) {
    return bind_bytes(i, text.data(), text.size() * sizeof(char16_t));
}
Query& Query::bind_sortable(int i, std::u16string_view text) {
    std::string b = sortable(text);
    return bind_bytes(i, b.data(), b.size());
}
Query& Query::bind_bytes(int i, const void* data, std::size_t size) {
    // Copied: callers bind temporaries. A zero-length blob must stay a blob, not NULL.
    static const char empty = 0;
    bound(sqlite3_bind_blob64(stmt_, i, size ? data : &empty, size, SQLITE_TRANSIENT));
    return *this;
}
Query& Query::bind_null(int i) {
    bound(sqlite3_bind_null(stmt_, i));
    return *this;
}
namespace {

int noted(sqlite3* db, int rc) {
    // The low byte is the primary code: SQLITE_IOERR_WRITE, 778, gives 10, SQLITE_IOERR.
    int primary = rc & 0xFF;
    if (primary == SQLITE_IOERR || primary == SQLITE_FULL) {
        // SQLite does not keep it on every path; errno still has it just after the call.
        int e = sqlite3_system_errno(db);
        last_system_error() = e ? e : errno;
    }
    return rc;
}

} // namespace

// One value per thread; a later success does not clear it, so it means something only after a
// failure.
int& last_system_error() {
    thread_local int e = 0;
    return e;
}

int Query::step() {
    if (!stmt_)
        return sqlite3_errcode(db_);
    return bind_error_ ? bind_error_ : noted(db_, sqlite3_step(stmt_));
}
bool Query::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
std::int64_t Query::integer(int col) const {
    return sqlite3_column_int64(stmt_, col);
}
std::u16string Query::text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    // Whole code units only: 5 bytes give 2, and the odd byte is dropped.
    std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)) / 2;
    std::u16string out(n, u'\0');
    if (n)
        std::memcpy(out.data(), p, n * 2);
    return out;
}
// The pointer lasts only until the next step or reset, so copy the bytes before then.
const void* Query::bytes(int col) const {
    return sqlite3_column_blob(stmt_, col);
}
std::size_t Query::size(int col) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
}

int exec(sqlite3* db, const char* sql) {
    return noted(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

bool roll_back(sqlite3* db) {
    // Autocommit is off only inside a transaction, so nothing runs if SQLite has already rolled
    // back by itself.
    for (int attempt = 0; attempt < 3 && !sqlite3_get_autocommit(db); ++attempt)
        exec(db, "ROLLBACK");
    return sqlite3_get_autocommit(db) != 0;
}

std::string sortable(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char16_t c : s) {
        c = qx::upcase(c);
        // High byte first: U+0041 gives 00 41 and U+0100 gives 01 00, so they compare in code unit
        // order; low byte first would swap them.
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

LSTATUS sql_error(int rc, bool write) {
    if ((rc & 0xFF) != SQLITE_OK && (rc & 0xFF) != SQLITE_ROW && (rc & 0xFF) != SQLITE_DONE)
        QX_TRACE(registry, "registry %s failed: %s (%d)", write ? "write" : "read",
                 sqlite3_errstr(rc), rc);
    // Tested on the full code, as its low byte is SQLITE_IOERR and the switch would report a disk
    // failure.
    if (rc == SQLITE_IOERR_NOMEM)
        return ERROR_OUTOFMEMORY;
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY; // as for a failed allocation of our own
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_TIMEOUT;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_IOERR:
    case SQLITE_FULL:
        return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_READONLY:
        return ERROR_CANTWRITE;
    default:
        return write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

} // namespace qx::registry::detail
