// The file's layout: the tables, the marks that say it is a registry, the upgrade of the first
// layout, and what a process readies when it opens the file.
#include "schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>

#include "key_rows.h"
#include "store.h"

namespace qx::registry::detail {
namespace {

// Keys are stored once each, under their parent: the file grows with what is stored, not with
// the depth of the tree. `fold` is the upper-cased name in UTF-16BE, so that subkeys list in
// the platform's order by a plain byte comparison. The keys table under a name of its own: the
// file's, or the upgrade's new one.
std::string keys_table(const char* name) {
    return std::string("CREATE TABLE ") + name + R"sql((
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  class BLOB,
  volatile INTEGER NOT NULL DEFAULT 0,
  mtime INTEGER NOT NULL,
  UNIQUE(parent, fold));
)sql";
}

// The marks of a registry file of this layout.
std::string marks() {
    return "PRAGMA application_id = " + std::to_string(kApplicationId) +
           ";\nPRAGMA user_version = " + std::to_string(kSchemaVersion) + ";\n";
}

std::string schema() {
    return keys_table("keys") + R"sql(CREATE TABLE vals(
  key INTEGER NOT NULL,
  fold BLOB NOT NULL,
  name BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE INDEX vals_by_key ON vals(key);
CREATE TABLE meta(k TEXT PRIMARY KEY, v);
)sql" + marks();
}

std::string boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

std::string corrupt_text(const std::string& path) {
    return "the registry file " + path +
           " is corrupt: restore a backup (qxreg import of an earlier export), or try "
           "`sqlite3 " +
           path + " .recover` into a new file";
}

} // namespace

// qx_fold(name): the folded form of a stored name, for upgrading a file of the first layout.
void sql_fold(sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto* p = static_cast<const char*>(sqlite3_value_blob(argv[0]));
    std::size_t n = static_cast<std::size_t>(sqlite3_value_bytes(argv[0])) / 2;
    std::u16string name(n, u'\0');
    if (n)
        std::memcpy(name.data(), p, n * 2);
    std::string f = sortable(name);
    sqlite3_result_blob64(ctx, f.data(), f.size(), SQLITE_TRANSIENT);
}

