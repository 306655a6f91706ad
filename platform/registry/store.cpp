// The process's one connection to the registry file: made on first use and again after fork(),
// its lock deadline, its log housekeeping, its prepared statements and its cache.
#include "store.h"

#include <sqlite3.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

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

} // namespace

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

std::unique_ptr<Store> Store::connect(LSTATUS* error) {
    std::string why;
    std::string path = chosen_path();
    if (path.empty()) {
        *error = ERROR_CANTOPEN;
        return nullptr;
    }
    auto s = std::unique_ptr<Store>(new Store);
    if (LSTATUS e = s->open(path, &why); e != ERROR_SUCCESS) {
        QX_TRACE(registry, "registry file not opened for a transaction (%d): %s",
                 static_cast<int>(e), why.c_str());
        *error = e;
        return nullptr;
    }
    return s;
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

} // namespace qx::registry::detail
