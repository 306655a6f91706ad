// One call's transaction on the connection, and the change counters moved around it.
#include <sqlite3.h>

#include "store.h"

namespace qx::registry::detail {

Transaction::Transaction(Store& store, bool write, std::int64_t values_of)
    : store_(store), write_(write), values_of_(values_of) {
    if (store_.held()) {
        // Inside a transaction of the transacted API: the counters move at its commit.
        int rc = exec(store_.db(), "SAVEPOINT qx_call");
        if (rc == SQLITE_OK)
            open_ = true;
        else
            begun_ = sql_error(rc, write);
        return;
    }
    // A transaction an earlier call could not end (its ROLLBACK ran out of memory) is no part
    // of this one.
    roll_back(store_.db());
    // A read-only file takes no write lock: its writes fail as they come.
    locking_ = write && !store_.read_only();
    int rc = locking_ ? store_.begin_write_lock() : exec(store_.db(), "BEGIN");
    if (rc == SQLITE_OK) {
        open_ = true;
        // Inside a transaction every read comes from its one snapshot: a cached result may
        // be older or newer than that.
        store_.set_in_transaction(true);
        if (write_ && values_of_)
            store_.generation().begin_value_write(values_of_);
        else if (write_)
            store_.generation().begin_write();
    } else {
        begun_ = sql_error(rc, write);
    }
}

Transaction::~Transaction() {
    if (!open_)
        return;
    if (store_.held()) {
        exec(store_.db(), "ROLLBACK TO qx_call");
        exec(store_.db(), "RELEASE qx_call");
        open_ = false;
        return;
    }
    roll_back(store_.db());
    finish();
    if (locking_)
        store_.end_write_lock();
}

void Transaction::finish() {
    open_ = false;
    store_.set_in_transaction(false);
    if (write_ && values_of_)
        store_.generation().end_value_write(values_of_);
    else if (write_)
        store_.generation().end_write();
}

LSTATUS Transaction::commit() {
    if (!open_)
        return begun_;
    if (store_.held()) {
        int rc = exec(store_.db(), "RELEASE qx_call");
        if (rc != SQLITE_OK)
            return sql_error(rc, write_);
        open_ = false;
        return ERROR_SUCCESS;
    }
    int rc = exec(store_.db(), "COMMIT");
    if (rc != SQLITE_OK)
        return sql_error(rc, write_); // still open: the destructor rolls back
    finish();
    if (write_)
        store_.after_commit();
    if (locking_)
        store_.end_write_lock();
    return ERROR_SUCCESS;
}

} // namespace qx::registry::detail
