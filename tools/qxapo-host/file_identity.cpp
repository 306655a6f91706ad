#include "file_identity.h"

#include <sys/stat.h>

#include "qxtools/tool_error.h"

namespace qxhost {

namespace {

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name; // empty for a file that exists; its name in the folder (dev, ino) if not
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return Identity{st.st_dev, st.st_ino, ""};
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || ::stat(folder.c_str(), &st) != 0)
        return std::nullopt; // its folder is not there: the write will say so
    return Identity{st.st_dev, st.st_ino, name};
}

} // namespace

void refuse_same_files(const std::vector<NamedFile>& files) {
    std::vector<std::pair<const NamedFile*, Identity>> seen;
    for (const auto& f : files) {
        if (f.path.empty() || f.path == "-")
            continue;
        auto id = identity(f.path);
        if (!id)
            continue;
        for (const auto& [other, other_id] : seen)
            if (other_id == *id && (f.written || other->written))
                throw qxtool::Error(f.what + " " + f.path,
                                    "is the same file as " + other->what + " " + other->path,
                                    qxtool::kExitUsage);
        seen.emplace_back(&f, *id);
    }
}

} // namespace qxhost
