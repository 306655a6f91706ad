// One call's transaction on the connection, and the change counters moved around it.
#include <sqlite3.h>

#include "store.h"

namespace qx::registry::detail {

Transaction::Transaction(Store& store, bool write, std::int64_t values_of)
    : store_(store), write_(write), values_of_(values_of) {
    // A transaction an earlier call could not end is no part of this one.
    roll_back(store_.db());
    // A read-only file takes no write lock: its writes fail as they come.
    int rc = exec(store_.db(), write && !store_.read_only() ? "BEGIN IMMEDIATE" : "BEGIN");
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
    if (open_) {
        roll_back(store_.db());
        finish();
    }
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
    int rc = exec(store_.db(), "COMMIT");
    if (rc != SQLITE_OK)
        return sql_error(rc, write_); // still open: the destructor rolls back
    finish();
    if (write_)
        store_.after_commit();
    return ERROR_SUCCESS;
}

} // namespace qx::registry::detail
