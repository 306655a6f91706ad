#include "store.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "qxplat/strings.h"
#include "qxplat/trace.h"

namespace qx::registry::detail {
namespace {

// Long enough that a writer holding the lock for a big import never makes a caller fail.
std::atomic<std::int64_t> timeout_ms{60000};

// A transaction that left more than this in the write-ahead log is checkpointed and the log cut
// back at once, so the log does not stay at its peak size.
constexpr int kLargeWalPages = 1024;

struct Global {
    std::mutex mutex;
    Store* store = nullptr;
    unsigned forks = 0;
    std::string override_path;
    std::string problem; // why the last open failed
};

Global& global() {
    static Global* g = new Global; // never destroyed: calls may come during static destruction
    return *g;
}

// Counts forks, so that a child notices without asking the kernel for its pid on every call.
// The lock is held across fork() so that the child's copy is never left taken.
std::atomic<unsigned> fork_count{0};
void before_fork() {
    global().mutex.lock();
}
void after_fork_parent() {
    global().mutex.unlock();
}
void after_fork_child() {
    fork_count.fetch_add(1, std::memory_order_relaxed);
    global().mutex.unlock();
}

std::string folder_of(const std::string& path) {
    auto cut = path.rfind('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Creates the missing folders of `path`; on failure `why` names the folder and the reason.
bool make_parents(const std::string& path, std::string* why) {
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "can't create the folder " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// Keys are stored once each, under their parent: the file grows with what is stored, not with
// the depth of the tree. `fold` is the upper-cased name in UTF-16BE, so that subkeys list in
// the platform's order by a plain byte comparison.
const char* const kSchema = R"sql(
CREATE TABLE keys(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  class BLOB,
  volatile INTEGER NOT NULL DEFAULT 0,
  mtime INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE vals(
  key INTEGER NOT NULL,
  fold BLOB NOT NULL,
  name BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE INDEX vals_by_key ON vals(key);
CREATE TABLE meta(k TEXT PRIMARY KEY, v);
PRAGMA application_id = 1364742727;
PRAGMA user_version = 2;
)sql";
static_assert(kApplicationId == 1364742727 && kSchemaVersion == 2, "kSchema spells them out");

std::string boot_id() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

std::string sortable(std::u16string_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char16_t c : s) {
        c = qx::upcase(c);
        out.push_back(static_cast<char>(c >> 8));
        out.push_back(static_cast<char>(c & 0xFF));
    }
    return out;
}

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

// A path as an SQLite URI (for opening a file that must not be written to at all).
std::string file_uri(const std::string& path, const char* query) {
    std::string out = "file:";
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "?" + query;
}

std::string corrupt_text(const std::string& path) {
    return "the registry file " + path +
           " is corrupt: restore a backup (qxreg import of an earlier export), or try "
           "`sqlite3 " +
           path + " .recover` into a new file";
}

} // namespace

// Query -----------------------------------------------------------------------------------------

Query::Query(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
Query::~Query() {
    if (stmt_) {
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
int Query::step() {
    if (!stmt_)
        return sqlite3_errcode(db_);
    return bind_error_ ? bind_error_ : sqlite3_step(stmt_);
}
bool Query::is_null(int col) const {
    return sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}
std::int64_t Query::integer(int col) const {
    return sqlite3_column_int64(stmt_, col);
}
std::u16string Query::text(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    std::size_t n = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)) / 2;
    std::u16string out(n, u'\0');
    if (n)
        std::memcpy(out.data(), p, n * 2);
    return out;
}
const void* Query::bytes(int col) const {
    return sqlite3_column_blob(stmt_, col);
}
std::size_t Query::size(int col) const {
    return static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col));
}

// Store -----------------------------------------------------------------------------------------

std::string Store::default_path(std::string* why) {
    if (const char* p = std::getenv("QX_REGISTRY"); p && *p)
        return p;
    if (const char* p = std::getenv("XDG_STATE_HOME"); p && *p == '/')
        return std::string(p) + "/qxapo/registry.db";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.local/state/qxapo/registry.db";
    // Never a folder relative to wherever the process happens to run.
    if (why)
        *why = "neither HOME nor XDG_STATE_HOME is set to an absolute path: set QX_REGISTRY to "
               "the registry file's path";
    return {};
}

std::string Store::chosen_path() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (g.store && g.forks == fork_count.load(std::memory_order_relaxed))
        return g.store->path_;
    return g.override_path.empty() ? default_path() : g.override_path;
}

std::string Store::problem() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (g.store && g.forks == fork_count.load(std::memory_order_relaxed))
        return g.store->read_only_ ? "the registry file " + g.store->path_ + " is read-only"
                                   : std::string();
    return g.problem;
}

void Store::set_timeout(std::chrono::milliseconds t) {
    timeout_ms.store(t.count());
}

void Store::arm_deadline() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms.load());
}

