// The files qxapo-ctl reads and writes, named in UTF-8 on the command line.
#pragma once

#include <string>

namespace qxtool {

// The whole file; throws Error naming it.
std::string slurp(const std::string& path);
// Writes under a temporary name next to the file and renames, so a failure leaves what was there.
void write_file_atomically(const std::string& path, const std::string& bytes);

} // namespace qxtool
