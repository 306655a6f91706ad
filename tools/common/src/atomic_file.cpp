#include "qxtools/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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

} // namespace

AtomicFile::AtomicFile(std::string path)
    : path_(std::move(path)), temporary_(temporary_beside(path_)) {}

AtomicFile::~AtomicFile() {
    discard();
}

void AtomicFile::discard() noexcept {
    if (done_)
        return;
    done_ = true;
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
    if (!flush_file(file_path(temporary_), &reason))
        fail("can't write the file: " + reason);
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
    {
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
