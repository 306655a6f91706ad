// The progress line on standard error: position, speed as a multiple of real time, time left.
#pragma once

#include <chrono>
#include <ostream>

namespace qxhost {

class ProgressBar {
  public:
    explicit ProgressBar(std::ostream& err) : err_(err) {}
    // Redraws at most ten times a second, and always at the end.
    void update(double done, double total, double wall);
    void finish();

  private:
    std::ostream& err_;
    std::chrono::steady_clock::time_point last_{};
    bool drawn_ = false;
};

} // namespace qxhost
