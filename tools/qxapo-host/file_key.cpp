/*
 * Makes a file's key from the device and inode numbers that stat gives after following links, or
 * from its folder's when the path has none yet.
 */
#include "file_identity.h"

#include <sys/stat.h>

namespace qxhost {

std::optional<std::string> file_key(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    auto slash = path.rfind('/');
    // The slash stays, so that for "/a.wav" the folder is "/" and not empty.
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || ::stat(folder.c_str(), &st) != 0)
        return std::nullopt; // its folder is not there: the write will say so
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + "/" + name;
}

} // namespace qxhost
