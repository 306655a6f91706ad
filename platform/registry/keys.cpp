// Opening, creating, closing and deleting keys.
#include <sqlite3.h>

#include <optional>

#include "ops.h"

namespace qx::registry::detail {
namespace {

std::u16string trim_trailing(std::u16string_view sub) {
    if (!sub.empty() && sub.back() == u'\\')
        sub.remove_suffix(1);
    return std::u16string(sub);
}

// The keys every process relies on: never deleted.
bool is_protected(std::int64_t id) {
    return id >= kMachineId && id <= kClassesId;
}

} // namespace

LSTATUS op_open(Store& s, const KeyHandle& parent, std::u16string_view sub, REGSAM access,
                KeyHandle* out) {
    std::vector<std::u16string_view> parts;
    if (LSTATUS e = split_path(sub, &parts); e != ERROR_SUCCESS)
        return e;
    KeyHandle h;
    h.access = normalize_access(access);
    h.shown = join(parent.shown, trim_trailing(sub));
    h.path = parent.path;
    h.depth = parent.depth + static_cast<int>(parts.size());
    h.txn = parent.txn;
    for (auto p : parts) {
        h.path.push_back(u'\\');
        h.path.append(fold(p));
    }
    std::uint64_t generation = 0;
    Cache* cache = s.cache_for_read(&generation);
    std::u16string cache_key;
    if (cache) {
        cache_key = h.path;
        cache_key.push_back(u'\0');
        cache_key.append(reinterpret_cast<const char16_t*>(&parent.id), 4);
        if (auto it = cache->opens.find(cache_key); it != cache->opens.end()) {
            if (it->second.status != ERROR_SUCCESS)
                return it->second.status;
            h.id = it->second.id;
            h.is_volatile = it->second.is_volatile;
            *out = std::move(h);
            return ERROR_SUCCESS;
        }
    }
    Cache::Open result{ERROR_SUCCESS, parent.id, parent.is_volatile};
    if (parts.empty()) {
        LSTATUS e = ERROR_SUCCESS;
        if (!key_exists(s, parent.id, &e))
            result.status = e != ERROR_SUCCESS ? e : ERROR_KEY_DELETED;
    } else {
        // One snapshot for the whole walk, one indexed step per level.
        std::optional<Transaction> snapshot;
        if (parts.size() > 1 && !s.in_transaction()) {
            snapshot.emplace(s, false);
            if (snapshot->begun() != ERROR_SUCCESS)
                return snapshot->begun();
        }
        for (auto p : parts) {
            KeyRow row;
            LSTATUS e = find_child(s, result.id, p, &row);
            if (e == ERROR_FILE_NOT_FOUND) {
                // Missing, or gone with the key the walk started from.
                LSTATUS k = ERROR_SUCCESS;
                if (!key_exists(s, parent.id, &k))
                    e = k != ERROR_SUCCESS ? k : ERROR_KEY_DELETED;
            }
            if (e != ERROR_SUCCESS && e != ERROR_FILE_NOT_FOUND && e != ERROR_KEY_DELETED)
                return e;
            if (e != ERROR_SUCCESS) {
                result.status = e;
                break;
            }
            result.id = row.id;
            result.is_volatile = row.is_volatile;
        }
        if (snapshot)
            snapshot->commit();
    }
    if (cache && s.still(generation))
        cache->opens.emplace(std::move(cache_key), result);
    if (result.status != ERROR_SUCCESS)
        return result.status;
    h.id = result.id;
    h.is_volatile = result.is_volatile;
    *out = std::move(h);
    return ERROR_SUCCESS;
}

LSTATUS op_create(Store& s, const KeyHandle& parent, std::u16string_view sub,
                  std::u16string_view key_class, DWORD options, REGSAM access, KeyHandle* out,
                  DWORD* disposition) {
    std::vector<std::u16string_view> parts;
    if (LSTATUS e = split_path(sub, &parts); e != ERROR_SUCCESS)
        return e;
    if (parent.depth + static_cast<int>(parts.size()) > kMaxDepth)
        return ERROR_INVALID_PARAMETER;
    LSTATUS e = ERROR_SUCCESS;
    if (!key_exists(s, parent.id, &e))
        return e != ERROR_SUCCESS ? e : ERROR_KEY_DELETED;
    const bool want_volatile = (options & REG_OPTION_VOLATILE) != 0;
    KeyHandle h;
    h.access = normalize_access(access);
    h.shown = join(parent.shown, trim_trailing(sub));
    h.path = parent.path;
    h.id = parent.id;
    h.is_volatile = parent.is_volatile;
    h.depth = parent.depth + static_cast<int>(parts.size());
    h.txn = parent.txn;
    DWORD disp = REG_OPENED_EXISTING_KEY;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        KeyRow row;
        e = find_child(s, h.id, parts[i], &row);
        if (e == ERROR_FILE_NOT_FOUND) {
            if (!(parent.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            if (h.is_volatile && !want_volatile)
                return ERROR_CHILD_MUST_BE_VOLATILE;
            bool last = i + 1 == parts.size();
            auto q = s.query("INSERT INTO keys(parent, name, fold, class, volatile, mtime) "
                             "VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
            q.bind(1, h.id).bind(2, parts[i]).bind_sortable(3, parts[i]);
            if (last && !key_class.empty())
                q.bind(4, key_class);
            else
                q.bind_null(4);
            q.bind(5, std::int64_t{want_volatile}).bind(6, now_filetime());
            if (int rc = q.step(); rc != SQLITE_DONE)
                return sql_error(rc, true);
            if (e = touch_key(s, h.id); e != ERROR_SUCCESS)
                return e;
            row.id = sqlite3_last_insert_rowid(s.db());
            row.is_volatile = want_volatile;
            disp = REG_CREATED_NEW_KEY;
        } else if (e != ERROR_SUCCESS) {
            return e;
        }
        h.id = row.id;
        h.is_volatile = row.is_volatile;
        h.path.push_back(u'\\');
        h.path.append(fold(parts[i]));
    }
    *out = std::move(h);
    if (disposition)
        *disposition = disp;
    return ERROR_SUCCESS;
}

LSTATUS op_delete_tree(Store& s, const KeyHandle& key, bool include_self) {
    if (key.id == kMachineId || key.id == kSoftwareId || (include_self && is_protected(key.id)))
        return ERROR_ACCESS_DENIED;
    std::int64_t parent = 0;
    {
        auto q = s.query("SELECT parent FROM keys WHERE id = ?1");
        q.bind(1, key.id);
        int rc = q.step();
        if (rc == SQLITE_DONE)
            return ERROR_KEY_DELETED;
        if (rc != SQLITE_ROW)
            return sql_error(rc, false);
        parent = q.integer(0);
    }
    if (LSTATUS e = delete_subtree(s, key.id, include_self); e != ERROR_SUCCESS)
        return e;
    if (!include_self) {
        auto q = s.query("DELETE FROM vals WHERE key = ?1");
        q.bind(1, key.id);
        if (int rc = q.step(); rc != SQLITE_DONE)
            return sql_error(rc, true);
    }
    return touch_key(s, include_self ? parent : key.id);
}

namespace {

LSTATUS open_key(const KeyHandle& parent, std::u16string_view sub, REGSAM access, PHKEY out) {
    return in_session([&](Store& s) -> LSTATUS {
        KeyHandle h;
        LSTATUS e = op_open(s, parent, sub, access, &h);
        if (e == ERROR_SUCCESS)
            *out = add_handle(std::move(h));
        return e;
    });
}

LSTATUS create_key(const KeyHandle& parent, std::u16string_view sub, LPWSTR key_class,
                   DWORD options, REGSAM access, PHKEY out, LPDWORD disposition) {
    Session session;
    if (session.error())
        return session.error();
    Store& s = session.store();
    KeyHandle h;
    // Opening an existing key needs no write lock.
    LSTATUS e = op_open(s, parent, sub, access, &h);
    if (e == ERROR_SUCCESS) {
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        *out = add_handle(std::move(h));
        return ERROR_SUCCESS;
    }
    if (e != ERROR_FILE_NOT_FOUND)
        return e;
    Transaction t(s, true);
    if (t.begun() != ERROR_SUCCESS)
        return t.begun();
    DWORD disp = 0;
    e = op_create(s, parent, sub, view(key_class), options, access, &h, &disp);
    if (e == ERROR_SUCCESS)
        e = t.commit();
    if (e != ERROR_SUCCESS)
        return e;
    if (disposition)
        *disposition = disp;
    *out = add_handle(std::move(h));
    return ERROR_SUCCESS;
}

LSTATUS delete_key(const KeyHandle& parent, std::u16string_view sub) {
    // Deleting the handle's own key needs the right to delete it; a subkey is opened for
    // deletion on its own.
    if (sub.empty() && !(parent.access & DELETE_RIGHT))
        return ERROR_ACCESS_DENIED;
    return in_write_transaction([&](Store& s) -> LSTATUS {
        KeyHandle target;
        LSTATUS e = op_open(s, parent, sub, KEY_ALL_ACCESS, &target);
        if (e != ERROR_SUCCESS)
            return e;
        if (is_protected(target.id))
            return ERROR_ACCESS_DENIED;
        {
            auto q = s.query("SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
            q.bind(1, target.id);
            int rc = q.step();
            if (rc == SQLITE_ROW)
                return ERROR_ACCESS_DENIED; // a key with subkeys is refused, as the platform
                                            // does
            if (rc != SQLITE_DONE)
                return sql_error(rc, false);
        }
        std::int64_t parent_id = 0;
        {
            auto q = s.query("SELECT parent FROM keys WHERE id = ?1");
            q.bind(1, target.id);
            int rc = q.step();
            if (rc != SQLITE_ROW)
                return rc == SQLITE_DONE ? ERROR_KEY_DELETED : sql_error(rc, false);
            parent_id = q.integer(0);
        }
        if ((e = delete_key_row(s, target.id)) != ERROR_SUCCESS)
            return e;
        return touch_key(s, parent_id);
    });
}

// The transaction a transacted function names; `named` false for the plain functions.
struct Named {
    bool named;
    HANDLE handle;
    PVOID extended;
};
constexpr Named kPlain{false, nullptr, nullptr};

// Puts the call and the key it starts from into the transaction named, if any.
LSTATUS join_transaction(const Named& t, KeyHandle* parent) {
    if (!t.named)
        return ERROR_SUCCESS;
    if (t.extended)
        return ERROR_INVALID_PARAMETER;
    auto found = find_transaction(t.handle);
    if (!found)
        return ERROR_INVALID_HANDLE;
    parent->txn = found;
    current_transaction() = std::move(found);
    return ERROR_SUCCESS;
}

// The parent key a call names its subkey under, joined to the transaction `t` names (if any).
LSTATUS enter_parent(const Call& call, HKEY hKey, std::u16string_view sub, const Named& t,
                     KeyHandle* parent) {
    if (LSTATUS e = call.enter(hKey, parent, sub); e != ERROR_SUCCESS)
        return e;
    return join_transaction(t, parent);
}

// The bodies of the plain and the transacted functions (`function` has static storage).
LSTATUS open_call(const char* function, HKEY hKey, LPCWSTR lpSubKey, REGSAM access, PHKEY out,
                  const Named& t) {
    return registry_call(function, [&](const Call& call) -> LSTATUS {
        if (!out)
            return ERROR_INVALID_PARAMETER;
        *out = nullptr;
        KeyHandle parent;
        auto sub = view(lpSubKey);
        if (LSTATUS e = enter_parent(call, hKey, sub, t, &parent); e != ERROR_SUCCESS)
            return e;
        return open_key(parent, sub, access, out);
    });
}

LSTATUS create_call(const char* function, HKEY hKey, LPCWSTR lpSubKey, LPWSTR key_class,
                    DWORD options, REGSAM access, PHKEY out, LPDWORD disposition, const Named& t) {
    return registry_call(function, [&](const Call& call) -> LSTATUS {
        if (!out)
            return ERROR_INVALID_PARAMETER;
        *out = nullptr;
        if (options & ~REG_OPTION_VOLATILE)
            return ERROR_INVALID_PARAMETER;
        KeyHandle parent;
        auto sub = view(lpSubKey);
        if (LSTATUS e = enter_parent(call, hKey, sub, t, &parent); e != ERROR_SUCCESS)
            return e;
        return create_key(parent, sub, key_class, options, access, out, disposition);
    });
}

LSTATUS delete_call(const char* function, HKEY hKey, LPCWSTR lpSubKey, const Named& t) {
    return registry_call(function, [&](const Call& call) -> LSTATUS {
        if (!lpSubKey)
            return ERROR_INVALID_PARAMETER;
        KeyHandle parent;
        auto sub = view(lpSubKey);
        if (LSTATUS e = enter_parent(call, hKey, sub, t, &parent); e != ERROR_SUCCESS)
            return e;
        return delete_key(parent, sub);
    });
}

} // namespace

} // namespace qx::registry::detail

using namespace qx::registry::detail;

extern "C" {

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                             PHKEY phkResult) {
    (void)ulOptions;
    return open_call("RegOpenKeyExW", hKey, lpSubKey, samDesired, phkResult, kPlain);
}

LSTATUS WINAPI RegOpenKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions,
                                     REGSAM samDesired, PHKEY phkResult, HANDLE hTransaction,
                                     PVOID pExtendedParameter) {
    (void)ulOptions;
    return open_call("RegOpenKeyTransactedW", hKey, lpSubKey, samDesired, phkResult,
                     {true, hTransaction, pExtendedParameter});
}

LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                               DWORD dwOptions, REGSAM samDesired,
                               const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    (void)Reserved;
    (void)lpSecurityAttributes;
    return create_call("RegCreateKeyExW", hKey, lpSubKey, lpClass, dwOptions, samDesired, phkResult,
                       lpdwDisposition, kPlain);
}

LSTATUS WINAPI RegCreateKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                                       DWORD dwOptions, REGSAM samDesired,
                                       const LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                       PHKEY phkResult, LPDWORD lpdwDisposition,
                                       HANDLE hTransaction, PVOID pExtendedParameter) {
    (void)Reserved;
    (void)lpSecurityAttributes;
    return create_call("RegCreateKeyTransactedW", hKey, lpSubKey, lpClass, dwOptions, samDesired,
                       phkResult, lpdwDisposition, {true, hTransaction, pExtendedParameter});
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    return registry_call("RegCloseKey", [&](const Call& call) -> LSTATUS {
        KeyHandle h;
        if (LSTATUS e = call.enter(hKey, &h); e != ERROR_SUCCESS)
            return e;
        return close_handle(hKey);
    });
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    return delete_call("RegDeleteKeyW", hKey, lpSubKey, kPlain);
}

