#include "qxtools/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"

namespace qxtool {

namespace fs = std::filesystem;

namespace {

std::string cant_write(int e) {
    return std::string("can't write the file: ") + (e ? std::strerror(e) : "unknown error");
}

// .NAME.partial-PID in the file's folder: hidden, on the same file system, and never the name of
// a file another process writes.
std::string temporary_beside(const std::string& path) {
    fs::path p = file_path(path);
    std::string pid = std::to_string(process_id());
    fs::path tmp = p.parent_path() / (u8"." + p.filename().u8string() + u8".partial-" +
                                      std::u8string(pid.begin(), pid.end()));
    std::u8string text = tmp.u8string();
    return std::string(text.begin(), text.end());
}

// .NAME.partial-PID files in the folder whose process has ended: what a killed writer left.
void remove_stale_temporaries(const fs::path& folder) noexcept {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        std::string name = entry.path().filename().string();
        auto at = name.rfind(".partial-");
        if (name.empty() || name[0] != '.' || at == std::string::npos || at == 0)
            continue;
        std::string digits = name.substr(at + 9);
        if (digits.empty() || digits.size() > 10 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        unsigned long pid = std::stoul(digits);
        if (pid == process_id() || process_alive(pid))
            continue;
        std::error_code ignored;
        fs::remove(entry.path(), ignored);
    }
}

} // namespace

AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path)), temporary_(temporary_beside(path_)) {
    remove_stale_temporaries(file_path(path_).parent_path());
}

int AtomicFile::unnamed() {
    if (fd_ < 0 && !done_)
        fd_ = open_unnamed_file(file_path(path_).parent_path());
    return fd_;
}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (done_)
        return;
    done_ = true;
    close_file(fd_); // an unnamed temporary goes with its last descriptor
    fd_ = -1;
    std::error_code ignored;
    fs::remove(file_path(temporary_), ignored);
}

void AtomicFile::commit() {
    if (done_)
        throw Error(path_, "can't write the file: already committed or discarded");
    auto fail = [&](const std::string& reason) {
        discard();
        throw Error(path_, reason);
    };
    // The data reaches the disk before the new name does: after a crash the file is the old one
    // or the new one, never an empty one.
    std::string reason;
    if (fd_ >= 0) {
        // Named only now, for the rename below: a moment in which a kill leaves it behind.
        int fd = std::exchange(fd_, -1);
        if (!link_unnamed_file(fd, file_path(temporary_), &reason))
            fail("can't write the file: " + reason);
    } else if (!flush_file(file_path(temporary_), &reason)) {
        fail("can't write the file: " + reason);
    }
    // A file that is replaced keeps its mode; a new one has the default (the umask's).
    std::error_code ec;
    fs::file_status old = fs::status(file_path(path_), ec);
    if (!ec && fs::exists(old)) {
        fs::permissions(file_path(temporary_), old.permissions(), ec);
        if (ec)
            fail("can't write the file: " + ec.message());
    }
    if (!replace_file(file_path(temporary_), file_path(path_), &reason))
        fail("can't write the file: " + reason);
    done_ = true;
}

void write_file_atomically(const std::string& path, std::string_view bytes) {
    AtomicFile file(path);
    if (int fd = file.unnamed(); fd >= 0) {
        std::string reason;
        if (!write_all(fd, bytes, &reason))
            throw Error(path, "can't write the file: " + reason);
    } else {
        errno = 0;
        std::ofstream out(file_path(file.temporary()), std::ios::binary | std::ios::trunc);
        if (!out)
            throw Error(path, cant_write(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            int e = errno;
            throw Error(path, cant_write(e));
        }
        out.close();
        if (!out)
            throw Error(path, cant_write(errno));
    }
    file.commit();
}

} // namespace qxtool
