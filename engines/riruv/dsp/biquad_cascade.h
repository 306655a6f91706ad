// A cascade of second-order sections for up to four channels side by side, in direct form I (its
// state is the signal's own history, so coefficients may change under it without a jump).
//
// New coefficients are reached by a glide: every coefficient moves in equal steps per sample
// for a given number of samples and lands exactly on its target. The glide is linear in the
// coefficients a1 and a2, whose stable region is convex, so every filter on the way is stable.
// Sections that are the identity before and after are skipped; one that becomes active takes
// the history of the signal at its place, which is what an identity section would have held.
#pragma once

#include <cstdint>
#include <memory>

#include "biquad_design.h"
#include "lanes.h"

namespace riruv::dsp {

struct LaneCoeffs {
    Lanes b0, b1, b2, a1, a2;
};

// The identity section (passes its input).
LaneCoeffs IdentityCoeffs();
// Lane l of dst takes the design c.
void SetLane(LaneCoeffs& dst, int lane, const BiquadCoeffs& c);
bool IsIdentity(const LaneCoeffs& c);

class BiquadCascade {
  public:
    // Allocates room for `capacity` sections, all identity.
    explicit BiquadCascade(int capacity);

    int capacity() const { return capacity_; }

    // Moves section i to targets[i] over `glide` samples (0: at once). Not real-time safe only in
    // the sense that it loops over all sections; it neither allocates nor waits.
    void SetTargets(const LaneCoeffs* targets, std::uint32_t glide);
    // Filters `count` samples in place.
    void Process(Lanes* samples, std::uint32_t count);
    // Clears the history of every section.
    void Reset();
    // Clears the history of sections that hold a non-finite value; true when one did.
    bool RepairState();
    bool Gliding() const { return glideLeft_ != 0; }
    int ActiveCount() const { return activeCount_; }

  private:
    struct State {
        Lanes x1, x2, y1, y2;
    };
    void Rebuild();
    void Steady(Lanes* samples, std::uint32_t count);
    void Glide(Lanes* samples, std::uint32_t count);

    int capacity_;
    std::unique_ptr<LaneCoeffs[]> current_;
    std::unique_ptr<LaneCoeffs[]> target_;
    std::unique_ptr<LaneCoeffs[]> step_;
    std::unique_ptr<State[]> state_;
    std::unique_ptr<int[]> active_;
    std::unique_ptr<bool[]> wasActive_;
    int activeCount_ = 0;
    std::uint32_t glideLeft_ = 0;
    Lanes in1_{}, in2_{}; // the cascade's last two input samples
};

} // namespace riruv::dsp
