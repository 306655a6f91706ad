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

} // namespace qxtool