// Decides whose file it is from what it holds, only reading; then readies it for use.
LSTATUS Store::prepare(std::string* why) {
    const std::string& path = path_;
    auto fail = [&](int rc, const char* doing) -> LSTATUS {
        if ((rc & 0xFF) == SQLITE_NOTADB) {
            *why = path + " is not a registry file (not an SQLite database)";
            return ERROR_CANTOPEN;
        }
        if ((rc & 0xFF) == SQLITE_CORRUPT) {
            *why = corrupt_text(path);
            return ERROR_REGISTRY_CORRUPT;
        }
        if ((rc & 0xFF) == SQLITE_BUSY) {
            *why = "the registry file " + path + " stayed locked by another process";
            return ERROR_TIMEOUT;
        }
        *why = std::string("can't ") + doing + " the registry file " + path + ": " +
               sqlite3_errmsg(db_);
        return ERROR_CANTOPEN;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::int64_t app = 0, version = 0;
        bool tables = false, first_layout = false, foreign = false;
        {
            // One read transaction: the marks and the tables from one snapshot.
            int rc = exec(db_, "BEGIN");
            auto q = query("SELECT (SELECT application_id FROM pragma_application_id), "
                           "(SELECT user_version FROM pragma_user_version)");
            if (rc == SQLITE_OK)
                rc = q.step();
            if (rc != SQLITE_ROW) {
                roll_back(db_);
                return fail(rc == SQLITE_OK ? sqlite3_errcode(db_) : rc, "read");
            }
            app = q.integer(0);
            version = q.integer(1);
            auto t = query("SELECT name, (name = 'keys' AND EXISTS(SELECT 1 FROM "
                           "pragma_table_info('keys') WHERE name = 'path')) FROM sqlite_master "
                           "WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
            int seen = 0;
            while ((rc = t.step()) == SQLITE_ROW) {
                tables = true;
                std::string n(static_cast<const char*>(t.bytes(0)), t.size(0));
                if (n == "keys" || n == "vals" || n == "meta")
                    ++seen;
                else
                    foreign = true;
                if (t.integer(1))
                    first_layout = true;
            }
            if (exec(db_, "COMMIT") != SQLITE_OK)
                roll_back(db_);
            if (rc != SQLITE_DONE)
                return fail(rc, "read");
            first_layout = first_layout && seen == 3 && !foreign;
        }
        if (app == kApplicationId && version == kSchemaVersion)
            break;
        if (app == kApplicationId && version > kSchemaVersion) {
            *why = "the registry file " + path + " was made by a newer version (layout " +
                   std::to_string(version) + "; this one reads up to " +
                   std::to_string(kSchemaVersion) + ")";
            return ERROR_CANTOPEN;
        }
        if (app != 0 || version != 0 || (tables && !first_layout)) {
            *why = path + " is not a registry file (an SQLite database of another program)";
            return ERROR_CANTOPEN;
        }
        if (read_only_) {
            *why = "the registry file " + path +
                   (tables ? " has an earlier layout and must be opened once with write access "
                             "to be upgraded"
                           : " is empty and read-only");
            return ERROR_CANTOPEN;
        }
        // An empty file is made a registry, an earlier one upgraded: both under the write lock,
        // after which the marks are read again (another process may have done it first).
        exec(db_, kJournalWal);
        int rc = exec(db_, "BEGIN IMMEDIATE");
        if (rc != SQLITE_OK)
            return fail(rc, "lock");
        generation_.begin_write();
        LSTATUS e = ERROR_SUCCESS;
        std::int64_t now_app = 0;
        {
            auto q = query("SELECT application_id FROM pragma_application_id");
            if (q.step() == SQLITE_ROW)
                now_app = q.integer(0);
        }
        if (now_app == 0)
            e = tables ? upgrade_first_layout() : build_schema();
        rc = e == ERROR_SUCCESS ? exec(db_, "COMMIT") : SQLITE_ERROR;
        if (rc != SQLITE_OK)
            roll_back(db_);
        generation_.end_write();
        for (auto& [sql, stmt] : statements_)
            sqlite3_finalize(stmt);
        statements_.clear();
        if (rc != SQLITE_OK)
            return fail(sqlite3_errcode(db_), "set up");
    }
    // The change counters live in a file beside it: made only once the file is known to be a
    // registry, so that a refused file gets nothing of ours next to it. Until here no other
    // process can have cached anything from this file that a new layout would make stale.
    has_generation_ = generation_.open(path, !read_only_);
    if (read_only_)
        return ERROR_SUCCESS;
    // WAL lets readers of other processes go on while one process writes; FULL makes every
    // returned write durable, not only consistent. Neither writes to the file.
    exec(db_, "PRAGMA synchronous=FULL");
    exec(db_, "PRAGMA foreign_keys=OFF");
    exec(db_, "PRAGMA journal_size_limit=4194304");
    clean_volatile();
    return ERROR_SUCCESS;
}

// Builds the tables and the keys that always exist (the caller holds the write lock).
LSTATUS Store::build_schema() {
    if (exec(db_, schema().c_str()) != SQLITE_OK)
        return ERROR_CANTWRITE;
    auto t = now_filetime();
    struct Root {
        std::int64_t id, parent;
        std::u16string_view name;
    };
    const Root roots[] = {
        {kMachineId, 0, u"HKEY_LOCAL_MACHINE"},
        {kUserId, 0, u"HKEY_CURRENT_USER"},
        {kSoftwareId, kMachineId, u"Software"},
        {kClassesId, kSoftwareId, u"Classes"},
    };
    for (const auto& r : roots) {
        auto q = query("INSERT INTO keys(id, parent, name, fold, mtime) "
                       "VALUES(?1, ?2, ?3, ?4, ?5)");
        q.bind(1, r.id).bind(2, r.parent).bind(3, r.name).bind_sortable(4, r.name).bind(5, t);
        if (q.step() != SQLITE_DONE)
            return ERROR_CANTWRITE;
    }
    // A new file has no volatile keys from before this boot.
    std::string boot = boot_id();
    auto q = query("INSERT INTO meta(k, v) VALUES('boot', ?1)");
    q.bind_bytes(1, boot.data(), boot.size());
    return q.step() == SQLITE_DONE ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// The first layout kept every key's full path, which grows with the square of the depth; the
// keys move to the current table with their ids, so values and handles stay as they were.
LSTATUS Store::upgrade_first_layout() {
    const std::string upgrade = keys_table("keys2") + R"sql(
INSERT INTO keys2(id, parent, name, fold, class, volatile, mtime)
  SELECT id, parent, name, qx_fold(name), class, volatile, mtime FROM keys;
DROP TABLE keys;
ALTER TABLE keys2 RENAME TO keys;
CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key);
)sql" + marks();
    return exec(db_, upgrade.c_str()) == SQLITE_OK ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Volatile keys last until the machine restarts: the first open after a boot removes them.
void Store::clean_volatile() {
    std::string boot = boot_id();
    if (boot.empty())
        return;
    auto stored = [&] {
        std::string v;
        auto q = query("SELECT v FROM meta WHERE k = 'boot'");
        if (q.step() == SQLITE_ROW && !q.is_null(0))
            v.assign(static_cast<const char*>(q.bytes(0)), q.size(0));
        return v;
    };
    if (stored() == boot)
        return;
    // Asked again under the lock: another process may have cleaned up and made new ones since.
    // The lock is not waited for: whoever holds it opened the file since the restart, so the
    // keys are gone or going already, and a process that only reads must not wait here.
    auto saved = deadline_;
    deadline_ = std::chrono::steady_clock::now();
    Transaction t(*this, true);
    deadline_ = saved;
    if (t.begun() != ERROR_SUCCESS || stored() == boot)
        return;
    std::vector<std::int64_t> ids;
    {
        // Only the topmost: everything below a volatile key is volatile too.
        auto q = query("SELECT k.id FROM keys k JOIN keys p ON p.id = k.parent "
                       "WHERE k.volatile = 1 AND p.volatile = 0");
        while (q.step() == SQLITE_ROW)
            ids.push_back(q.integer(0));
    }
    for (auto id : ids)
        if (delete_subtree(*this, id, true) != ERROR_SUCCESS)
            return;
    auto q = query("INSERT OR REPLACE INTO meta(k, v) VALUES('boot', ?1)");
    q.bind_bytes(1, boot.data(), boot.size());
    if (q.step() == SQLITE_DONE)
        t.commit();
}

} // namespace qx::registry::detail