Store* Store::get(LSTATUS* error) {
    static const int registered = pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    (void)registered;
    auto& g = global();
    std::lock_guard lock(g.mutex);
    unsigned forks = fork_count.load(std::memory_order_relaxed);
    if (g.store && g.forks != forks) {
        // A connection must not cross fork(): the child leaves the parent's copy untouched.
        g.store = nullptr;
    }
    if (!g.store) {
        auto s = std::unique_ptr<Store>(new Store);
        std::string why;
        std::string path = g.override_path.empty() ? default_path(&why) : g.override_path;
        LSTATUS e = path.empty() ? ERROR_CANTOPEN : s->open(path, &why);
        if (e != ERROR_SUCCESS) {
            QX_TRACE(registry, "registry file not opened (%d): %s", static_cast<int>(e),
                     why.c_str());
            g.problem = why;
            if (error)
                *error = e;
            return nullptr;
        }
        g.problem.clear();
        g.store = s.release();
        g.forks = forks;
    }
    return g.store;
}

void Store::use_file(const std::string& path) {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (g.store && g.forks == fork_count.load(std::memory_order_relaxed))
        delete g.store;
    g.store = nullptr;
    g.override_path = path;
    g.problem.clear();
}

Store::~Store() {
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    if (db_)
        sqlite3_close(db_);
}

int Store::on_busy(void* self, int count) {
    // Waits for another process's lock until the call's deadline, polling more slowly as it goes.
    auto* s = static_cast<Store*>(self);
    auto now = std::chrono::steady_clock::now();
    if (now >= s->deadline_) {
        if (count > 0) // not when told not to wait at all
            QX_TRACE(registry, "%s: gave up waiting for another process's write lock",
                     s->path_.c_str());
        return 0;
    }
    auto step = std::chrono::milliseconds(count < 10 ? 1 : count < 50 ? 5 : 20);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(s->deadline_ - now);
    std::this_thread::sleep_for(std::min(step, left + std::chrono::milliseconds(1)));
    return 1;
}

int Store::on_wal(void* self, sqlite3* db, const char*, int pages) {
    auto* s = static_cast<Store*>(self);
    if (pages >= kLargeWalPages)
        s->wal_grew_ = true;
    else if (pages >= 1000) // what SQLite's own automatic checkpoint would do
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
}

// After a transaction that filled the log: copy it into the database and cut it to nothing.
// A reader still using the log makes this give up at once; the size limit then cuts the log at
// its next reset instead.
void Store::after_commit() {
    if (!wal_grew_)
        return;
    wal_grew_ = false;
    auto saved = deadline_;
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    deadline_ = saved;
}

LSTATUS Store::open(const std::string& path, std::string* why) {
    path_ = path;
    arm_deadline();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *why = "can't open the registry file " + path + ": " + std::strerror(errno);
            return ERROR_CANTOPEN;
        }
        if (!make_parents(path, why))
            return ERROR_CANTOPEN;
        // The file appears whole or not at all: it is built under a name of its own and linked
        // into place, so processes starting together never see it half made. The first link
        // wins; the others use its file.
        static std::atomic<unsigned> serial{0};
        std::string tmp =
            path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((tmp + suffix).c_str());
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(tmp.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK)
            rc = exec(db, "PRAGMA journal_mode=WAL");
        if (rc == SQLITE_OK) {
            std::swap(db, db_);
            rc = build_schema() == ERROR_SUCCESS ? SQLITE_OK : SQLITE_ERROR;
            for (auto& [sql, stmt] : statements_)
                sqlite3_finalize(stmt);
            statements_.clear();
            std::swap(db, db_);
        }
        int err = errno;
        if (db)
            sqlite3_close(db);
        if (rc == SQLITE_OK && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
            // A file system without hard links: rename, never over a file another process made.
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 &&
                errno != EEXIST)
                rc = SQLITE_CANTOPEN, err = errno;
        }
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((tmp + suffix).c_str());
        if (rc != SQLITE_OK) {
            *why = "can't create the registry file " + path + ": " +
                   (err ? std::strerror(err) : "SQLite error");
            return ERROR_CANTOPEN;
        }
        if (::stat(path.c_str(), &st) != 0) {
            *why = "can't open the registry file " + path + ": " + std::strerror(errno);
            return ERROR_CANTOPEN;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        *why = path + " is a folder, not a registry file";
        return ERROR_CANTOPEN;
    }
    return open_existing(why);
}

