// The change counters that tell every process when what it cached from the registry is stale.
#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <string>

namespace qx::registry::detail {

// Change counters beside the database, in shared memory, that every writer of the platform
// moves: odd while a write transaction may commit, even otherwise. A reader that saw the same
// even value before and after reading knows its result is current for as long as the counter
// stays there. A writer killed between commit and the final step leaves it odd: readers then
// skip the cache until the next write completes.
//
// One counter covers the tree (keys made or deleted, imports: everything cached depends on
// it); the others each cover the values of the keys whose id falls on them, so a value written
// in one key leaves what was read from another key current.
//
// The same file holds the writers' queue: SQLite hands its write lock to whichever waiter polls
// first, so a writer that writes again at once keeps winning and others starve. Every writer of
// the platform takes a ticket first and writes when its number comes up, first come first
// served. A ticket of a process that died, or that gave up waiting, is passed over.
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

    // Waits for this writer's turn until `deadline`; false when it passed first. Without the
    // shared file there is no queue: true at once.
    bool lock_writer(std::chrono::steady_clock::time_point deadline);
    void unlock_writer(); // after the write lock is let go; nothing when not holding a turn

    struct Queue;

  private:
    std::uint64_t* slot(std::int64_t key) const {
        return counters_ + 1 + static_cast<std::uint64_t>(key) % kKeySlots;
    }
    std::uint64_t* counters_ = nullptr; // [0] the tree, then the key slots
    Queue* queue_ = nullptr;            // after the counters
    std::size_t bytes_ = 0;
    bool writable_ = false;
    bool holding_ = false;
    std::uint32_t ticket_ = 0;
};

} // namespace qx::registry::detail
