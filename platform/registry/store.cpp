// The process's one connection to the registry file: made on first use and again after fork(),
// its lock deadline, its log housekeeping, its prepared statements and its cache.
#include "store.h"

#include <sqlite3.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "qxplat/trace.h"

namespace qx::registry::detail {
namespace {

// Long enough that a writer holding the lock for a big import never makes a caller fail.
std::atomic<std::int64_t> timeout_ms{60000};

// A transaction that left more than this in the write-ahead log is checkpointed and the log cut
// back at once, so the log does not stay at its peak size.
constexpr int kLargeWalPages = 1024;

// The process's connections: a call takes one of its own for its duration, so that no lock of
// the process is held while a call waits for another process, and a thread reading never waits
// for a thread of the process that writes. Idle ones are kept for the next call (the last one
// let go is the next one taken, so a single thread keeps its cache).
struct Global {
    std::mutex mutex;
    std::vector<Store*> idle;
    unsigned forks = 0; // the fork count the connections were opened under
    unsigned epoch = 0; // moves with every change of file: older connections are closed
    std::string override_path;
    std::string problem;         // why the last open failed
    std::string open_path;       // the file of the last connection opened, and whether it is
    bool open_read_only = false; // read-only; valid while has_open
    bool has_open = false;
};

// Connections kept idle at most: one per thread that uses the registry at once, within reason.
constexpr std::size_t kMaxIdle = 16;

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
    if (g.has_open && g.forks == fork_count.load(std::memory_order_relaxed))
        return g.open_path;
    return g.override_path.empty() ? default_path() : g.override_path;
}

std::string Store::problem() {
    auto& g = global();
    std::lock_guard lock(g.mutex);
    if (g.has_open && g.forks == fork_count.load(std::memory_order_relaxed))
        return g.open_read_only ? "the registry file " + g.open_path + " is read-only"
                                : std::string();
    return g.problem;
}

void Store::set_timeout(std::chrono::milliseconds t) {
    timeout_ms.store(t.count());
}

std::chrono::milliseconds Store::timeout() {
    return std::chrono::milliseconds(timeout_ms.load());
}

const char*& current_call() {
    thread_local const char* name = nullptr;
    return name;
}

int Store::begin_write_lock() {
    auto start = std::chrono::steady_clock::now();
    int rc = generation_.lock_writer(deadline_) ? exec(db_, "BEGIN IMMEDIATE") : SQLITE_BUSY;
    if (rc != SQLITE_OK)
        generation_.unlock_writer();
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited > std::chrono::milliseconds(10)) {
        const char* call = current_call();
        QX_TRACE(registry, "thread %ld waited %.1f ms for the write lock in %s%s",
                 static_cast<long>(::gettid()),
                 std::chrono::duration<double, std::milli>(waited).count(),
                 call ? call : "a registry call", rc == SQLITE_OK ? "" : " and gave up");
    }
    return rc;
}

void Store::arm_deadline() {
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms.load());
}

namespace {

// A connection must not cross fork(): the child leaves the parent's copies untouched (closing
// them would drop the parent's file locks).
void forget_after_fork(Global& g) {
    unsigned forks = fork_count.load(std::memory_order_relaxed);
    if (g.forks == forks)
        return;
    g.idle.clear();
    g.forks = forks;
    g.has_open = false;
    ++g.epoch;
}

} // namespace

Store* Store::acquire(LSTATUS* error) {
    static const int registered = pthread_atfork(before_fork, after_fork_parent, after_fork_child);
    (void)registered;
    auto& g = global();
    std::string path, why;
    unsigned epoch = 0;
    {
        std::lock_guard lock(g.mutex);
        forget_after_fork(g);
        if (!g.idle.empty()) {
            Store* s = g.idle.back();
            g.idle.pop_back();
            return s;
        }
        path = g.override_path.empty() ? default_path(&why) : g.override_path;
        epoch = g.epoch;
    }
    // Opened without the process's lock: opening may wait for another process.
    auto s = std::unique_ptr<Store>(new Store);
    LSTATUS e = path.empty() ? ERROR_CANTOPEN : s->open(path, &why);
    std::lock_guard lock(g.mutex);
    if (e != ERROR_SUCCESS) {
        QX_TRACE(registry, "registry file not opened (%d): %s", static_cast<int>(e), why.c_str());
        g.problem = why;
        if (error)
            *error = e;
        return nullptr;
    }
    s->epoch_ = epoch;
    if (epoch == g.epoch) {
        g.problem.clear();
        g.open_path = s->path_;
        g.open_read_only = s->read_only_;
        g.has_open = true;
    }
    return s.release();
}

void Store::release(Store* s) {
    auto& g = global();
    std::unique_lock lock(g.mutex);
    unsigned forks = fork_count.load(std::memory_order_relaxed);
    if (g.forks != forks)
        return; // the parent's: left alone
    if (s->epoch_ == g.epoch && g.idle.size() < kMaxIdle) {
        try {
            g.idle.push_back(s);
            return;
        } catch (...) {
        }
    }
    lock.unlock();
    delete s;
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
    std::vector<Store*> closing;
    {
        std::lock_guard lock(g.mutex);
        forget_after_fork(g);
        closing.swap(g.idle);
        ++g.epoch; // connections in use now are closed when let go
        g.override_path = path;
        g.problem.clear();
        g.has_open = false;
    }
    for (Store* s : closing)
        delete s;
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
