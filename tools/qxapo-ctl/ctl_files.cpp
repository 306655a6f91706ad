#include "ctl_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "qxtools/platform_seam.h"
#include "qxtools/tool_error.h"

namespace qxtool {

std::string slurp(const std::string& path) {
    std::ifstream in(file_path(path), std::ios::binary);
    if (!in)
        throw Error(path, std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (!in && !in.eof())
        throw Error(path, "can't read the file");
    return s.str();
}

void write_file_atomically(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp" + std::to_string(process_id());
    std::error_code ignored;
    {
        std::ofstream out(file_path(tmp), std::ios::binary | std::ios::trunc);
        if (!out)
            throw Error(path, std::strerror(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            int e = errno;
            out.close();
            std::filesystem::remove(file_path(tmp), ignored);
            throw Error(path, e ? std::strerror(e) : "can't write the file");
        }
    }
    std::string reason;
    if (!replace_file(file_path(tmp), file_path(path), &reason)) {
        std::filesystem::remove(file_path(tmp), ignored);
        throw Error(path, reason);
    }
}

} // namespace qxtool
