// A cascade of state-variable sections (svf_design.h) for up to four channels side by side, one
// lane each, in single precision. Steady sections run through the processor's widest kernel
// (svf_kernel.h).
//
// Every change glides, and none makes a transient:
// - a change of the same filter type by at most an octave of frequency and a factor of four of
//   damping glides the core's parameters (g, k) and its output mix over the glide; the
//   trapezoidal core stays stable and smooth wherever its parameters pass;
// - anything larger (a type change, a band switched on or off, a jump of the frequency or the
//   damping) is a crossfade through the identity: the mix glides to the dry input while the
//   core keeps running on its old parameters, the core then restarts on the new ones and runs
//   unheard until its own ringing has decayed (WarmupSamples), and the mix glides to the new
//   output. Switching off is the first step alone; switching on the last two.
// A change that arrives while a section is still gliding waits until it lands. Output for a
// given input is the same bit for bit whatever the buffer sizes.
#pragma once

#include <cstdint>
#include <memory>

#include "biquad_design.h"
#include "lanes.h"
#include "svf_design.h"

namespace riruv::dsp {

struct SvfKernel;

// The targets of one section, lane by lane.
struct SvfTarget {
    Lanes g, k, m0, m1, m2;
    FilterType type[kLanes];
    std::uint32_t warmup[kLanes]; // WarmupSamples of the lane's design
};

// The identity section (passes its input).
SvfTarget IdentityTarget();
// Lane l of dst takes the design p of the given type.
void SetLane(SvfTarget& dst, int lane, FilterType type, const SvfParams& p, double rate);
bool IsIdentity(const SvfTarget& t);

// The per-sample coefficients of a core (see Step in svf_cascade.cpp).
struct SvfCoeffs {
    Lanes a11, b1, b2, d, c1, c2;
};
SvfCoeffs CoeffsOf(const Lanes& g, const Lanes& k, const Lanes& m0, const Lanes& m1,
                   const Lanes& m2);

class SvfCascade {
  public:
    // `width`: the lanes that carry channels (1 to 4); the others come out as zero. `kernel`:
    // null for the processor's widest.
    explicit SvfCascade(int capacity, int width = kLanes, const SvfKernel* kernel = nullptr);

    int capacity() const { return capacity_; }

    // Moves section i to targets[i]; `glide` samples per glide (0: at once, without crossfade).
    void SetTargets(const SvfTarget* targets, std::uint32_t glide);
    // Filters `count` samples in place.
    void Process(Lanes* samples, std::uint32_t count);
    void Reset();
    // Clears the state of sections that hold a non-finite value; true when one did.
    bool RepairState();
    bool Gliding() const;
    int ActiveCount() const { return activeCount_; }

    // The state of a section, for the kernels that run them (svf_kernel.h).
    struct State {
        Lanes s1, s2;
    };

  private:
    struct Params {
        Lanes g, k, m0, m1, m2;
    };
    enum class Phase : std::uint8_t { Steady, Glide, Out, Warm, In };
    struct Section {
        Params cur;
        FilterType type[kLanes];
        SvfCoeffs coeffs;
        State state;
        // The phase in progress: parameters move from `from` to `to` over `length` samples.
        Phase phase = Phase::Steady;
        Params from, to;
        std::uint32_t done = 0, length = 0;
        // A crossfade's destination, and the lanes that crossfade.
        Params final;
        FilterType finalType[kLanes];
        std::uint32_t warmup = 0;
        bool cross[kLanes];
        std::uint32_t glide = 0;
        bool pending = false;
        SvfTarget next;
        std::uint32_t nextGlide = 0;
    };
    void Begin(Section& s, const SvfTarget& t, std::uint32_t glide);
    void StartPhase(Section& s);
    void EndPhase(Section& s);
    static bool Active(const Section& s);
    void Rebuild();
    void RunTransition(Section& s, Lanes* samples, std::uint32_t count);
    void ProcessRun(Lanes* samples, std::uint32_t count);
    void ClearTiny();

    static constexpr std::uint32_t kCleanPeriod = 4096;
    static constexpr int kMaxRun = 16;
    std::uint32_t sinceClean_ = 0;

    int capacity_;
    int width_;
    const SvfKernel* kernel_;
    std::unique_ptr<Section[]> sections_;
    std::unique_ptr<int[]> active_;
    int activeCount_ = 0;
};

} // namespace riruv::dsp
