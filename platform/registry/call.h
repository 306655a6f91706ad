// What every registry function does first: note the call, find the handle, consult armed
// faults, and take the process's connection; and the boundary nothing thrown crosses.
#pragma once

#include <mutex>

#include "../base/boundary.h"
#include "handles.h"
#include "key_rows.h"
#include "qxplat/checks.h"
#include "qxplat/strings.h"
#include "transacted.h"

namespace qx::registry::detail {

inline LSTATUS fault_code(const qx::faults::Outcome& o) {
    return o.code ? static_cast<LSTATUS>(o.code) : ERROR_ACCESS_DENIED;
}

// One call of a registry function, named as its faults are armed.
class Call {
  public:
    explicit Call(const char* function) : function_(function) {}

    // Finds the handle's key, then fails as an armed fault says. The subjects are the key's
    // path with `sub` below it, and `name` (a value's).
    LSTATUS enter(HKEY hkey, KeyHandle* key, std::u16string_view sub = {},
                  std::u16string_view name = {}) const {
        if (LSTATUS e = resolve(hkey, key); e != ERROR_SUCCESS)
            return e;
        current_transaction() = key->txn;
        return fault({join(key->shown, sub), name});
    }
    LSTATUS fault(std::initializer_list<std::u16string_view> subjects) const {
        if (auto f = qx::faults::check(function_, subjects))
            return fault_code(f);
        return ERROR_SUCCESS;
    }

  private:
    const char* function_;
};

// Runs the body of the registry function `function` (a string with static storage): noted for
// the real-time checker, and nothing it throws reaches the caller (ERROR_OUTOFMEMORY,
// ERROR_INTERNAL_ERROR). Every lock and transaction the body holds is let go on the way out.
template <class Body> LSTATUS registry_call(const char* function, Body&& body) noexcept {
    qx::rt::note(function);
    // The call runs outside any transaction until its key says otherwise.
    struct Scope {
        std::shared_ptr<Transacted> saved = std::move(current_transaction());
        const char* saved_call;
        explicit Scope(const char* f) : saved_call(current_call()) { current_call() = f; }
        ~Scope() {
            current_transaction() = std::move(saved);
            current_call() = saved_call;
        }
    } scope(function);
    return qx::boundary::win32([&] { return body(Call(function)); });
}

// The call's connection for the rest of the call: one of the process's, its own while it
// lasts, or the connection of the transaction the call belongs to.
class Session {
  public:
    Session() {
        if (auto& t = current_transaction()) {
            txn_ = t;
            txn_lock_ = std::unique_lock(txn_->mutex);
            error_ = txn_->use(&store_);
            return;
        }
        LSTATUS e = ERROR_CANTOPEN;
        store_ = Store::acquire(&e);
        if (!store_) {
            error_ = e;
            return;
        }
        leased_ = true;
        store_->arm_deadline();
    }
    ~Session() {
        if (leased_)
            Store::release(store_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    LSTATUS error() const { return error_; }
    Store& store() { return *store_; }

  private:
    Store* store_ = nullptr;
    LSTATUS error_ = ERROR_SUCCESS;
    std::shared_ptr<Transacted> txn_;
    std::unique_lock<std::mutex> txn_lock_;
    bool leased_ = false;
};

// Runs op(store) holding the connection's lock.
template <class Op> LSTATUS in_session(Op&& op) {
    Session session;
    if (session.error())
        return session.error();
    return op(session.store());
}

// Runs op(store) in one transaction of its own: a read sees one snapshot; a write is committed
// only when op succeeds, and every other path rolls back before the lock is let go. A write of
// the values of one key only (`values_of`) leaves what was read from other keys cached.
template <class Op> LSTATUS in_transaction(bool write, std::int64_t values_of, Op&& op) {
    return in_session([&](Store& s) -> LSTATUS {
        Transaction t(s, write, values_of);
        if (t.begun() != ERROR_SUCCESS)
            return t.begun();
        LSTATUS e = op(s);
        if (e != ERROR_SUCCESS)
            return e;
        LSTATUS c = t.commit();
        return write ? c : ERROR_SUCCESS; // a read's snapshot ends either way
    });
}
template <class Op> LSTATUS in_write_transaction(Op&& op) {
    return in_transaction(true, 0, op);
}
template <class Op> LSTATUS in_value_transaction(std::int64_t key, Op&& op) {
    return in_transaction(true, key, op);
}
template <class Op> LSTATUS in_read_transaction(Op&& op) {
    return in_transaction(false, 0, op);
}

inline std::u16string_view view(LPCWSTR s) {
    return s ? std::u16string_view(s, qx::wlen(s)) : std::u16string_view();
}

} // namespace qx::registry::detail
