// The files qxapo-ctl reads, named in UTF-8 on the command line ("-": standard input); it writes
// them through qxtools/atomic_file.h.
#pragma once

#include <string>

#include "qxtools/bounded_input.h"

namespace qxtool {

// The whole file, read within `limits` (a regular file or standard input, under the size and
// line caps); SIGINT or SIGTERM end a wait for standard input (status 130). Throws Error naming
// the file.
std::string slurp(const std::string& path, const InputLimits& limits = {});

} // namespace qxtool
