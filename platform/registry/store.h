// The registry's database: one SQLite file shared by every process, opened once per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qxplat/registry.h"

struct sqlite3;
struct sqlite3_stmt;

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

// Change counters beside the database, in shared memory, that every writer of the platform
// moves: odd while a write transaction may commit, even otherwise. A reader that saw the same
// even value before and after reading knows its result is current for as long as the counter
// stays there. A writer killed between commit and the final step leaves it odd: readers then
// skip the cache until the next write completes.
//
// One counter covers the tree (keys made or deleted, imports: everything cached depends on
// it); the others each cover the values of the keys whose id falls on them, so a value written
// in one key leaves what was read from another key current.
class Generation {
  public:
    static constexpr std::size_t kKeySlots = 1023;

    // Shared writable where possible, else read-only (a read-only registry: nothing moves it).
    bool open(const std::string& db_path, bool writable);
    ~Generation();
    std::uint64_t load() const;
    std::uint64_t load_values(std::int64_t key) const;
    void begin_write(); // the tree
    void end_write();
    void begin_value_write(std::int64_t key); // only values of this key
    void end_value_write(std::int64_t key);

  private:
    std::uint64_t* slot(std::int64_t key) const {
        return counters_ + 1 + static_cast<std::uint64_t>(key) % kKeySlots;
    }
    std::uint64_t* counters_ = nullptr; // [0] the tree, then the key slots
    bool writable_ = false;
};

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

class Store {
  public:
    // The process's store, opened on first use (and again in a forked child). Null when the
    // database can't be opened; `error` then has the code and problem() the reason.
    static Store* get(LSTATUS* error);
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

    // Starts the current call's time for waiting on the write lock.
    void arm_deadline();
    bool read_only() const { return read_only_; }

    std::mutex mutex; // one connection per process: calls are serialized on it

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
    void after_commit();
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
    Cache cache_;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// One API call's transaction: rolled back unless committed. A write that changes only values of
// one key names it (`values_of`), so that only that key's cached values go stale.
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
    bool open_ = false;
    LSTATUS begun_ = ERROR_SUCCESS;
};

// Maps an SQLite result to the registry's error for a read or a write.
LSTATUS sql_error(int rc, bool write);

std::int64_t now_filetime();

// Key rows ---------------------------------------------------------------------------------------

struct KeyRow {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    bool is_volatile = false;
};

// Finds the subkey `name` (any case) of key `parent`. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or
// an I/O error.
LSTATUS find_child(Store& s, std::int64_t parent, std::u16string_view name, KeyRow* out);
bool key_exists(Store& s, std::int64_t id, LSTATUS* error);
// Deletes everything below key `id` (and with include_self the key itself), values included.
LSTATUS delete_subtree(Store& s, std::int64_t id, bool include_self);
LSTATUS delete_key_row(Store& s, std::int64_t id); // the key and its values
LSTATUS touch_key(Store& s, std::int64_t id);

// Splits a relative key path into components, checking each name: 1 to 255 characters, no NUL.
// One trailing backslash is allowed.
LSTATUS split_path(std::u16string_view sub, std::vector<std::u16string_view>* parts);

} // namespace qx::registry::detail
