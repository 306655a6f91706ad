#include "biquad_cascade.h"

#include <cmath>

namespace riruv::dsp {
namespace {

bool AllZero(const Lanes& v) {
    for (int l = 0; l < kLanes; ++l)
        if (v[l] != 0.0f)
            return false;
    return true;
}

bool AllFinite(const Lanes& v) {
    for (int l = 0; l < kLanes; ++l)
        if (!std::isfinite(v[l]))
            return false;
    return true;
}

} // namespace

LaneCoeffs IdentityCoeffs() {
    return {Splat(1.0f), Splat(0.0f), Splat(0.0f), Splat(0.0f), Splat(0.0f)};
}

void SetLane(LaneCoeffs& dst, int lane, const BiquadCoeffs& c) {
    // Zeros on the unit circle at DC or Nyquist (pass filters, notches) are kept exactly there in
    // single precision: b1 and b2 are taken as exact multiples of the rounded b0 when the design
    // says so, or a high pass would leak a little DC and miss its response at low frequencies.
    const float b0 = static_cast<float>(c.b0);
    const auto same = [&](double a, double b) {
        return std::fabs(a - b) <= 1e-12 * std::fabs(c.b0);
    };
    dst.b0[lane] = b0;
    dst.b1[lane] = same(c.b1, 2 * c.b0)    ? 2 * b0
                   : same(c.b1, -2 * c.b0) ? -2 * b0
                                           : static_cast<float>(c.b1);
    dst.b2[lane] = same(c.b2, c.b0) ? b0 : same(c.b2, -c.b0) ? -b0 : static_cast<float>(c.b2);
    dst.a1[lane] = static_cast<float>(c.a1);
    dst.a2[lane] = static_cast<float>(c.a2);
}

bool IsIdentity(const LaneCoeffs& c) {
    return AllZero(c.b0 - Splat(1.0f)) && AllZero(c.b1) && AllZero(c.b2) && AllZero(c.a1) &&
           AllZero(c.a2);
}

BiquadCascade::BiquadCascade(int capacity)
    : capacity_(capacity), current_(new LaneCoeffs[capacity]), target_(new LaneCoeffs[capacity]),
      step_(new LaneCoeffs[capacity]), state_(new State[capacity]), active_(new int[capacity]),
      wasActive_(new bool[capacity]) {
    for (int i = 0; i < capacity_; ++i) {
        current_[i] = target_[i] = IdentityCoeffs();
        step_[i] = LaneCoeffs{};
        state_[i] = State{};
        wasActive_[i] = false;
    }
}

void BiquadCascade::SetTargets(const LaneCoeffs* targets, std::uint32_t glide) {
    for (int i = 0; i < capacity_; ++i) {
        target_[i] = targets[i];
        if (glide == 0) {
            current_[i] = targets[i];
            step_[i] = LaneCoeffs{};
        } else {
            const Lanes n = Splat(static_cast<float>(glide));
            LaneCoeffs& s = step_[i];
            const LaneCoeffs& c = current_[i];
            s.b0 = (targets[i].b0 - c.b0) / n;
            s.b1 = (targets[i].b1 - c.b1) / n;
            s.b2 = (targets[i].b2 - c.b2) / n;
            s.a1 = (targets[i].a1 - c.a1) / n;
            s.a2 = (targets[i].a2 - c.a2) / n;
        }
    }
    glideLeft_ = glide;
    Rebuild();
    if (activeCount_ == 0) {
        // Nothing to glide through: identity before and after.
        glideLeft_ = 0;
        for (int i = 0; i < capacity_; ++i)
            step_[i] = LaneCoeffs{};
    }
}

void BiquadCascade::Rebuild() {
    // Sections that were skipped start from the history at their place in the cascade.
    Lanes h1 = in1_, h2 = in2_;
    activeCount_ = 0;
    for (int i = 0; i < capacity_; ++i) {
        const bool active = !IsIdentity(current_[i]) || !IsIdentity(target_[i]);
        if (active) {
            if (!wasActive_[i])
                state_[i] = {h1, h2, h1, h2};
            h1 = state_[i].y1;
            h2 = state_[i].y2;
            active_[activeCount_++] = i;
        }
        wasActive_[i] = active;
    }
}

void BiquadCascade::Process(Lanes* samples, std::uint32_t count) {
    if (count == 0)
        return;
    // Remember the cascade's input history for sections that join later.
    Lanes last1 = samples[count - 1];
    Lanes last2 = count >= 2 ? samples[count - 2] : in1_;
    std::uint32_t done = 0;
    if (glideLeft_ != 0) {
        const std::uint32_t n = count < glideLeft_ ? count : glideLeft_;
        Glide(samples, n);
        glideLeft_ -= n;
        done = n;
        if (glideLeft_ == 0) {
            for (int i = 0; i < capacity_; ++i) {
                current_[i] = target_[i];
                step_[i] = LaneCoeffs{};
            }
            Rebuild();
        }
    }
    if (done < count)
        Steady(samples + done, count - done);
    in1_ = last1;
    in2_ = last2;
}

namespace {

struct Section {
    LaneCoeffs c;
    Lanes x1, x2, y1, y2;

