// A transaction of the transacted registry API: its own connection holding one SQLite
// transaction from its first call to its commit or rollback. Key handles opened in it share it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "store.h"

namespace qx::registry::detail {

class Transacted {
  public:
    // timeout_ms: 0 or INFINITE for none.
    explicit Transacted(DWORD timeout_ms);
    ~Transacted();
    Transacted(const Transacted&) = delete;
    Transacted& operator=(const Transacted&) = delete;

    // Held for each call in the transaction: its calls run one at a time.
    std::mutex mutex;

    // With `mutex` held: the connection, inside the transaction (its write lock taken on first
    // use). ERROR_TRANSACTION_NOT_ACTIVE once committed, rolled back or past its time-out.
    LSTATUS use(Store** out);
    // With `mutex` held.
    LSTATUS commit();
    LSTATUS rollback();
    // Rolls back unless already ended: the handle's last close.
    void abandon();

  private:
    enum class State { Active, Committed, Aborted };
    bool expired() const;
    // ERROR_TRANSACTION_ALREADY_COMMITTED or _ABORTED once ended, else ERROR_SUCCESS.
    LSTATUS ended();
    void end(State s);

    bool foreign() const; // in a child forked from the process that made it
    State state_ = State::Active;
    int owner_; // the process that made it
    std::unique_ptr<Store> store_;
    std::chrono::steady_clock::time_point expires_;
};

// The transaction the current registry call runs in: set from the key handle it was given (or
// the transaction named), empty outside one.
std::shared_ptr<Transacted>& current_transaction();

// The transaction behind a transaction handle; null with ERROR_INVALID_HANDLE when none.
std::shared_ptr<Transacted> find_transaction(HANDLE h);

} // namespace qx::registry::detail
