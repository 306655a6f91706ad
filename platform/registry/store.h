// The registry's database: one SQLite file shared by every process, and this process's one
// connection to it with its lock, its cache and its transactions. The file's creation, its
// layout, the SQL helpers, the change counters and the key rows have files of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "generation.h"
#include "qxplat/registry.h"
#include "sql.h"

namespace qx::registry::detail {

// Fixed ids of the keys that always exist. HKEY_CLASSES_ROOT is the Classes key.
inline constexpr std::int64_t kMachineId = 1;
inline constexpr std::int64_t kUserId = 2;
inline constexpr std::int64_t kSoftwareId = 3;
inline constexpr std::int64_t kClassesId = 4;

// A key's folded (upper-case) full path: what handles and the cache know a key by. The file
// stores each key once, by its parent and its own folded name.
using Path = std::u16string;

// The file's marks: SQLite's application id ("QXRG") and our schema's version. A file with
// neither but the first layout's tables is an earlier registry, upgraded when first opened.
inline constexpr std::int32_t kApplicationId = 0x51585247;
inline constexpr int kSchemaVersion = 2;

// The platform's limits: a key name has at most 255 characters, a value name 16,383, and a key
// lies at most 512 levels below its root.
inline constexpr std::size_t kMaxKeyName = 255;
inline constexpr std::size_t kMaxValueName = 16383;
inline constexpr int kMaxDepth = 512;

// Results of lookups, valid while the change counter holds the value they were read under.
struct Cache {
    struct Open {
        LSTATUS status;
        std::int64_t id;
        bool is_volatile;
    };
    struct Val {
        LSTATUS status;
        DWORD type;
        std::vector<BYTE> data;
        std::u16string name;
        std::uint64_t values_tag; // the key's value counter it was read under
    };
    std::unordered_map<std::u16string, Open> opens;
    std::unordered_map<std::u16string, Val> values;
    std::uint64_t tag = 1; // odd: matches no generation
    void clear() {
        opens.clear();
        values.clear();
    }
};

// The registry function the current thread is in (for the trace), or null.
const char*& current_call();

class Store {
  public:
    // A connection of the process for one call, the caller's alone until release(): an idle
    // one, or one opened now (and again in a forked child). Null when the database can't be
    // opened; `error` then has the code and problem() the reason.
    static Store* acquire(LSTATUS* error);
    static void release(Store* s);
    // A connection of its own to the process's file, for a transaction of the transacted API.
    // Null with `error` set when the file can't be opened.
    static std::unique_ptr<Store> connect(LSTATUS* error);
    // Points the process at another file (empty: from the environment) from the next use on.
    static void use_file(const std::string& path);
    // The file from the environment; empty (with `why` set) when no place for it is known.
    static std::string default_path(std::string* why = nullptr);
    // The file the process uses or will use next.
    static std::string chosen_path();
    // Why the last attempt to open the file failed, or why this one can't be written; empty
    // when neither.
    static std::string problem();
    // How long a call waits for another process's write lock before ERROR_TIMEOUT.
    static void set_timeout(std::chrono::milliseconds t);
    static std::chrono::milliseconds timeout();

    // Starts the current call's time for waiting on the write lock.
    void arm_deadline();
    // BEGIN IMMEDIATE in this writer's turn (SQLITE_BUSY when the call's time ran out first),
    // and the turn let go after the transaction ends. A wait longer than 10 ms is traced.
    int begin_write_lock();
    void end_write_lock() { generation_.unlock_writer(); }
    bool read_only() const { return read_only_; }

    sqlite3* db() const { return db_; }
    const std::string& path() const { return path_; }
    Query query(const char* sql); // sql must have static storage

    Generation& generation() { return generation_; }
    // For a lookup outside a transaction: the generation it reads under, with the cache
    // emptied if that moved on. Null when the cache can't be used now.
    Cache* cache_for_read(std::uint64_t* generation);
    // Whether a result read under `generation` may be kept.
    bool still(std::uint64_t generation) const {
        return generation_.load() == generation && !in_transaction_;
    }
    void set_in_transaction(bool on) { in_transaction_ = on; }
    bool in_transaction() const { return in_transaction_; }
    // Whether the connection holds a transaction across calls (the transacted API's): each
    // call then runs in a savepoint of it.
    bool held() const { return held_; }
    void set_held(bool on) { held_ = on; }
    // After a commit: cuts back a log the transaction filled.
    void after_commit();

    ~Store();

  private:
    Store() = default;
    // ERROR_SUCCESS, or the code with `why` saying what is wrong with the file.
    LSTATUS open(const std::string& path, std::string* why);
    LSTATUS open_existing(std::string* why);
    LSTATUS prepare(std::string* why);
    LSTATUS build_schema(); // in a write transaction on an empty database
    LSTATUS upgrade_first_layout();
    void clean_volatile();
    static int on_busy(void* self, int count);
    static int on_wal(void* self, sqlite3* db, const char* name, int pages);

    std::chrono::steady_clock::time_point deadline_{};
    bool read_only_ = false;
    bool wal_grew_ = false;
    friend class Transaction;

    sqlite3* db_ = nullptr;
    std::string path_;
    Generation generation_;
    bool has_generation_ = false;
    bool in_transaction_ = false;
    bool held_ = false;
    unsigned epoch_ = 0; // the file choice it was opened under
    Cache cache_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// One API call's transaction: rolled back unless committed. A write that changes only values of
// one key names it (`values_of`), so that only that key's cached values go stale. On a
// connection that holds a transaction across calls it is a savepoint: a failed call leaves
// nothing of itself in the larger transaction.
class Transaction {
  public:
    Transaction(Store& store, bool write, std::int64_t values_of = 0);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    LSTATUS begun() const { return begun_; }
    LSTATUS commit();

  private:
    void finish();
    Store& store_;
    bool write_;
    std::int64_t values_of_;
    bool locking_ = false; // holds a writer's turn and SQLite's write lock
    bool open_ = false;
    LSTATUS begun_ = ERROR_SUCCESS;
};

} // namespace qx::registry::detail
