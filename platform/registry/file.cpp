// Finding and creating the registry file: a new file is built under a name of its own and
// linked into place; an existing one is opened as far as this user may use it.
#include <sqlite3.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "schema.h"
#include "store.h"

namespace qx::registry::detail {
namespace {

// Creates the missing folders of `path`; on failure `why` names the folder and the reason.
bool make_parents(const std::string& path, std::string* why) {
    for (std::size_t pos = path.find('/', 1); pos != std::string::npos;
         pos = path.find('/', pos + 1)) {
        std::string dir = path.substr(0, pos);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            *why = "can't create the folder " + dir + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string folder_of(const std::string& path) {
    auto cut = path.rfind('/');
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

// A path as an SQLite URI (for opening a file that must not be written to at all).
std::string file_uri(const std::string& path, const char* query) {
    std::string out = "file:";
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "?" + query;
}

} // namespace

LSTATUS Store::open(const std::string& path, std::string* why) {
    path_ = path;
    arm_deadline();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            *why = "can't open the registry file " + path + ": " + std::strerror(errno);
            return ERROR_CANTOPEN;
        }
        if (!make_parents(path, why))
            return ERROR_CANTOPEN;
        // The file appears whole or not at all: it is built under a name of its own and linked
        // into place, so processes starting together never see it half made. The first link
        // wins; the others use its file.
        static std::atomic<unsigned> serial{0};
        std::string tmp =
            path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial.fetch_add(1));
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((tmp + suffix).c_str());
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(tmp.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
        if (rc == SQLITE_OK)
            rc = exec(db, kJournalWal);
        if (rc == SQLITE_OK) {
            std::swap(db, db_);
            rc = build_schema() == ERROR_SUCCESS ? SQLITE_OK : SQLITE_ERROR;
            for (auto& [sql, stmt] : statements_)
                sqlite3_finalize(stmt);
            statements_.clear();
            std::swap(db, db_);
        }
        int err = errno;
        if (db)
            sqlite3_close(db);
        if (rc == SQLITE_OK && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
            // A file system without hard links: rename, never over a file another process made.
            if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0 &&
                errno != EEXIST)
                rc = SQLITE_CANTOPEN, err = errno;
        }
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            ::unlink((tmp + suffix).c_str());
        if (rc != SQLITE_OK) {
            *why = "can't create the registry file " + path + ": " +
                   (err ? std::strerror(err) : "SQLite error");
            return ERROR_CANTOPEN;
        }
        if (::stat(path.c_str(), &st) != 0) {
            *why = "can't open the registry file " + path + ": " + std::strerror(errno);
            return ERROR_CANTOPEN;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        *why = path + " is a folder, not a registry file";
        return ERROR_CANTOPEN;
    }
    return open_existing(why);
}

LSTATUS Store::open_existing(std::string* why) {
    const std::string& path = path_;
    std::string folder = folder_of(path);
    if (::access(path.c_str(), R_OK) != 0) {
        *why = "can't read the registry file " + path + ": " + std::strerror(errno);
        return ERROR_CANTOPEN;
    }
    auto exists = [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; };
    auto writable = [](const std::string& p) { return ::access(p.c_str(), W_OK) == 0; };
    // The log and its index beside the file must be writable too, or be makeable in the folder.
    bool folder_writable = writable(folder);
    read_only_ = !writable(path);
    for (const char* suffix : {"-wal", "-shm"}) {
        std::string side = path + suffix;
        if (exists(side) ? !writable(side) : !folder_writable)
            read_only_ = true;
    }
    int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI |
                (read_only_ ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    // Without a way to make the log's index, read the file as it is: nobody can change it then.
    bool immutable = read_only_ && !exists(path + "-shm") && !folder_writable;
    std::string name = file_uri(path, immutable ? "immutable=1" : "mode=rw");
    if (read_only_ && !immutable)
        name = file_uri(path, "mode=ro");
    int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        *why = "can't open the registry file " + path + ": " +
               (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
        return ERROR_CANTOPEN;
    }
    sqlite3_extended_result_codes(db_, 0);
    sqlite3_busy_handler(db_, &Store::on_busy, this);
    sqlite3_wal_hook(db_, &Store::on_wal, this);
    sqlite3_create_function(db_, "qx_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            sql_fold, nullptr, nullptr);
    return prepare(why);
}

} // namespace qx::registry::detail
