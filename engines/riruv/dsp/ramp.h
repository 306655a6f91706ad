// A value per lane that moves to its target in equal steps over a number of samples and lands
// on it exactly.
#pragma once

#include <cstdint>

#include "lanes.h"

namespace riruv::dsp {

class LaneRamp {
  public:
    explicit LaneRamp(float initial = 0.0f) : current_(Splat(initial)), target_(current_) {}

    void SetTarget(const Lanes& target, std::uint32_t glide) {
        target_ = target;
        bool same = true;
        for (int l = 0; l < kLanes; ++l)
            same = same && target[l] == current_[l];
        if (glide == 0 || same) {
            current_ = target;
            step_ = Lanes{};
            left_ = 0;
        } else {
            step_ = (target - current_) / Splat(static_cast<float>(glide));
            left_ = glide;
        }
    }
    // The value for the next sample.
    Lanes Next() {
        if (left_ == 0)
            return current_;
        if (--left_ == 0)
            current_ = target_;
        else
            current_ += step_;
        return current_;
    }
    bool Gliding() const { return left_ != 0; }
    const Lanes& current() const { return current_; }
    const Lanes& target() const { return target_; }

  private:
    Lanes current_;
    Lanes target_;
    Lanes step_{};
    std::uint32_t left_ = 0;
};

} // namespace riruv::dsp