LSTATUS Store::open_existing(std::string* why) {
    const std::string& path = path_;
    std::string folder = folder_of(path);
    if (::access(path.c_str(), R_OK) != 0) {
        *why = "can't read the registry file " + path + ": " + std::strerror(errno);
        return ERROR_CANTOPEN;
    }
    auto exists = [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; };
    auto writable = [](const std::string& p) { return ::access(p.c_str(), W_OK) == 0; };
    // The log and its index beside the file must be writable too, or be makeable in the folder.
    bool folder_writable = writable(folder);
    read_only_ = !writable(path);
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = path + suffix;
        if (exists(side) ? !writable(side) : !folder_writable)
            read_only_ = true;
    }
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI |
                (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    // Without a way to make the log's index, read the file as it is: nobody can change it then.
    bool immutable = read_only_ && !exists(path + "-shm") && !folder_writable;
    std::string name = file_uri(path, immutable ? "immutable=1" : "mode=rw");
    if (read_only_ && !immutable)
        name = file_uri(path, "mode=ro");
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        *why = "can't open the registry file " + path + ": " +
               (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        return ERROR_CANTOPEN;
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_handler(db_, &Store::on_busy, this);
    sqlite3_wal_hook(db_, &Store::on_wal, this);
    sqlite3_create_function(db_, "qx_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            sql_fold, nullptr, nullptr);
    return prepare(why);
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
                exec(db_, "ROLLBACK");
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
            exec(db_, "COMMIT");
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
        exec(db_, "PRAGMA journal_mode=WAL");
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
            exec(db_, "ROLLBACK");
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
    if (exec(db_, kSchema) != SQLITE_OK)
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
    const char* const kUpgrade = R"sql(
CREATE TABLE keys2(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  class BLOB,
  volatile INTEGER NOT NULL DEFAULT 0,
  mtime INTEGER NOT NULL,
  UNIQUE(parent, fold));
INSERT INTO keys2(id, parent, name, fold, class, volatile, mtime)
  SELECT id, parent, name, qx_fold(name), class, volatile, mtime FROM keys;
DROP TABLE keys;
ALTER TABLE keys2 RENAME TO keys;
CREATE INDEX IF NOT EXISTS vals_by_key ON vals(key);
PRAGMA application_id = 1364742727;
PRAGMA user_version = 2;
)sql";
    return exec(db_, kUpgrade) == SQLITE_OK ? ERROR_SUCCESS : ERROR_CANTWRITE;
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

Query Store::query(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK)
            return Query(db_, nullptr);
        try {
            it = statements_.emplace(sql, stmt).first;
        } catch (...) {
            sqlite3_finalize(stmt);
            throw;
        }
    }
    return Query(db_, it->second);
}

// Generation ------------------------------------------------------------------------------------

bool Generation::open(const std::string& db_path, bool writable) {
    constexpr std::size_t kBytes = (1 + kKeySlots) * sizeof(std::uint64_t);
    std::string path = db_path + "-qxgen";
    int fd = writable ? ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)
                      : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(kBytes) ||
                                        (writable && ::ftruncate(fd, kBytes) == 0));
    int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
    void* p = ok ? ::mmap(nullptr, kBytes, prot, MAP_SHARED, fd, 0) : MAP_FAILED;
    ::close(fd);
    if (p == MAP_FAILED)
        return false;
    counters_ = static_cast<std::uint64_t*>(p);
    writable_ = writable;
    return true;
}

