// Whether the process can use its registry file, and what a tool says when it can't.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "call.h"
#include "qxplat/error_text.h"
#include "qxplat/regfile.h"

namespace qx::registry {

using namespace detail;

namespace {

// Every page read once (SQLite's quick check): damage anywhere shows now, not in the middle of
// the tool's work. `detail` gets SQLite's first finding.
LSTATUS read_through(Store& s, std::string* detail) {
    Transaction t(s, false);
    if (t.begun() != ERROR_SUCCESS)
        return t.begun();
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(s.db(), "PRAGMA quick_check(1)", -1, &st, nullptr);
    LSTATUS e = ERROR_SUCCESS;
    if (rc == SQLITE_OK)
        rc = sqlite3_step(st);
    // Damage usually comes back as an ordinary row, not as an error code, so the text has to be
    // compared: a sound file gives the single row "ok".
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        if (!text || std::strcmp(text, "ok") != 0) {
            // One line, without SQLite's heading ("*** in database main ***").
            std::string found = text ? text : "";
            // The heading is 24 characters long. The line break after it turns into a space below
            // and is trimmed with the other leading spaces.
            if (found.starts_with("*** in database main ***"))
                found.erase(0, 24);
            for (auto& c : found)
                if (c == '\n' || c == '\r')
                    c = ' ';
            auto first = found.find_first_not_of(' ');
            *detail = first == std::string::npos ? "" : found.substr(first);
            e = ERROR_REGISTRY_CORRUPT;
        }
    } else {
        // Reached with the code of a failed prepare as well as of a failed step.
        e = sql_error(rc, false);
    }
    // Runs before `t` goes out of scope; after a failed prepare st is still null and this does
    // nothing.
    sqlite3_finalize(st);
    return e;
}

} // namespace

std::chrono::milliseconds timeout() {
    return Store::timeout();
}

// Whole seconds print without a decimal: 5000 ms gives "5 s", 2500 ms gives "2.5 s".
std::string timeout_text() {
    auto t = Store::timeout().count();
    char buf[32];
    if (t % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(t / 1000));
    else
        std::snprintf(buf, sizeof buf, "%.1f s", static_cast<double>(t) / 1000.0);
    return buf;
}

// Returns an empty string for a code that isn't about the file; check_file tests for that and
// builds a general message instead.
std::string file_error(LSTATUS code) {
    std::string problem = Store::problem();
    std::string file = Store::chosen_path();
    switch (code) {
    case ERROR_REGISTRY_CORRUPT:
        // check_file searches for the words " is corrupt" to insert SQLite's finding after them,
        // so the two must change together.
        return "the registry file " + file +
               " is corrupt: restore a backup (qxreg import of an earlier export), or try "
               "`sqlite3 " +
               file + " .recover` into a new file";
    case ERROR_TIMEOUT:
        return "the registry file " + file + " stayed locked by another process for " +
               timeout_text() +
               " (a transaction left open, a stopped process, or a program holding the file)";
    case ERROR_CANTWRITE:
        return !problem.empty() ? problem : "can't write the registry file " + file;
    case ERROR_REGISTRY_IO_FAILED: {
        int e = last_system_error();
        return "can't read or write the registry file " + file + ": " +
               (e ? std::strerror(e) : "disk full or failing?");
    }
    case ERROR_CANTOPEN:
    case ERROR_CANTREAD:
        return !problem.empty() ? problem : "can't open the registry file " + file;
    default:
        return {};
    }
}

// `why` may be null and is written only on failure. `detail` lives outside the lambda because the
// message is put together after the call has returned.
LSTATUS check_file(Use use, std::string* why) {
    std::string detail;
    LSTATUS e = registry_call("qx::registry::check_file", [&](const Call&) -> LSTATUS {
        Session session;
        if (session.error())
            return session.error();
        Store& s = session.store();
        if (LSTATUS r = read_through(s, &detail); r != ERROR_SUCCESS)
            return r;
        // A read-only file passes for Use::Read; the other uses go on to prove that the write lock
        // can be had.
        if (use == Use::Read)
            return ERROR_SUCCESS;
        if (s.read_only())
            return ERROR_CANTWRITE;
        // The lock as a write takes it, and let go at once: nothing is written.
        int rc = s.begin_write_lock();
        if (rc != SQLITE_OK)
            return sql_error(rc, true);
        // The transaction ends first, then the turn is given up with end_write_lock. When
        // begin_write_lock fails, neither step runs.
        exec(s.db(), "ROLLBACK");
        s.end_write_lock();
        return ERROR_SUCCESS;
    });
    if (e != ERROR_SUCCESS && why) {
        *why = file_error(e);
        if (why->empty())
            why->assign("can't use the registry file " + Store::chosen_path() + ": " +
                        qx::describe_error(e));
        // The 11 is the length of " is corrupt", giving "... is corrupt (finding): restore a
        // backup ...".
        if (e == ERROR_REGISTRY_CORRUPT && !detail.empty())
            why->insert(why->find(" is corrupt") + 11, " (" + detail + ")");
    }
    return e;
}

} // namespace qx::registry
