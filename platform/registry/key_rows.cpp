// Keys by id: lookups below a parent, deletion of a key or a tree, modification times.
#include "key_rows.h"

#include <sqlite3.h>

#include <chrono>

namespace qx::registry::detail {

// Runs the row-level SQL on the keys and vals tables and turns SQLite failures into LSTATUS codes.
// A caller checks a path with split_path, walks it with one find_child per name, and then changes
// rows by id. Deleting takes several statements, so these functions count on the caller's
// transaction to make them one change.
std::int64_t now_filetime() {
    // 100 ns intervals since 1601-01-01
    using namespace std::chrono;
    auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    // At the Unix epoch since_1970 is 0 and the result is 116444736000000000, the FILETIME of
    // 1970-01-01.
    return since_1970 / 100 + 116444736000000000LL;
}

// `out` is written only when a row is found.
LSTATUS find_child(Store& s, std::int64_t parent, std::u16string_view name, KeyRow* out) {
    auto q = s.query("SELECT id, volatile FROM keys WHERE parent = ?1 AND fold = ?2");
    q.bind(1, parent).bind_sortable(2, name);
    int rc = q.step();
    if (rc == SQLITE_ROW) {
        out->id = q.integer(0);
        out->is_volatile = q.integer(1) != 0;
        out->parent = parent;
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : sql_error(rc, false);
}

// Sets `error` only on an SQLite failure, so the caller starts it at ERROR_SUCCESS and can then
// tell a missing key from a failed read.
bool key_exists(Store& s, std::int64_t id, LSTATUS* error) {
    auto q = s.query("SELECT 1 FROM keys WHERE id = ?1");
    q.bind(1, id);
    int rc = q.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE && error)
        *error = sql_error(rc, false);
    return rc == SQLITE_ROW;
}

LSTATUS delete_subtree(Store& s, std::int64_t id, bool include_self) {
    // The keys below, found level by level through the parent index.
    const char* const sqls[] = {
        "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
        "SELECT k.id FROM keys k JOIN below b ON k.parent = b.id) "
        "DELETE FROM vals WHERE key IN below",
        "WITH RECURSIVE below(id) AS (SELECT id FROM keys WHERE parent = ?1 UNION ALL "
        "SELECT k.id FROM keys k JOIN below b ON k.parent = b.id) "
        "DELETE FROM keys WHERE id IN below"};
    // Values go first: the second statement removes the parent links by which the first finds its
    // keys.
    for (const char* sql : sqls) {
        auto q = s.query(sql);
        q.bind(1, id);
        if (int rc = q.step(); rc != SQLITE_DONE)
            return sql_error(rc, true);
    }
    return include_self ? delete_key_row(s, id) : ERROR_SUCCESS;
}

LSTATUS delete_key_row(Store& s, std::int64_t id) {
    const char* const sqls[] = {"DELETE FROM vals WHERE key = ?1",
                                "DELETE FROM keys WHERE id = ?1"};
    for (const char* sql : sqls) {
        auto q = s.query(sql);
        q.bind(1, id);
        if (int rc = q.step(); rc != SQLITE_DONE)
            return sql_error(rc, true);
    }
    return ERROR_SUCCESS;
}

// An UPDATE that matches no row also ends in SQLITE_DONE, so a missing id reports success.
LSTATUS touch_key(Store& s, std::int64_t id) {
    auto q = s.query("UPDATE keys SET mtime = ?2 WHERE id = ?1");
    q.bind(1, id).bind(2, now_filetime());
    int rc = q.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : sql_error(rc, true);
}

// The parts are views into `sub`, whose text must outlive them. `a\b\` gives a and b; `a\\b` fails
// on its empty middle name.
LSTATUS split_path(std::u16string_view sub, std::vector<std::u16string_view>* parts) {
    parts->clear();
    if (sub.empty())
        return ERROR_SUCCESS;
    if (sub.back() == u'\\')
        sub.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        std::size_t end = sub.find(u'\\', start);
        auto part = sub.substr(start, end == std::u16string_view::npos ? sub.npos : end - start);
        if (part.empty() || part.size() > kMaxKeyName || part.find(u'\0') != part.npos)
            return ERROR_INVALID_PARAMETER;
        parts->push_back(part);
        if (end == std::u16string_view::npos)
            break;
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

} // namespace qx::registry::detail
