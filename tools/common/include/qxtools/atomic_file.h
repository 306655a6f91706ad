// Files the tools write whole or not at all. The contents go to a temporary file beside the
// target, which takes the target's name only once complete and on disk: a failure or an
// interruption leaves what was there before, and no file that looks complete. Where the file
// system has them the temporary is an unnamed file (O_TMPFILE), which a killed process leaves
// nothing of; else it is named .NAME.partial-PID, and such files of processes that ended without
// removing them are removed by the next writer in their folder.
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
    // The named temporary, for a library that writes by name.
    const std::string& temporary() const { return temporary_; }
    // The unnamed temporary, for a library that writes to a descriptor (the AtomicFile keeps
    // it); -1 where there is none: then write temporary().
    int unnamed();

    // Puts the temporary on disk with the mode of the file it replaces, and renames it over the
    // target. Throws Error naming the target; the temporary is gone then.
    void commit();
    // Removes the temporary, if any.
    void discard() noexcept;

  private:
    std::string path_, temporary_;
    int fd_ = -1;
    bool done_ = false;
};

// `bytes` as the whole of the file at `path`; throws Error naming it.
void write_file_atomically(const std::string& path, std::string_view bytes);

} // namespace qxtool
