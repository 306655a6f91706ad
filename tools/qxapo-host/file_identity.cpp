/*
 * Compares each named path's key with those of the paths before it, and throws at the first pair
 * that is one file with at least one of the two written.
 */
#include "file_identity.h"

#include "qxtools/tool_error.h"

namespace qxhost {

void refuse_same_files(const std::vector<NamedFile>& files) {
    std::vector<std::pair<const NamedFile*, std::string>> seen;
    for (const auto& f : files) {
        if (f.path.empty() || f.path == "-")
            continue;
        auto id = file_key(f.path);
        // A path without a key can't be compared, so it is left out.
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
