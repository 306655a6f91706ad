// The transacted registry API's transactions: their handles, their connection and their end.
#include "transacted.h"

#include <sqlite3.h>
#include <unistd.h>

#include "../base/boundary.h"
#include "../kernel/handle.h"
#include "qxplat/checks.h"
#include "qxplat/ktm.h"

namespace qx::registry::detail {

Transacted::Transacted(DWORD timeout_ms) : owner_(::getpid()) {
    expires_ = timeout_ms == 0 || timeout_ms == INFINITE
                   ? std::chrono::steady_clock::time_point::max()
                   : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

Transacted::~Transacted() {
    std::lock_guard lock(mutex);
    end(State::Aborted);
}

bool Transacted::expired() const {
    return std::chrono::steady_clock::now() >= expires_;
}

bool Transacted::foreign() const {
    return ::getpid() != owner_;
}

void Transacted::end(State s) {
    if (foreign()) {
        // The connection is the parent's: closing or rolling it back here would undo the
        // parent's transaction and drop its locks. Left as it is.
        (void)store_.release();
        state_ = State::Aborted;
        return;
    }
    if (store_ && store_->held()) {
        exec(store_->db(), "ROLLBACK");
        store_->set_held(false);
        store_->end_write_lock();
    }
    store_.reset();
    if (state_ == State::Active)
        state_ = s;
}

LSTATUS Transacted::use(Store** out) {
    if (foreign())
        end(State::Aborted);
    if (state_ != State::Active)
        return ERROR_TRANSACTION_NOT_ACTIVE;
    if (expired()) {
        end(State::Aborted);
        return ERROR_TRANSACTION_NOT_ACTIVE;
    }
    if (!store_) {
        LSTATUS e = ERROR_CANTOPEN;
        store_ = Store::connect(&e);
        if (!store_)
            return e;
    }
    store_->arm_deadline();
    if (!store_->held()) {
        // The write lock from the first call on: what the transaction reads stays what it
        // changes, and no other writer can come between its calls.
        int rc = store_->read_only() ? exec(store_->db(), "BEGIN") : store_->begin_write_lock();
        if (rc != SQLITE_OK)
            return sql_error(rc, true);
        store_->set_held(true);
        // Its reads come from its own snapshot: nothing is cached on this connection.
        store_->set_in_transaction(true);
    }
    *out = store_.get();
    return ERROR_SUCCESS;
}

LSTATUS Transacted::ended() {
    if (foreign())
        end(State::Aborted);
    if (state_ == State::Committed)
        return ERROR_TRANSACTION_ALREADY_COMMITTED;
    if (state_ == State::Aborted)
        return ERROR_TRANSACTION_ALREADY_ABORTED;
    return ERROR_SUCCESS;
}

LSTATUS Transacted::commit() {
    if (LSTATUS e = ended(); e != ERROR_SUCCESS)
        return e;
    if (expired()) {
        end(State::Aborted);
        return ERROR_TRANSACTION_ALREADY_ABORTED;
    }
    if (!store_ || !store_->held()) {
        end(State::Committed); // nothing was done in it
        return ERROR_SUCCESS;
    }
    store_->arm_deadline();
    // Every process's cached results go stale before the changes become visible.
    store_->generation().begin_write();
    int rc = exec(store_->db(), "COMMIT");
    if (rc != SQLITE_OK) {
        store_->generation().end_write();
        end(State::Aborted); // rolls back and lets the lock go
        return sql_error(rc, true);
    }
    store_->set_held(false);
    store_->generation().end_write();
    store_->after_commit();
    store_->end_write_lock();
    end(State::Committed);
    return ERROR_SUCCESS;
}

LSTATUS Transacted::rollback() {
    if (LSTATUS e = ended(); e != ERROR_SUCCESS)
        return e;
    end(State::Aborted);
    return ERROR_SUCCESS;
}

void Transacted::abandon() {
    std::lock_guard lock(mutex);
    end(State::Aborted);
}

std::shared_ptr<Transacted>& current_transaction() {
    thread_local std::shared_ptr<Transacted> current;
    return current;
}

namespace {

// The kernel object behind the handle. Keys opened in the transaction keep its state alive,
// but the last close of the handle ends it.
class TransactionObject : public qx::kernel::Object {
  public:
    explicit TransactionObject(std::shared_ptr<Transacted> t)
        : Object(qx::kernel::Kind::Transaction), state(std::move(t)) {}
    ~TransactionObject() override { state->abandon(); }
    bool signaled() const override { return false; }
    std::shared_ptr<Transacted> state;
};

// Runs op on the handle's transaction with its lock held; FALSE with the error set otherwise.
template <class Op> BOOL on_transaction(const char* function, HANDLE h, Op&& op) noexcept {
    qx::rt::note(function);
    LSTATUS e = qx::boundary::win32([&]() -> LSTATUS {
        auto t = find_transaction(h);
        if (!t)
            return ERROR_INVALID_HANDLE;
        std::lock_guard lock(t->mutex);
        return op(*t);
    });
    if (e != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(e));
        return FALSE;
    }
    return TRUE;
}

} // namespace

std::shared_ptr<Transacted> find_transaction(HANDLE h) {
    if (!h || h == INVALID_HANDLE_VALUE)
        return nullptr;
    qx::kernel::Ref ref(qx::kernel::acquire(h, qx::kernel::Kind::Transaction));
    if (!ref)
        return nullptr;
    return static_cast<TransactionObject*>(ref.get())->state;
}

} // namespace qx::registry::detail

using namespace qx::registry::detail;

extern "C" {

HANDLE WINAPI CreateTransaction(LPSECURITY_ATTRIBUTES lpTransactionAttributes, LPGUID UOW,
                                DWORD CreateOptions, DWORD IsolationLevel, DWORD IsolationFlags,
                                DWORD Timeout, LPWSTR Description) {
    qx::rt::note("CreateTransaction");
    (void)lpTransactionAttributes;
    (void)Description;
    if (UOW || IsolationLevel || IsolationFlags || (CreateOptions & ~TRANSACTION_DO_NOT_PROMOTE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = nullptr;
    LSTATUS e = qx::boundary::win32([&]() -> LSTATUS {
        auto* object = new TransactionObject(std::make_shared<Transacted>(Timeout));
        h = qx::kernel::publish(object);
        return h ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
    });
    if (e != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(e));
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

BOOL WINAPI CommitTransaction(HANDLE TransactionHandle) {
    return on_transaction("CommitTransaction", TransactionHandle,
                          [](Transacted& t) { return t.commit(); });
}

BOOL WINAPI RollbackTransaction(HANDLE TransactionHandle) {
    return on_transaction("RollbackTransaction", TransactionHandle,
                          [](Transacted& t) { return t.rollback(); });
}

} // extern "C"
