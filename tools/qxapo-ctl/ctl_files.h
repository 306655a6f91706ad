// The files qxapo-ctl reads, named in UTF-8 on the command line (it writes them through
// qxtools/atomic_file.h).
#pragma once

#include <string>

namespace qxtool {

// The whole file; throws Error naming it.
std::string slurp(const std::string& path);

} // namespace qxtool
