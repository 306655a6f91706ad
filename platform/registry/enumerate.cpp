// Listing subkeys and values, and what a key holds.
#include <sqlite3.h>

#include <cstring>

#include "ops.h"

namespace qx::registry::detail {

// Appends to `out` without clearing it. The handle's access rights aren't looked at here, so that
// is up to the caller.
LSTATUS op_list_values(Store& s, const KeyHandle& key, std::vector<Value>* out) {
    auto q = s.query("SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY rowid");
    q.bind(1, key.id);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        Value v;
        v.name = q.text(0);
        v.type = static_cast<DWORD>(q.integer(1));
        auto* p = static_cast<const BYTE*>(q.bytes(2));
        v.data.assign(p, p + q.size(2));
        out->push_back(std::move(v));
    }
    // The loop ends on SQLITE_DONE or on an error; after an error `out` keeps the rows read so
    // far.
    return rc == SQLITE_DONE ? ERROR_SUCCESS : sql_error(rc, false);
}

// Sorted by `fold`, the same order RegEnumKeyExW walks in. Appends like op_list_values, and also
// leaves a partial list on an error.
LSTATUS op_list_subkeys(Store& s, const KeyHandle& key, std::vector<std::u16string>* names) {
    auto q = s.query("SELECT name FROM keys WHERE parent = ?1 ORDER BY fold");
    q.bind(1, key.id);
    int rc;
    while ((rc = q.step()) == SQLITE_ROW)
        names->push_back(q.text(0));
    return rc == SQLITE_DONE ? ERROR_SUCCESS : sql_error(rc, false);
}

namespace {

// Splits the 64-bit time into two halves: 0x100000002 gives low 2 and high 1. A null `ft` means
// the caller doesn't want the time.
void to_filetime(std::int64_t t, PFILETIME ft) {
    if (!ft)
        return;
    ft->dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) & 0xFFFFFFFFu);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(t) >> 32);
}

// Copies a name into a buffer of `*cch` units; on success *cch is the length without the zero.
LSTATUS put_name(const std::u16string& name, LPWSTR buf, LPDWORD cch) {
    if (!buf || !cch)
        return ERROR_INVALID_PARAMETER;
    // The extra unit is for the closing zero: a name of 5 units needs *cch of at least 6, and *cch
    // is 5 afterwards. When the buffer is too small, both it and *cch stay as they were.
    if (*cch < name.size() + 1)
        return ERROR_MORE_DATA;
    // The size is in UTF-16 units of two bytes each, memcpy counts bytes.
    std::memcpy(buf, name.data(), name.size() * 2);
    buf[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Finding no row at an index can mean the end of the list or a key deleted while its handle was
// open. This second lookup tells them apart, and an error in the lookup itself wins over both
// answers.
LSTATUS missing_or_deleted(Store& s, std::int64_t id) {
    LSTATUS e = ERROR_SUCCESS;
    if (key_exists(s, id, &e))
        return ERROR_NO_MORE_ITEMS;
    return e != ERROR_SUCCESS ? e : ERROR_KEY_DELETED;
}

} // namespace

} // namespace qx::registry::detail

using namespace qx::registry::detail;

