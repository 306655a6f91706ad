#include "svf_cascade.h"

#include <algorithm>
#include <cmath>

#include "svf_kernel.h"

namespace riruv::dsp {
namespace {

bool Same(const Lanes& a, const Lanes& b, int l) {
    return a[l] == b[l];
}

bool AllFinite(const Lanes& v) {
    for (int l = 0; l < kLanes; ++l)
        if (!std::isfinite(v[l]))
            return false;
    return true;
}

// Whether the parameters of one lane are so far apart that gliding between them would sweep the
// filter through a range where it could ring: then the lane crossfades instead.
bool FarApart(float g0, float g1, float k0, float k1) {
    const auto ratio = [](float a, float b) {
        return a > b ? a / std::max(b, 1e-30f) : b / std::max(a, 1e-30f);
    };
    return ratio(g0, g1) > 2.0f || ratio(k0, k1) > 4.0f;
}

// The shape of every glide from 0 to 1: its first and second derivatives are 0 at both ends, so
// that the glide's start and end put nothing above the signal's own band (a straight line's
// corners leave -60 dBFS above 2 kHz on a loud bass tone; this shape, -100 dBFS and less).
float Smooth(float t) {
    return t * t * t * (10.0f + t * (-15.0f + 6.0f * t));
}

} // namespace

SvfTarget IdentityTarget() {
    SvfTarget t;
    t.g = Splat(0.0f);
    t.k = Splat(2.0f);
    t.m0 = Splat(1.0f);
    t.m1 = t.m2 = Splat(0.0f);
    for (int l = 0; l < kLanes; ++l) {
        t.type[l] = FilterType::Off;
        t.warmup[l] = 0;
    }
    return t;
}

void SetLane(SvfTarget& dst, int lane, FilterType type, const SvfParams& p, double rate) {
    dst.g[lane] = static_cast<float>(p.g);
    dst.k[lane] = static_cast<float>(p.k);
    dst.m0[lane] = static_cast<float>(p.m0);
    dst.m1[lane] = static_cast<float>(p.m1);
    dst.m2[lane] = static_cast<float>(p.m2);
    dst.type[lane] = type;
    dst.warmup[lane] = type == FilterType::Off ? 0 : WarmupSamples(p, rate);
}

bool IsIdentity(const SvfTarget& t) {
    for (int l = 0; l < kLanes; ++l)
        if (t.m0[l] != 1.0f || t.m1[l] != 0.0f || t.m2[l] != 0.0f)
            return false;
    return true;
}

SvfCoeffs CoeffsOf(const Lanes& g, const Lanes& k, const Lanes& m0, const Lanes& m1,
                   const Lanes& m2) {
    // The core: v1 = a1 s1 + a2 (x - s2), v2 = s2 + a2 s1 + a3 (x - s2), then s1' = 2 v1 - s1
    // and s2' = 2 v2 - s2, with a1 = 1 / (1 + g (g + k)), a2 = g a1, a3 = g a2. Written as
    // increments of the state (a1 - 1 = -g (g + k) a1 exactly), so that rounding is relative to
    // the small steps a low filter takes rather than to its state; the output m0 x + m1 v1 + m2
    // v2 is expanded into d x + c1 s1 + c2 s2, which is exactly x for the identity mix.
    const Lanes one = Splat(1.0f);
    const Lanes gk = g * (g + k);
    const Lanes a1 = one / (one + gk);
    const Lanes a2 = g * a1;
    const Lanes a3 = g * a2;
    SvfCoeffs c;
    c.a11 = Splat(-2.0f) * gk * a1;
    c.b1 = Splat(2.0f) * a2;
    c.b2 = Splat(2.0f) * a3;
    c.d = m0 + m1 * a2 + m2 * a3;
    c.c1 = m1 * a1 + m2 * a2;
    c.c2 = m2 - m1 * a2 - m2 * a3;
    return c;
}

SvfCascade::SvfCascade(int capacity, int width, const SvfKernel* kernel)
    : capacity_(capacity), width_(std::clamp(width, 1, kLanes)),
      kernel_(kernel ? kernel : &BestSvfKernel()), sections_(new Section[capacity]),
      active_(new int[capacity]) {
    const SvfTarget id = IdentityTarget();
    for (int i = 0; i < capacity_; ++i) {
        Section& s = sections_[i];
        s.cur = {id.g, id.k, id.m0, id.m1, id.m2};
        for (int l = 0; l < kLanes; ++l)
            s.type[l] = s.finalType[l] = FilterType::Off;
        s.coeffs = CoeffsOf(s.cur.g, s.cur.k, s.cur.m0, s.cur.m1, s.cur.m2);
        s.state = State{};
    }
}

bool SvfCascade::Active(const Section& s) {
    if (s.phase != Phase::Steady)
        return true;
    for (int l = 0; l < kLanes; ++l)
        if (s.cur.m0[l] != 1.0f || s.cur.m1[l] != 0.0f || s.cur.m2[l] != 0.0f)
            return true;
    return false;
}

void SvfCascade::Rebuild() {
    activeCount_ = 0;
    for (int i = 0; i < capacity_; ++i)
        if (Active(sections_[i]))
            active_[activeCount_++] = i;
}

bool SvfCascade::Gliding() const {
    for (int i = 0; i < capacity_; ++i)
        if (sections_[i].phase != Phase::Steady)
            return true;
    return false;
}

void SvfCascade::SetTargets(const SvfTarget* targets, std::uint32_t glide) {
    for (int i = 0; i < capacity_; ++i) {
        Section& s = sections_[i];
        if (s.phase != Phase::Steady && glide != 0) {
            s.pending = true;
            s.next = targets[i];
            s.nextGlide = glide;
            continue;
        }
        s.pending = false;
        Begin(s, targets[i], glide);
    }
    Rebuild();
}

void SvfCascade::Begin(Section& s, const SvfTarget& t, std::uint32_t glide) {
    const Params target{t.g, t.k, t.m0, t.m1, t.m2};
    if (glide == 0) {
        s.cur = target;
        for (int l = 0; l < kLanes; ++l)
            s.type[l] = t.type[l];
        s.coeffs = CoeffsOf(s.cur.g, s.cur.k, s.cur.m0, s.cur.m1, s.cur.m2);
        s.phase = Phase::Steady;
        return;
    }
    bool anyCross = false, anyChange = false;
    Params out = s.cur;
    for (int l = 0; l < kLanes; ++l) {
        const bool wasOff = s.type[l] == FilterType::Off, isOff = t.type[l] == FilterType::Off;
        bool cross = false;
        if (wasOff && isOff)
            cross = false; // identity before and after
        else if (s.type[l] != t.type[l])
            cross = true;
        else
            cross = FarApart(s.cur.g[l], t.g[l], s.cur.k[l], t.k[l]);
        s.cross[l] = cross;
        anyCross |= cross;
        if (cross) {
            // Out: the mix goes dry, the core keeps its parameters.
            out.m0[l] = 1.0f;
            out.m1[l] = out.m2[l] = 0.0f;
        } else if (!(wasOff && isOff)) {
            out.g[l] = t.g[l];
            out.k[l] = t.k[l];
            out.m0[l] = t.m0[l];
            out.m1[l] = t.m1[l];
            out.m2[l] = t.m2[l];
        }
        anyChange |= !Same(out.g, s.cur.g, l) || !Same(out.k, s.cur.k, l) ||
                     !Same(out.m0, s.cur.m0, l) || !Same(out.m1, s.cur.m1, l) ||
                     !Same(out.m2, s.cur.m2, l);
    }
    s.glide = glide;
    s.final = target;
    s.warmup = 0;
    for (int l = 0; l < kLanes; ++l) {
        s.finalType[l] = t.type[l];
        if (s.cross[l])
            s.warmup = std::max(s.warmup, t.warmup[l]);
    }
    if (!anyCross) {
        for (int l = 0; l < kLanes; ++l)
            s.type[l] = t.type[l];
        if (!anyChange)
            return;
        s.phase = Phase::Glide;
    } else {
        s.phase = Phase::Out;
        if (!anyChange) {
            s.phase = Phase::Warm; // already dry where it matters
        }
    }
    s.from = s.cur;
    s.to = out;
    StartPhase(s);
}

void SvfCascade::StartPhase(Section& s) {
    s.done = 0;
    switch (s.phase) {
    case Phase::Steady:
        return;
    case Phase::Glide:
    case Phase::Out:
        s.length = s.glide;
        return;
    case Phase::Warm:
        // The crossfading lanes restart on their new core from silence, still dry.
        for (int l = 0; l < kLanes; ++l) {
            if (!s.cross[l])
                continue;
            s.cur.g[l] = s.final.g[l];
            s.cur.k[l] = s.final.k[l];
            s.state.s1[l] = s.state.s2[l] = 0.0f;
        }
        s.coeffs = CoeffsOf(s.cur.g, s.cur.k, s.cur.m0, s.cur.m1, s.cur.m2);
        s.from = s.to = s.cur;
        s.length = s.warmup;
        return;
    case Phase::In:
        s.from = s.to = s.cur;
        for (int l = 0; l < kLanes; ++l) {
            if (!s.cross[l])
                continue;
            s.to.m0[l] = s.final.m0[l];
            s.to.m1[l] = s.final.m1[l];
            s.to.m2[l] = s.final.m2[l];
        }
        s.length = s.glide;
        return;
    }
}

void SvfCascade::EndPhase(Section& s) {
    // Every phase lands exactly on its end.
    s.cur = s.to;
    s.coeffs = CoeffsOf(s.cur.g, s.cur.k, s.cur.m0, s.cur.m1, s.cur.m2);
    switch (s.phase) {
    case Phase::Out:
        s.phase = Phase::Warm;
        break;
    case Phase::Warm:
        s.phase = Phase::In;
        break;
    default:
        s.phase = Phase::Steady;
        for (int l = 0; l < kLanes; ++l)
            s.type[l] = s.finalType[l];
        break;
    }
    if (s.phase == Phase::Steady) {
        if (s.pending) {
            s.pending = false;
            Begin(s, s.next, s.nextGlide);
        }
        return;
    }
    StartPhase(s);
}

void SvfCascade::RunTransition(Section& s, Lanes* x, std::uint32_t count) {
    std::uint32_t n = 0;
    while (n < count && s.phase != Phase::Steady) {
        const std::uint32_t run = std::min(count - n, s.length - s.done);
        if (s.phase == Phase::Warm) {
            kernel_->one(s.coeffs, &s.state, x + n, run);
        } else {
            const Params d{s.to.g - s.from.g, s.to.k - s.from.k, s.to.m0 - s.from.m0,
                           s.to.m1 - s.from.m1, s.to.m2 - s.from.m2};
            const float len = static_cast<float>(s.length);
            for (std::uint32_t i = 0; i < run; ++i) {
                const std::uint32_t at = s.done + i + 1;
                SvfCoeffs c;
                if (at == s.length) {
                    c = CoeffsOf(s.to.g, s.to.k, s.to.m0, s.to.m1, s.to.m2);
                } else {
                    const Lanes w = Splat(Smooth(static_cast<float>(at) / len));
                    c = CoeffsOf(s.from.g + d.g * w, s.from.k + d.k * w, s.from.m0 + d.m0 * w,
                                 s.from.m1 + d.m1 * w, s.from.m2 + d.m2 * w);
                }
                kernel_->one(c, &s.state, x + n + i, 1);
            }
        }
        s.done += run;
        n += run;
        if (s.done == s.length)
            EndPhase(s);
    }
    if (n < count && Active(s)) {
        const SvfCoeffs* c[1] = {&s.coeffs};
        State* st[1] = {&s.state};
        kernel_->run(c, st, 1, width_, x + n, count - n);
    }
}

void SvfCascade::Process(Lanes* samples, std::uint32_t count) {
    while (count > 0) {
        const std::uint32_t n = std::min(count, kCleanPeriod - sinceClean_);
        ProcessRun(samples, n);
        samples += n;
        count -= n;
        sinceClean_ += n;
        if (sinceClean_ == kCleanPeriod) {
            sinceClean_ = 0;
            ClearTiny();
        }
    }
}

void SvfCascade::ClearTiny() {
    // Under flush-to-zero a decaying state's increments vanish before the state does, which
    // would leave a constant of about 1e-35 for ever; far below anything audible, such a state
    // is cleared so that silence comes back as exact zeros. At fixed sample counts, so that the
    // output does not depend on buffer sizes.
    const Lanes tiny = Splat(1e-30f);
    for (int k = 0; k < activeCount_; ++k) {
        State& st = sections_[active_[k]].state;
        const auto small = (st.s1 < tiny && st.s1 > -tiny) & (st.s2 < tiny && st.s2 > -tiny);
        st.s1 = small ? Splat(0.0f) : st.s1;
        st.s2 = small ? Splat(0.0f) : st.s2;
    }
}

void SvfCascade::ProcessRun(Lanes* samples, std::uint32_t count) {
    bool transitions = false;
    // Runs of steady sections go through the kernel together.
    const SvfCoeffs* coeffs[kMaxRun];
    State* states[kMaxRun];
    int run = 0;
    const auto flush = [&] {
        if (run != 0)
            kernel_->run(coeffs, states, run, width_, samples, count);
        run = 0;
    };
    for (int k = 0; k < activeCount_; ++k) {
        Section& s = sections_[active_[k]];
        if (s.phase == Phase::Steady) {
            coeffs[run] = &s.coeffs;
            states[run] = &s.state;
            if (++run == kMaxRun)
                flush();
        } else {
            flush();
            RunTransition(s, samples, count);
            transitions = true;
        }
    }
    flush();
    if (transitions)
        Rebuild();
}

void SvfCascade::Reset() {
    for (int i = 0; i < capacity_; ++i)
        sections_[i].state = State{};
}

bool SvfCascade::RepairState() {
    bool repaired = false;
    for (int k = 0; k < activeCount_; ++k) {
        State& st = sections_[active_[k]].state;
        if (!AllFinite(st.s1) || !AllFinite(st.s2)) {
            st = State{};
            repaired = true;
        }
    }
    return repaired;
}

} // namespace riruv::dsp
