/*
 * Reads a whole file, or standard input when the path is "-", into one string under a total size
 * limit and a line length limit. Both sources pass chunks of up to 64 KiB to a Collector, which
 * checks the limits as bytes arrive, so input that is too large is refused before it is all in
 * memory. Failures leave as an Error naming the source, and a raised stop flag ends the read with
 * kExitInterrupted.
 */
#include "qxtools/bounded_input.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"

namespace qxtool {

namespace fs = std::filesystem;

namespace {

// Uses the largest unit that divides exactly, so no rounding enters the message: 1048576 gives "1
// MiB", 1536 gives "1536 bytes".
std::string size_text(std::size_t bytes) {
    if (bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// Keeps references to the name and limits, so both must outlive it.
class Collector {
  public:
    Collector(const std::string& name, const InputLimits& limits) : name_(name), limits_(limits) {}
    void add(const char* data, std::size_t n) {
        // Tested before the append, so text_ stays within max_bytes; exactly max_bytes is
        // accepted.
        if (text_.size() + n > limits_.max_bytes)
            throw Error(name_, "larger than " + size_text(limits_.max_bytes));
        std::size_t from = text_.size();
        text_.append(data, n);
        for (std::size_t i = from; i < text_.size(); ++i)
            if (text_[i] == '\n') {
                check_line(i);
                ++line_;
                line_start_ = i + 1;
            }
        // The unfinished line is measured too, so a line without end is refused without waiting
        // for its newline. line_start_ survives between chunks, so a split line counts whole.
        check_line(text_.size());
    }
    void check_line(std::size_t end) const {
        if (end - line_start_ > limits_.max_line)
            throw Error(name_, "line " + std::to_string(line_ + 1) + " is longer than " +
                                   size_text(limits_.max_line));
    }
    std::string take() { return std::move(text_); }

  private:
    const std::string& name_;
    const InputLimits& limits_;
    std::string text_;
    std::size_t line_ = 0, line_start_ = 0;
};

} // namespace

std::string read_bounded_file(const std::string& path, const InputLimits& limits,
                              const std::atomic<bool>* stop) {
    char buf[65536];
    if (path == "-") {
        const std::string name = "standard input";
        Collector c(name, limits);
        for (;;) {
            bool interrupted = false;
            std::size_t n = read_standard_input(buf, sizeof buf, stop, &interrupted);
            if (interrupted)
                throw Error(name, "interrupted while reading", kExitInterrupted);
            if (n == 0)
                return c.take();
            c.add(buf, n);
        }
    }
    // The type first, without opening: opening a FIFO would wait for a writer.
    std::error_code ec;
    fs::file_status st = fs::status(file_path(path), ec);
    if (ec)
        throw Error(path, ec.value() == ENOENT ? std::strerror(ENOENT) : ec.message());
    if (fs::is_directory(st))
        throw Error(path, "is a folder, not a file");
    if (!fs::is_regular_file(st))
        throw Error(path, "not a regular file (a device or a FIFO)");
    // Only an early refusal: if the size can't be had, or the file grows, the Collector still
    // holds the limit.
    auto size = fs::file_size(file_path(path), ec);
    if (!ec && size > limits.max_bytes)
        throw Error(path, "larger than " + size_text(limits.max_bytes));
    errno = 0;
    std::ifstream in(file_path(path), std::ios::binary);
    if (!in)
        throw Error(path, errno ? std::strerror(errno) : "can't open it");
    Collector c(path, limits);
    while (in) {
        // The last read usually falls short and sets the fail bit, yet gcount still tells how many
        // bytes to keep.
        in.read(buf, sizeof buf);
        c.add(buf, static_cast<std::size_t>(in.gcount()));
        if (stop && stop->load())
            throw Error(path, "interrupted while reading", kExitInterrupted);
    }
    if (in.bad())
        throw Error(path, "can't read it");
    return c.take();
}

} // namespace qxtool