extern "C" {

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                             LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                             PFILETIME lpftLastWriteTime) {
    return registry_call("RegEnumKeyExW", [&](const Call& call) -> LSTATUS {
        (void)lpReserved;
        KeyHandle key;
        if (LSTATUS e = call.enter(hKey, &key); e != ERROR_SUCCESS)
            return e;
        if (!lpName || !lpcchName)
            return ERROR_INVALID_PARAMETER;
        // The rights were fixed when the handle was made, so a refusal needs no session with the
        // file.
        if (!(key.access & KEY_ENUMERATE_SUB_KEYS))
            return ERROR_ACCESS_DENIED;
        Session session;
        if (session.error())
            return session.error();
        Store& s = session.store();
        std::u16string name, key_class;
        std::int64_t mtime = 0;
        {
            // The next index continues after the last entry, the same index repeats it (a caller
            // asking again with a larger buffer); any other counts from the start.
            Cursor c = get_cursor(hKey, Walk::Subkeys);
            // With the cursor at index 4, asking for 4 or 5 seeks by the stored sort key, while 0
            // or 9 counts rows with OFFSET. Seeking by key also keeps a walk steady when subkeys
            // change: if the entry at 4 was deleted, asking for 4 again gives the one after it.
            bool near = c.valid && (dwIndex == c.index || dwIndex == c.index + 1);
            auto q =
                !near ? s.query("SELECT name, class, mtime, fold FROM keys WHERE parent = ?1 "
                                "ORDER BY fold LIMIT 1 OFFSET ?2")
                : dwIndex == c.index
                    ? s.query("SELECT name, class, mtime, fold FROM keys WHERE parent = ?1 AND "
                              "fold >= ?2 ORDER BY fold LIMIT 1")
                    : s.query("SELECT name, class, mtime, fold FROM keys WHERE parent = ?1 AND "
                              "fold > ?2 ORDER BY fold LIMIT 1");
            q.bind(1, key.id);
            // Parameter 2 is a sort key when the walk continues, but a number of rows to skip when
            // it counts from the start; it must match the query chosen above.
            if (near)
                q.bind_bytes(2, c.after.data(), c.after.size());
            else
                q.bind(2, std::int64_t{dwIndex});
            int rc = q.step();
            if (rc == SQLITE_DONE) {
                // The walk is over, so the cursor is made invalid and the next call counts from
                // the start.
                set_cursor(hKey, Walk::Subkeys, {});
                return missing_or_deleted(s, key.id);
            }
            if (rc != SQLITE_ROW)
                return sql_error(rc, false);
            name = q.text(0);
            key_class = q.text(1);
            mtime = q.integer(2);
            // Set before the caller's buffers are filled, so a call that ends in ERROR_MORE_DATA
            // can be repeated with the same index and find its entry by key.
            set_cursor(
                hKey, Walk::Subkeys,
                {true, dwIndex, std::string(static_cast<const char*>(q.bytes(3)), q.size(3))});
        }
        if (LSTATUS e = put_name(name, lpName, lpcchName); e != ERROR_SUCCESS)
            return e;
        // The class is returned only when both pointers are given. If its buffer is too small, the
        // name has already been written and *lpcchName holds the length without the zero, so a
        // retry has to set that size again.
        if (lpClass && lpcchClass)
            if (LSTATUS e = put_name(key_class, lpClass, lpcchClass); e != ERROR_SUCCESS)
                return e;
        to_filetime(mtime, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

// Works like RegEnumKeyExW, but walks in rowid order, keeps its own cursor and asks for
// KEY_QUERY_VALUE.
LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return registry_call("RegEnumValueW", [&](const Call& call) -> LSTATUS {
        (void)lpReserved;
        KeyHandle key;
        if (LSTATUS e = call.enter(hKey, &key); e != ERROR_SUCCESS)
            return e;
        // A size without a data buffer is accepted; a buffer without a size is not, since its room
        // would be unknown.
        if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
            return ERROR_INVALID_PARAMETER;
        if (!(key.access & KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        Value v;
        {
            // The session lasts only for this block: the row is copied into `v`, and the caller's
            // buffers are filled after it has ended.
            Session session;
            if (session.error())
                return session.error();
            Store& s = session.store();
            // As for subkeys: a walk by index goes on from where the last call was.
            Cursor c = get_cursor(hKey, Walk::Values);
            bool near = c.valid && (dwIndex == c.index || dwIndex == c.index + 1);
            std::int64_t after = 0;
            // The cursor holds the rowid as its raw eight bytes, as stored below. Only a valid
            // cursor has them, hence the test of `near` first.
            if (near)
                std::memcpy(&after, c.after.data(), sizeof after);
            auto q = !near ? s.query("SELECT name, type, data, rowid FROM vals WHERE key = ?1 "
                                     "ORDER BY rowid LIMIT 1 OFFSET ?2")
                     : dwIndex == c.index
                         ? s.query("SELECT name, type, data, rowid FROM vals WHERE key = ?1 AND "
                                   "rowid >= ?2 ORDER BY rowid LIMIT 1")
                         : s.query("SELECT name, type, data, rowid FROM vals WHERE key = ?1 AND "
                                   "rowid > ?2 ORDER BY rowid LIMIT 1");
            q.bind(1, key.id).bind(2, near ? after : std::int64_t{dwIndex});
            int rc = q.step();
            if (rc == SQLITE_DONE) {
                set_cursor(hKey, Walk::Values, {});
                return missing_or_deleted(s, key.id);
            }
            if (rc != SQLITE_ROW)
                return sql_error(rc, false);
            std::int64_t rowid = q.integer(3);
            set_cursor(
                hKey, Walk::Values,
                {true, dwIndex, std::string(reinterpret_cast<const char*>(&rowid), sizeof rowid)});
            v.name = q.text(0);
            v.type = static_cast<DWORD>(q.integer(1));
            auto* p = static_cast<const BYTE*>(q.bytes(2));
            v.data.assign(p, p + q.size(2));
        }
        if (LSTATUS e = put_name(v.name, lpValueName, lpcchValueName); e != ERROR_SUCCESS)
            return e;
        // Written before the data is copied, so the type is known whatever put_data returns. A
        // name buffer that is too small returns earlier and leaves type and data untouched.
        if (lpType)
            *lpType = v.type;
        return put_data(v, lpData, lpcbData);
    });
}

// Collects everything into locals first and writes to the caller only after all the reads
// succeeded.
LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen,
                                LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                                LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    return registry_call("RegQueryInfoKeyW", [&](const Call& call) -> LSTATUS {
        (void)lpReserved;
        KeyHandle key;
        if (LSTATUS e = call.enter(hKey, &key); e != ERROR_SUCCESS)
            return e;
        if (!(key.access & KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        std::u16string key_class;
        std::int64_t mtime = 0, subkeys = 0, max_subkey = 0, max_class = 0, values = 0,
                     max_name = 0, max_data = 0;
        // One transaction around the three queries, so that the counts and the maximum lengths
        // describe the same state of the key.
        LSTATUS read = in_read_transaction([&](Store& s) -> LSTATUS {
            {
                auto q = s.query("SELECT class, mtime FROM keys WHERE id = ?1");
                q.bind(1, key.id);
                int rc = q.step();
                // The handle can outlive its key; no row for the id means it was deleted.
                if (rc == SQLITE_DONE)
                    return ERROR_KEY_DELETED;
                if (rc != SQLITE_ROW)
                    return sql_error(rc, false);
                key_class = q.text(0);
                mtime = q.integer(1);
            }
            {
                // Names and classes are stored as UTF-16 bytes, so length() is halved: 10 bytes
                // are 5 units. Without subkeys max() is NULL, which ifnull turns into 0.
                auto q = s.query("SELECT count(*), ifnull(max(length(name)), 0) / 2, "
                                 "ifnull(max(length(class)), 0) / 2 FROM keys WHERE parent = ?1");
                q.bind(1, key.id);
                // A query of aggregates gives one row even when nothing matches, so no row is an
                // error here, not an empty key.
                if (int rc = q.step(); rc != SQLITE_ROW)
                    return sql_error(rc, false);
                subkeys = q.integer(0);
                max_subkey = q.integer(1);
                max_class = q.integer(2);
            }
            {
                // The data length stays in bytes; only the name length is halved.
                auto q = s.query("SELECT count(*), ifnull(max(length(name)), 0) / 2, "
                                 "ifnull(max(length(data)), 0) FROM vals WHERE key = ?1");
                q.bind(1, key.id);
                if (int rc = q.step(); rc != SQLITE_ROW)
                    return sql_error(rc, false);
                values = q.integer(0);
                max_name = q.integer(1);
                max_data = q.integer(2);
            }
            return ERROR_SUCCESS;
        });
        if (read != ERROR_SUCCESS)
            return read;
        // A class buffer that is too small ends the call here, before the counts are written.
        if (lpClass && lpcchClass)
            if (LSTATUS e = put_name(key_class, lpClass, lpcchClass); e != ERROR_SUCCESS)
                return e;
        // With a count but no buffer the caller just learns the class length, without the zero;
        // the buffer it then makes needs one unit more.
        if (!lpClass && lpcchClass)
            *lpcchClass = static_cast<DWORD>(key_class.size());
        // Each of these results is optional, and null skips it.
        auto put = [](LPDWORD p, std::int64_t v) {
            if (p)
                *p = static_cast<DWORD>(v);
        };
        put(lpcSubKeys, subkeys);
        // The name and class maximums leave out the closing zero, so a buffer sized from them for
        // the enumeration calls needs one unit more.
        put(lpcbMaxSubKeyLen, max_subkey);
        put(lpcbMaxClassLen, max_class);
        put(lpcValues, values);
        put(lpcbMaxValueNameLen, max_name);
        put(lpcbMaxValueLen, max_data);
        put(lpcbSecurityDescriptor, 0);
        to_filetime(mtime, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

} // extern "C"
