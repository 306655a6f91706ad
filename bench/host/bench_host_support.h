// Shared by the host benchmarks: where the tools are, and a scratch folder of the run's own.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchhost {

// The folder of this executable, where the build puts the tools.
inline std::string bin_dir() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string self(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/'));
}

// /tmp/<prefix>-<pid>, made on first use and removed when the program ends.
inline const std::string& scratch(const char* prefix) {
    static const std::string dir = [prefix] {
        std::string d = "/tmp/" + std::string(prefix) + "-" + std::to_string(::getpid());
        std::filesystem::create_directories(d);
        return d;
    }();
    // Registered once the name exists, so that it runs before the name is destroyed.
    static const bool removed_at_exit = [] {
        std::atexit([] { std::filesystem::remove_all(dir); });
        return true;
    }();
    (void)removed_at_exit;
    return dir;
}

} // namespace benchhost
