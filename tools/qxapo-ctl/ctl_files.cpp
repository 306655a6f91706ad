#include "ctl_files.h"

#include <atomic>

#include "qxtools/platform_seam.h"

namespace qxtool {

std::string slurp(const std::string& path, const InputLimits& limits) {
    // SIGINT and SIGTERM end the read (a wait on standard input included) with status 130.
    static std::atomic<bool> stop{false};
    stop = false;
    StopSignals on_signal(&stop);
    return read_bounded_file(path, limits, &stop);
}

} // namespace qxtool