    Lanes Step(const Lanes& x) {
        // The feedback term of y[n-1] comes last: it is the only one on the recursion's
        // critical path.
        const Lanes y = (c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a2 * y2) - c.a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace

RIRUV_VECTOR_CLONES void BiquadCascade::Steady(Lanes* samples, std::uint32_t count) {
    // Sections run two at a time, the second one sample behind the first, so that the two
    // recursions overlap instead of waiting for each other.
    int k = 0;
    for (; k + 1 < activeCount_; k += 2) {
        const int i = active_[k], j = active_[k + 1];
        Section a{current_[i], state_[i].x1, state_[i].x2, state_[i].y1, state_[i].y2};
        Section b{current_[j], state_[j].x1, state_[j].x2, state_[j].y1, state_[j].y2};
        Lanes carry = a.Step(samples[0]);
        for (std::uint32_t n = 1; n < count; ++n) {
            const Lanes next = a.Step(samples[n]);
            samples[n - 1] = b.Step(carry);
            carry = next;
        }
        samples[count - 1] = b.Step(carry);
        state_[i] = {a.x1, a.x2, a.y1, a.y2};
        state_[j] = {b.x1, b.x2, b.y1, b.y2};
    }
    if (k < activeCount_) {
        const int i = active_[k];
        Section a{current_[i], state_[i].x1, state_[i].x2, state_[i].y1, state_[i].y2};
        for (std::uint32_t n = 0; n < count; ++n)
            samples[n] = a.Step(samples[n]);
        state_[i] = {a.x1, a.x2, a.y1, a.y2};
    }
}

void BiquadCascade::Glide(Lanes* samples, std::uint32_t count) {
    for (int k = 0; k < activeCount_; ++k) {
        const int i = active_[k];
        LaneCoeffs c = current_[i];
        const LaneCoeffs d = step_[i];
        State s = state_[i];
        Lanes x1 = s.x1, x2 = s.x2, y1 = s.y1, y2 = s.y2;
        for (std::uint32_t n = 0; n < count; ++n) {
            c.b0 += d.b0;
            c.b1 += d.b1;
            c.b2 += d.b2;
            c.a1 += d.a1;
            c.a2 += d.a2;
            const Lanes x = samples[n];
            const Lanes y = (c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a2 * y2) - c.a1 * y1;
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = y;
            samples[n] = y;
        }
        current_[i] = c;
        state_[i] = {x1, x2, y1, y2};
    }
}

void BiquadCascade::Reset() {
    for (int i = 0; i < capacity_; ++i)
        state_[i] = State{};
    in1_ = in2_ = Lanes{};
}

bool BiquadCascade::RepairState() {
    bool repaired = false;
    for (int k = 0; k < activeCount_; ++k) {
        State& s = state_[active_[k]];
        if (!AllFinite(s.x1) || !AllFinite(s.x2) || !AllFinite(s.y1) || !AllFinite(s.y2)) {
            s = State{};
            repaired = true;
        }
    }
    if (!AllFinite(in1_) || !AllFinite(in2_)) {
        in1_ = in2_ = Lanes{};
        repaired = true;
    }
    return repaired;
}

} // namespace riruv::dsp