Generation::~Generation() {
    if (counters_)
        ::munmap(counters_, (1 + kKeySlots) * sizeof(std::uint64_t));
}

namespace {

std::uint64_t load_counter(std::uint64_t* c) {
    // Without the shared counters nothing may be cached: an odd value says so.
    return c ? std::atomic_ref<std::uint64_t>(*c).load() : 1;
}

void begin_counter(std::uint64_t* p) {
    std::atomic_ref<std::uint64_t> c(*p);
    // From even to odd; if a killed writer left it odd, still move it.
    c.fetch_add(c.load() % 2 == 0 ? 1 : 2);
}

void end_counter(std::uint64_t* p) {
    std::atomic_ref<std::uint64_t> c(*p);
    c.fetch_add(c.load() % 2 == 1 ? 1 : 2);
}

} // namespace

std::uint64_t Generation::load() const {
    return load_counter(counters_);
}

std::uint64_t Generation::load_values(std::int64_t key) const {
    return counters_ ? load_counter(slot(key)) : 1;
}

void Generation::begin_write() {
    if (counters_ && writable_)
        begin_counter(counters_);
}

void Generation::end_write() {
    if (counters_ && writable_)
        end_counter(counters_);
}

void Generation::begin_value_write(std::int64_t key) {
    if (counters_ && writable_)
        begin_counter(slot(key));
}

void Generation::end_value_write(std::int64_t key) {
    if (counters_ && writable_)
        end_counter(slot(key));
}

Cache* Store::cache_for_read(std::uint64_t* generation) {
    if (in_transaction_)
        return nullptr;
    std::uint64_t g = generation_.load();
    if (g % 2)
        return nullptr;
    if (g != cache_.tag) {
        cache_.clear();
        cache_.tag = g;
    }
    // Bounded: a process that reads many distinct names starts over now and then.
    if (cache_.opens.size() + cache_.values.size() > 4096)
        cache_.clear();
    *generation = g;
    return &cache_;
}

// Transaction -----------------------------------------------------------------------------------

Transaction::Transaction(Store& store, bool write, std::int64_t values_of)
    : store_(store), write_(write), values_of_(values_of) {
    // A read-only file takes no write lock: its writes fail as they come.
    int rc = exec(store_.db(), write && !store_.read_only() ? "BEGIN IMMEDIATE" : "BEGIN");
    if (rc == SQLITE_OK) {
        open_ = true;
        // Inside a transaction every read comes from its one snapshot: a cached result may
        // be older or newer than that.
        store_.set_in_transaction(true);
        if (write_ && values_of_)
            store_.generation().begin_value_write(values_of_);
        else if (write_)
            store_.generation().begin_write();
    } else {
        begun_ = sql_error(rc, write);
    }
}

Transaction::~Transaction() {
    if (open_) {
        exec(store_.db(), "ROLLBACK");
        finish();
    }
}

void Transaction::finish() {
    open_ = false;
    store_.set_in_transaction(false);
    if (write_ && values_of_)
        store_.generation().end_value_write(values_of_);
    else if (write_)
        store_.generation().end_write();
}

LSTATUS Transaction::commit() {
    if (!open_)
        return begun_;
    int rc = exec(store_.db(), "COMMIT");
    if (rc != SQLITE_OK)
        return sql_error(rc, write_); // still open: the destructor rolls back
    finish();
    if (write_)
        store_.after_commit();
    return ERROR_SUCCESS;
}

LSTATUS sql_error(int rc, bool write) {
    if ((rc & 0xFF) != SQLITE_OK && (rc & 0xFF) != SQLITE_ROW && (rc & 0xFF) != SQLITE_DONE)
        QX_TRACE(registry, "registry %s failed: %s (%d)", write ? "write" : "read",
                 sqlite3_errstr(rc), rc);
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

std::int64_t now_filetime() {
    // 100 ns intervals since 1601-01-01
    using namespace std::chrono;
    auto since_1970 = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return since_1970 / 100 + 116444736000000000LL;
}

// Key rows --------------------------------------------------------------------------------------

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

LSTATUS touch_key(Store& s, std::int64_t id) {
    auto q = s.query("UPDATE keys SET mtime = ?2 WHERE id = ?1");
    q.bind(1, id).bind(2, now_filetime());
    int rc = q.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : sql_error(rc, true);
}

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
