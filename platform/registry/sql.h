// Small helpers over SQLite: prepared statements, plain execution, and the mapping of its
// results to the registry's errors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qxplat/registry.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::registry::detail {

// A prepared statement, reset and cleared when the scope ends.
class Query {
  public:
    Query(sqlite3* db, sqlite3_stmt* stmt);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    Query& bind(int i, std::int64_t v);
    Query& bind(int i, std::u16string_view text); // as UTF-16LE bytes
    // As UTF-16BE bytes: their byte order is the code units' order, which sorting relies on.
    Query& bind_sortable(int i, std::u16string_view text);
    Query& bind_bytes(int i, const void* data, std::size_t size);
    Query& bind_null(int i);

    // SQLITE_ROW, SQLITE_DONE or an error code; a bind that failed (out of memory) fails the
    // step instead of running the statement without its parameter.
    int step();
    bool is_null(int col) const;
    std::int64_t integer(int col) const;
    std::u16string text(int col) const;
    const void* bytes(int col) const;
    std::size_t size(int col) const;

  private:
    void bound(int rc) {
        if (bind_error_ == 0 && rc != 0)
            bind_error_ = rc;
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    int bind_error_ = 0;
};

int exec(sqlite3* db, const char* sql);
// Rolls back the connection's open transaction, if there is one; true when none is left open.
// ROLLBACK is prepared anew each time and can itself fail for want of memory, which would leave
// the transaction open and every later BEGIN refused: it is tried again.
bool roll_back(sqlite3* db);

// A name upper-cased as UTF-16BE bytes: their byte order is the code units' order, so that
// names sort as the platform lists them by a plain byte comparison.
std::string sortable(std::u16string_view s);

// The operating system's error of the last failed read or write of the file by this thread
// (EFBIG, ENOSPC, EIO...), 0 when none: what a tool says for ERROR_REGISTRY_IO_FAILED.
int& last_system_error();

// Maps an SQLite result to the registry's error for a read or a write.
LSTATUS sql_error(int rc, bool write);

} // namespace qx::registry::detail
