// Writing, reading and deleting values.
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>

#include "ops.h"

namespace qx::registry::detail {

LSTATUS op_set_value(Store& s, const KeyHandle& key, std::u16string_view name, DWORD type,
                     const BYTE* data, std::size_t size) {
    // A NUL can't come through the API's terminated names; from a .reg file it would make a
    // value no call could name.
    if (name.size() > kMaxValueName || name.find(u'\0') != name.npos)
        return ERROR_INVALID_PARAMETER;
    // The first writer's spelling of the name stays.
    auto q = s.query("INSERT INTO vals(key, fold, name, type, data) "
                     "SELECT ?1, ?2, ?3, ?4, ?5 WHERE EXISTS(SELECT 1 FROM keys WHERE id = ?1) "
                     "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, "
                     "data = excluded.data");
    q.bind(1, key.id).bind(2, fold(name)).bind(3, name).bind(4, std::int64_t{type});
    q.bind_bytes(5, data, size);
    if (int rc = q.step(); rc != SQLITE_DONE)
        return sql_error(rc, true);
    if (sqlite3_changes(s.db()) == 0)
        return ERROR_KEY_DELETED;
    return touch_key(s, key.id);
}

LSTATUS op_delete_value(Store& s, const KeyHandle& key, std::u16string_view name) {
    auto q = s.query("DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    q.bind(1, key.id).bind(2, fold(name));
    if (int rc = q.step(); rc != SQLITE_DONE)
        return sql_error(rc, true);
    if (sqlite3_changes(s.db()) == 0) {
        LSTATUS e = ERROR_SUCCESS;
        if (key_exists(s, key.id, &e))
            return ERROR_FILE_NOT_FOUND;
        return e != ERROR_SUCCESS ? e : ERROR_KEY_DELETED;
    }
    return touch_key(s, key.id);
}

namespace {

LSTATUS read_value(Store& s, std::int64_t id, const std::u16string& folded, Value* out) {
    {
        auto q = s.query("SELECT type, data, name FROM vals WHERE key = ?1 AND fold = ?2");
        q.bind(1, id).bind(2, folded);
        int rc = q.step();
        if (rc == SQLITE_ROW) {
            out->type = static_cast<DWORD>(q.integer(0));
            auto* p = static_cast<const BYTE*>(q.bytes(1));
            out->data.assign(p, p + q.size(1));
            out->name = q.text(2);
            return ERROR_SUCCESS;
        }
        if (rc != SQLITE_DONE)
            return sql_error(rc, false);
    }
    // A value exists only while its key does, so only a miss needs to ask about the key.
    LSTATUS e = ERROR_SUCCESS;
    if (key_exists(s, id, &e))
        return ERROR_FILE_NOT_FOUND;
    return e != ERROR_SUCCESS ? e : ERROR_KEY_DELETED;
}

} // namespace

LSTATUS op_get_value(Store& s, const KeyHandle& key, std::u16string_view name, Value* out) {
    std::u16string folded = fold(name);
    std::uint64_t generation = 0;
    Cache* cache = s.cache_for_read(&generation);
    // Current while neither the tree nor this key's values changed.
    const std::uint64_t values_tag = s.generation().load_values(key.id);
    if (!cache || values_tag % 2)
        return read_value(s, key.id, folded, out);
    std::u16string cache_key(reinterpret_cast<const char16_t*>(&key.id), 4);
    cache_key.append(folded);
    if (auto it = cache->values.find(cache_key);
        it != cache->values.end() && it->second.values_tag == values_tag) {
        if (it->second.status == ERROR_SUCCESS) {
            out->type = it->second.type;
            out->data = it->second.data;
            out->name = it->second.name;
        }
        return it->second.status;
    }
    LSTATUS e = read_value(s, key.id, folded, out);
    if ((e == ERROR_SUCCESS || e == ERROR_FILE_NOT_FOUND || e == ERROR_KEY_DELETED) &&
        s.still(generation) && s.generation().load_values(key.id) == values_tag) {
        Cache::Val v{e, out->type, {}, {}, values_tag};
        if (e == ERROR_SUCCESS) {
            v.data = out->data;
            v.name = out->name;
        }
        cache->values.insert_or_assign(std::move(cache_key), std::move(v));
    }
    return e;
}

namespace {

bool is_string_type(DWORD t) {
    return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ;
}

std::u16string as_text(const std::vector<BYTE>& data) {
    std::u16string s(data.size() / 2, u'\0');
    if (!s.empty())
        std::memcpy(s.data(), data.data(), s.size() * 2);
    return s;
}

// %NAME% becomes the variable's value; unknown names and lone percent signs stay as written.
std::u16string expand(std::u16string_view in) {
    std::u16string out;
    std::size_t i = 0;
    while (i < in.size()) {
        std::size_t a = in.find(u'%', i);
        if (a == std::u16string_view::npos) {
            out.append(in.substr(i));
            break;
        }
        std::size_t b = in.find(u'%', a + 1);
        if (b == std::u16string_view::npos) {
            out.append(in.substr(i));
            break;
        }
        out.append(in.substr(i, a - i));
        auto name = qx::to_utf8(in.substr(a + 1, b - a - 1));
        const char* v = name.empty() ? nullptr : std::getenv(name.c_str());
        if (v) {
            out.append(qx::from_utf8(v));
            i = b + 1;
        } else {
            out.append(in.substr(a, b - a));
            i = b; // the closing sign may open the next name
        }
    }
    return out;
}

DWORD type_flag(DWORD type) {
    switch (type) {
    case REG_NONE:
        return RRF_RT_REG_NONE;
    case REG_SZ:
        return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ:
        return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY:
        return RRF_RT_REG_BINARY;
    case REG_DWORD:
        return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ:
        return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD:
        return RRF_RT_REG_QWORD;
    default:
        return 0;
    }
}

// Strings come back terminated: a missing terminator (two for a multi-string) is added.
void terminate(DWORD type, std::vector<BYTE>* data) {
    if (data->size() % 2)
        data->push_back(0);
    auto units = [&] { return data->size() / 2; };
    auto unit = [&](std::size_t i) { return (*data)[2 * i] | ((*data)[2 * i + 1] << 8); };
    if (units() == 0 || unit(units() - 1) != 0)
        data->insert(data->end(), {0, 0});
    if (type == REG_MULTI_SZ && (units() < 2 || unit(units() - 2) != 0))
        data->insert(data->end(), {0, 0});
}

} // namespace

LSTATUS put_data(const Value& v, LPBYTE data, LPDWORD cb) {
    if (!cb)
        return ERROR_SUCCESS;
    auto size = static_cast<DWORD>(v.data.size());
    if (data && *cb < size) {
        *cb = size;
        return ERROR_MORE_DATA;
    }
    if (data && size)
        std::memcpy(data, v.data.data(), size);
    *cb = size;
    return ERROR_SUCCESS;
}

} // namespace qx::registry::detail

using namespace qx::registry::detail;

extern "C" {

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    return registry_call("RegSetValueExW", [&](const Call& call) -> LSTATUS {
        (void)Reserved;
        KeyHandle key;
        auto name = view(lpValueName);
        if (LSTATUS e = call.enter(hKey, &key, {}, name); e != ERROR_SUCCESS)
            return e;
        if (!lpData && cbData)
            return ERROR_INVALID_PARAMETER;
        if (!(key.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        return in_value_transaction(
            key.id, [&](Store& s) { return op_set_value(s, key, name, dwType, lpData, cbData); });
    });
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    return registry_call("RegDeleteValueW", [&](const Call& call) -> LSTATUS {
        KeyHandle key;
        auto name = view(lpValueName);
        if (LSTATUS e = call.enter(hKey, &key, {}, name); e != ERROR_SUCCESS)
            return e;
        if (!(key.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        return in_value_transaction(key.id,
                                    [&](Store& s) { return op_delete_value(s, key, name); });
    });
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                LPBYTE lpData, LPDWORD lpcbData) {
    return registry_call("RegQueryValueExW", [&](const Call& call) -> LSTATUS {
        (void)lpReserved;
        KeyHandle key;
        auto name = view(lpValueName);
        if (LSTATUS e = call.enter(hKey, &key, {}, name); e != ERROR_SUCCESS)
            return e;
        if (lpData && !lpcbData)
            return ERROR_INVALID_PARAMETER;
        if (!(key.access & KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        Value v;
        if (LSTATUS e = in_session([&](Store& s) { return op_get_value(s, key, name, &v); });
            e != ERROR_SUCCESS)
            return e;
        if (lpType)
            *lpType = v.type;
        return put_data(v, lpData, lpcbData);
    });
}

LSTATUS WINAPI RegGetValueW(HKEY hkey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags,
                            LPDWORD pdwType, PVOID pvData, LPDWORD pcbData) {
    return registry_call("RegGetValueW", [&](const Call& call) -> LSTATUS {
        KeyHandle key;
        auto sub = view(lpSubKey);
        auto name = view(lpValue);
        if (LSTATUS e = call.enter(hkey, &key, sub, name); e != ERROR_SUCCESS)
            return e;
        const DWORD types = dwFlags & RRF_RT_ANY;
        if (types == 0 || (pvData && !pcbData))
            return ERROR_INVALID_PARAMETER;
        // Asking for expandable strings as such only makes sense without expansion.
        if (types != RRF_RT_ANY && (types & RRF_RT_REG_EXPAND_SZ) && !(dwFlags & RRF_NOEXPAND))
            return ERROR_INVALID_PARAMETER;
        const DWORD capacity = pcbData ? *pcbData : 0;
        auto fail = [&](LSTATUS e) {
            if ((dwFlags & RRF_ZEROONFAILURE) && pvData && capacity)
                std::memset(pvData, 0, capacity);
            return e;
        };
        Value v;
        {
            Session session;
            if (session.error())
                return fail(session.error());
            Store& s = session.store();
            KeyHandle target;
            if (sub.empty()) {
                if (!(key.access & KEY_QUERY_VALUE))
                    return fail(ERROR_ACCESS_DENIED);
                target = key;
            } else {
                // Both reads in one snapshot.
                Transaction t(s, false);
                if (t.begun() != ERROR_SUCCESS)
                    return fail(t.begun());
                if (LSTATUS e = op_open(s, key, sub, KEY_QUERY_VALUE, &target); e != ERROR_SUCCESS)
                    return fail(e);
                if (LSTATUS e = op_get_value(s, target, name, &v); e != ERROR_SUCCESS)
                    return fail(e);
                t.commit();
            }
            if (sub.empty())
                if (LSTATUS e = op_get_value(s, target, name, &v); e != ERROR_SUCCESS)
                    return fail(e);
        }
        DWORD type = v.type;
        if (type == REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND)) {
            auto text = expand(as_text(v.data));
            auto* p = reinterpret_cast<const BYTE*>(text.data());
            v.data.assign(p, p + text.size() * 2);
            type = REG_SZ;
        }
        if (types != RRF_RT_ANY && !(type_flag(type) & types))
            return fail(ERROR_UNSUPPORTED_TYPE);
        // A binary value stands in for a number only when it has the number's size.
        if (type == REG_BINARY && ((types == RRF_RT_DWORD && v.data.size() != 4) ||
                                   (types == RRF_RT_QWORD && v.data.size() != 8)))
            return fail(ERROR_DATATYPE_MISMATCH);
        if (is_string_type(type))
            terminate(type, &v.data);
        auto size = static_cast<DWORD>(v.data.size());
        if (pdwType)
            *pdwType = type;
        if (!pcbData)
            return ERROR_SUCCESS;
        if (pvData && capacity < size) {
            *pcbData = size;
            return fail(ERROR_MORE_DATA);
        }
        if (pvData && size)
            std::memcpy(pvData, v.data.data(), size);
        *pcbData = size;
        return ERROR_SUCCESS;
    });
}

LSTATUS WINAPI RegQueryMultipleValuesW(HKEY hKey, PVALENTW val_list, DWORD num_vals,
                                       LPWSTR lpValueBuf, LPDWORD ldwTotsize) {
    return registry_call("RegQueryMultipleValuesW", [&](const Call& call) -> LSTATUS {
        KeyHandle key;
        if (LSTATUS e = resolve(hKey, &key); e != ERROR_SUCCESS)
            return e;
        if (!ldwTotsize || (num_vals && !val_list))
            return ERROR_INVALID_PARAMETER;
        // All names in one subject, so that a fault can match any of them.
        std::u16string names;
        for (DWORD i = 0; i < num_vals; ++i) {
            names.append(view(val_list[i].ve_valuename));
            names.push_back(u'\n');
        }
        if (LSTATUS e = call.fault({key.shown, names}); e != ERROR_SUCCESS)
            return e;
        if (!(key.access & KEY_QUERY_VALUE))
            return ERROR_ACCESS_DENIED;
        std::vector<Value> values(num_vals);
        LSTATUS read = in_read_transaction([&](Store& s) -> LSTATUS {
            for (DWORD i = 0; i < num_vals; ++i)
                if (LSTATUS e = op_get_value(s, key, view(val_list[i].ve_valuename), &values[i]);
                    e != ERROR_SUCCESS)
                    return e;
            return ERROR_SUCCESS;
        });
        if (read != ERROR_SUCCESS)
            return read;
        constexpr std::size_t kMaxTotal = 1024 * 1024;
        std::size_t total = 0;
        for (const auto& v : values)
            total += v.data.size();
        if (total > kMaxTotal)
            return ERROR_TRANSFER_TOO_LONG;
        for (DWORD i = 0; i < num_vals; ++i) {
            val_list[i].ve_valuelen = static_cast<DWORD>(values[i].data.size());
            val_list[i].ve_type = values[i].type;
        }
        if (!lpValueBuf || *ldwTotsize < total) {
            *ldwTotsize = static_cast<DWORD>(total);
            return ERROR_MORE_DATA;
        }
        // Packed one after another, without padding.
        auto* out = reinterpret_cast<BYTE*>(lpValueBuf);
        std::size_t at = 0;
        for (DWORD i = 0; i < num_vals; ++i) {
            if (!values[i].data.empty())
                std::memcpy(out + at, values[i].data.data(), values[i].data.size());
            val_list[i].ve_valueptr = reinterpret_cast<DWORD_PTR>(out + at);
            at += values[i].data.size();
        }
        *ldwTotsize = static_cast<DWORD>(total);
        return ERROR_SUCCESS;
    });
}

} // extern "C"