LSTATUS WINAPI RegDeleteKeyTransactedW(HKEY hKey, LPCWSTR lpSubKey, REGSAM samDesired,
                                       DWORD Reserved, HANDLE hTransaction,
                                       PVOID pExtendedParameter) {
    (void)samDesired; // one view of the registry: there is no other to choose
    (void)Reserved;
    return delete_call("RegDeleteKeyTransactedW", hKey, lpSubKey,
                       {true, hTransaction, pExtendedParameter});
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) {
    return registry_call("RegDeleteTreeW", [&](const Call& call) -> LSTATUS {
        KeyHandle key;
        auto sub = view(lpSubKey);
        if (LSTATUS e = call.enter(hKey, &key, sub); e != ERROR_SUCCESS)
            return e;
        constexpr REGSAM kEmptyRights = DELETE_RIGHT | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;
        if (sub.empty() && (key.access & kEmptyRights) != kEmptyRights)
            return ERROR_ACCESS_DENIED;
        return in_write_transaction([&](Store& s) -> LSTATUS {
            KeyHandle target;
            LSTATUS e = op_open(s, key, sub, KEY_ALL_ACCESS, &target);
            if (e != ERROR_SUCCESS)
                return e;
            // With a subkey named, the subkey goes too; without, only what is inside the key.
            return op_delete_tree(s, target, lpSubKey != nullptr && !sub.empty());
        });
    });
}

} // extern "C"
