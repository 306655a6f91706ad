#include "progress.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace qxhost {

namespace {
std::string clock_text(double s) {
    char buf[32];
    long t = std::lround(std::max(0.0, s));
    std::snprintf(buf, sizeof buf, "%ld:%02ld", t / 60, t % 60);
    return buf;
}
} // namespace

void ProgressBar::update(double done, double total, double wall) {
    auto now = std::chrono::steady_clock::now();
    if (drawn_ && done < total && now - last_ < std::chrono::milliseconds(100))
        return;
    last_ = now;
    drawn_ = true;
    double fraction = total > 0 ? std::min(1.0, done / total) : 1.0;
    int filled = static_cast<int>(fraction * 30);
    double speed = wall > 0 ? done / wall : 0;
    double left = speed > 0 ? (total - done) / speed : 0;
    char line[160];
    std::snprintf(line, sizeof line, "\r[%-30s] %s / %s  %.1fx  %s left ",
                  std::string(static_cast<std::size_t>(filled), '#').c_str(),
                  clock_text(done).c_str(), clock_text(total).c_str(), speed,
                  clock_text(left).c_str());
    err_ << line << std::flush;
}

void ProgressBar::finish() {
    if (drawn_)
        err_ << "\n" << std::flush;
}

} // namespace qxhost
