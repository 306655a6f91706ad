// What every registry function does first: note the call, find the handle, consult armed
// faults, and take the process's connection; and the boundary nothing thrown crosses.
#pragma once

#include <mutex>

#include "../base/boundary.h"
#include "handles.h"
#include "key_rows.h"
#include "qxplat/checks.h"
#include "qxplat/strings.h"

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
    return qx::boundary::win32([&] { return body(Call(function)); });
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
