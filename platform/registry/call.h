// What every registry function does first: note the call, find the handle, consult armed
// faults, and take the process's connection.
#pragma once

#include <mutex>

#include "handles.h"
#include "qxplat/checks.h"
#include "qxplat/strings.h"

namespace qx::registry::detail {

inline LSTATUS fault_code(const qx::faults::Outcome& o) {
    return o.code ? static_cast<LSTATUS>(o.code) : ERROR_ACCESS_DENIED;
}

// Holds the connection's lock for the rest of the call.
class Session {
  public:
    Session() {
        LSTATUS e = ERROR_CANTOPEN;
        store_ = Store::get(&e);
        if (!store_) {
            error_ = e;
            return;
        }
        lock_ = std::unique_lock(store_->mutex);
        store_->arm_deadline();
    }
    LSTATUS error() const { return error_; }
    Store& store() { return *store_; }

  private:
    Store* store_ = nullptr;
    LSTATUS error_ = ERROR_SUCCESS;
    std::unique_lock<std::mutex> lock_;
};

// Runs op(store) as one write transaction of its own, committed only when op succeeds; every
// other path rolls back before the connection's lock is let go.
template <class Op> LSTATUS in_write_transaction(Op&& op) {
    Session session;
    if (session.error())
        return session.error();
    Transaction t(session.store(), true);
    if (t.begun() != ERROR_SUCCESS)
        return t.begun();
    LSTATUS e = op(session.store());
    return e == ERROR_SUCCESS ? t.commit() : e;
}

// The same for a change of values of one key only: what was read from other keys stays cached.
template <class Op> LSTATUS in_value_transaction(std::int64_t key, Op&& op) {
    Session session;
    if (session.error())
        return session.error();
    Transaction t(session.store(), true, key);
    if (t.begun() != ERROR_SUCCESS)
        return t.begun();
    LSTATUS e = op(session.store());
    return e == ERROR_SUCCESS ? t.commit() : e;
}

inline std::u16string_view view(LPCWSTR s) {
    return s ? std::u16string_view(s, qx::wlen(s)) : std::u16string_view();
}

} // namespace qx::registry::detail
