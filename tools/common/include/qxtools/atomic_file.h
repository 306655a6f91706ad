// Files the tools write whole or not at all. The contents go to a temporary file beside the
// target, named .NAME.partial-PID, which takes the target's name only once complete and on disk:
// a failure or an interruption leaves what was there before, and no file that looks complete.
#pragma once

#include <string>
#include <string_view>

namespace qxtool {

class AtomicFile {
  public:
    // `path` in UTF-8. Nothing is created yet: the caller (or a library) writes temporary().
    explicit AtomicFile(std::string path);
    ~AtomicFile(); // without commit(): the temporary goes
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& path() const { return path_; }
    const std::string& temporary() const { return temporary_; }

    // Puts the temporary on disk with the mode of the file it replaces, and renames it over the
    // target. Throws Error naming the target; the temporary is gone then.
    void commit();
    // Removes the temporary, if any.
    void discard() noexcept;

  private:
    std::string path_, temporary_;
    bool done_ = false;
};

// `bytes` as the whole of the file at `path`; throws Error naming it.
void write_file_atomically(const std::string& path, std::string_view bytes);

} // namespace qxtool
