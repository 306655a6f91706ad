// Whether two names mean one file, by what the file system says rather than by their spelling:
// "out.wav", "./out.wav", a symbolic or a hard link to it are one file; so are two names of a
// file not yet there whose folders are one folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qxhost {

struct NamedFile {
    std::string what; // "-o", "--report", "input", ...
    std::string path;
    bool written = false; // an output; two inputs may be one file
};

// Throws qxtool::Error (kExitUsage) naming both when an output and another of `files` are one
// file. Paths of "-" (standard input or output) and empty ones are left out.
void refuse_same_files(const std::vector<NamedFile>& files);

// What tells a file apart, as text: equal for two names of one file. For a file not yet there,
// its folder's and its name; nothing when its folder is not there either. Linux: the device and
// inode numbers; Windows: the volume's serial number and the file index, the name without case.
std::optional<std::string> file_key(const std::string& path);

} // namespace qxhost
