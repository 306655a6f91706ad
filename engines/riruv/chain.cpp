/*
 * Processes one stream's interleaved frames in place, in chunks of at most kChunk frames, with the
 * channels gathered into groups of dsp::kLanes. Retarget points the stages at a plan's values, and
 * ProcessChunk moves them there: gain, width, EQ and bass on the gathered lanes, then delay and
 * limiter for a global stream, then the fold and the meters. When no stage would change a sample,
 * a shorter path only meters and keeps histories going. Two flags steer this: Retarget raises
 * bassRunning_ and folding_, and Bass and Fold lower them once their weights have faded to zero.
 */
#include "chain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dsp/sanitize.h"

namespace riruv {
namespace {

using dsp::Lanes;
using dsp::Splat;

// Compares exactly, because a gain stage may be skipped only if multiplying would give back the
// same samples.
bool IsOne(const Lanes& v) {
    for (int l = 0; l < dsp::kLanes; ++l)
        if (v[l] != 1.0f)
            return false;
    return true;
}

bool IsZero(const Lanes& v) {
    for (int l = 0; l < dsp::kLanes; ++l)
        if (v[l] != 0.0f)
            return false;
    return true;
}

// Reads a full group whatever the channel count: with four lanes and six channels, group 1 takes
// entries 4 to 7. The unused entries take part in IsOne and IsZero as well, so a plan has to hold
// 1 there for gains and 0 for bass weights, or the chain never goes idle.
Lanes GroupOf(const float* perChannel, std::uint32_t g) {
    Lanes v;
    for (int l = 0; l < dsp::kLanes; ++l)
        v[l] = perChannel[g * dsp::kLanes + l];
    return v;
}

} // namespace

// The group count rounds up: with four lanes, six channels give (6 + 3) / 4 = 2 groups. Buffers
// and filters are allocated here and reused by the processing methods.
Chain::Chain(bool global, std::uint32_t channels, double rate, const Plan& initial)
    : global_(global), channels_(std::min(channels, kMaxChannels)),
      groups_((std::min(channels, kMaxChannels) + dsp::kLanes - 1) / dsp::kLanes), width_(1.0f) {
    for (std::uint32_t g = 0; g < groups_; ++g) {
        // The last group may be partly filled: six channels in groups of four leave it a width of
        // 2.
        const int width =
            static_cast<int>(std::min<std::uint32_t>(dsp::kLanes, channels_ - g * dsp::kLanes));
        eq_[g] = std::make_unique<dsp::SvfCascade>(static_cast<int>(kEqSections), width);
        lanes_[g].reset(new Lanes[kChunk]);
        if (global_) {
            // Exists for a global stream alone, so code that touches it must first check global_
            // or bassRunning_, which is raised only for global streams.
            highPass_[g] = std::make_unique<dsp::SvfCascade>(kCrossoverSections, width);
            weights_[g].reset(new Lanes[kChunk]);
        }
    }
    if (global_) {
        // One lane is enough, since the bass bus is a single summed signal.
        lowPass_ = std::make_unique<dsp::SvfCascade>(kCrossoverSections, 1);
        filtered_.reset(new Lanes[kChunk]);
        bus_.reset(new Lanes[kChunk]);
        // Rounded up, so that a longest delay ending between two frames still fits.
        const auto maxDelay = static_cast<std::uint32_t>(std::ceil(kMaxDelayMs * rate / 1000.0));
        delay_ = std::make_unique<dsp::DelayLine>(channels_, maxDelay);
        static_assert(kLimiterDetectorDelay == dsp::TruePeakDetector::kDelay);
        // LatencyFrames includes the detector's delay, while the limiter is given the look-ahead
        // alone: 114 - 18 = 96 frames at 48 kHz.
        const std::uint32_t lookahead = LatencyFrames(rate, true) - kLimiterDetectorDelay;
        const auto hold = static_cast<std::uint32_t>(std::round(kLimiterHoldMs * rate / 1000.0));
        limiter_ = std::make_unique<dsp::Limiter>(channels_, lookahead, hold, rate);
    }
    // No glide: the stages start at the plan's values. The fold counts one step even so, which
    // Fold takes before it mixes the first frame.
    Retarget(initial, 0);
}

void Chain::Apply(const Plan& plan) {
    Retarget(plan, plan.glide);
}

// Sets targets only; the values move while frames are processed. A glide of 0 means at once.
void Chain::Retarget(const Plan& p, std::uint32_t glide) {
    bool bassWanted = false;
    for (std::uint32_t g = 0; g < groups_; ++g) {
        gain_[g].SetTarget(GroupOf(p.gain, g), glide);
        eq_[g]->SetTargets(p.eq[g], glide);
        if (global_) {
            const Lanes small = GroupOf(p.small, g);
            const Lanes send = GroupOf(p.send, g);
            // Giving bass away (small) and receiving it (send) are separate weights, and either
            // one in any group needs the bass stage.
            bassWanted |= !IsZero(small) || !IsZero(send);
            small_[g].SetTarget(small, glide);
            send_[g].SetTarget(send, glide);
        }
    }
    width_.SetTarget(Splat(p.width), glide);
    bool foldWanted = false, foldMoves = false;
    for (std::uint32_t to = 0; to < channels_; ++to)
        for (std::uint32_t from = 0; from < channels_; ++from) {
            // Rows are destinations, columns sources. The comparison is with the coefficient in
            // force, not the former target, so the same plan sent again in mid-glide starts a new
            // ramp from where the old one stands.
            const float t = p.fold[to][from];
            foldWanted |= t != 0.0f;
            foldMoves |= t != fold_[to][from];
            foldTarget_[to][from] = t;
        }
    if (foldMoves) {
        // At least one step, as the count divides the distance below. Going from 0 to 0.5 over 500
        // frames adds 0.001 per frame.
        foldLeft_ = std::max(glide, 1u);
        for (std::uint32_t to = 0; to < channels_; ++to)
            for (std::uint32_t from = 0; from < channels_; ++from)
                foldStep_[to][from] =
                    (foldTarget_[to][from] - fold_[to][from]) / static_cast<float>(foldLeft_);
    }
    // A ramp down to zero still has to be mixed until it ends, though no target is left; Fold
    // lowers the flag afterwards.
    folding_ = foldWanted || foldLeft_ != 0;
    if (global_) {
        // Filters already running keep their state, since a reset would cut into the sound. If
        // bass is no longer wanted nothing stops here: Bass does that once the weights have
        // reached zero.
        if (bassWanted && !bassRunning_) {
            // Filters that were not running start from silence, faded in by the weights.
            for (std::uint32_t g = 0; g < groups_; ++g)
                highPass_[g]->Reset();
            lowPass_->Reset();
            bassRunning_ = true;
        }
        for (std::uint32_t g = 0; g < groups_; ++g)
            highPass_[g]->SetTargets(p.highPass, glide);
        lowPass_->SetTargets(p.lowPass, glide);
        delay_->SetDelays(p.delay, glide);
        limiter_->Set(p.limiter, glide);
    }
}

// True when gain, EQ, width and bass would all hand the samples back unchanged, so gathering and
// scattering can be left out. A ramp leaving 1 still reads as 1 at its start, hence the separate
// test for gliding.
bool Chain::LanesIdle() const {
    for (std::uint32_t g = 0; g < groups_; ++g) {
        if (gain_[g].Gliding() || !IsOne(gain_[g].current()) || eq_[g]->ActiveCount() != 0)
            return false;
    }
    // Width is set with the same value in each lane, so lane 0 speaks for all.
    return !bassRunning_ && !width_.Gliding() && width_.current()[0] == 1.0f;
}

void Chain::Process(float* frames, std::uint32_t count, ProcessStats* stats) {
    while (count > 0) {
        // The scratch buffers hold kChunk entries, which bounds a chunk. With chunks of 512, 1200
        // frames go as 512, 512 and 176.
        const std::uint32_t n = std::min(count, kChunk);
        ProcessChunk(frames, n, stats);
        frames += static_cast<std::size_t>(n) * channels_;
        count -= n;
    }
    // A state that overflowed is cleared, so the next buffer starts clean.
    for (std::uint32_t g = 0; g < groups_; ++g) {
        eq_[g]->RepairState();
        if (global_)
            highPass_[g]->RepairState();
    }
    if (global_)
        lowPass_->RepairState();
    // Overwritten with the value in force, unlike the peaks, sums and clip count, which build up
    // over calls until the caller clears them.
    stats->latency = latency();
}

void Chain::ProcessChunk(float* frames, std::uint32_t count, ProcessStats* stats) {
    const std::size_t samples = static_cast<std::size_t>(count) * channels_;
    const bool lanesIdle = LanesIdle();
    if (lanesIdle && !folding_ && (!global_ || (delay_->Idle() && limiter_->bypassed()))) {
        // Nothing changes the samples: one pass meters them and finds any the input guard must
        // fix; the delay and the limiter only keep their history.
        if (!MeterChunk(frames, count, stats, dsp::kInputLimitBits)) {
            // The refused pass left the statistics untouched, so metering again after the repair
            // counts nothing twice. No pattern exceeds the limit of all ones, so this second pass
            // is accepted.
            dsp::SanitizeBuffer(frames, samples);
            MeterChunk(frames, count, stats, 0xFFFFFFFFu);
        }
        if (global_) {
            delay_->Process(frames, count);
            float minGain = 1.0f;
            limiter_->Process(frames, count, &minGain);
            stats->minGain = std::min(stats->minGain, minGain);
        }
        return;
    }
    // Has to come before the filters: they feed back their own output, so one NaN would stay in
    // their state.
    dsp::SanitizeBuffer(frames, samples);

    if (!lanesIdle) {
        for (std::uint32_t g = 0; g < groups_; ++g) {
            const std::uint32_t first = g * dsp::kLanes;
            const int width =
                static_cast<int>(std::min<std::uint32_t>(dsp::kLanes, channels_ - first));
            Lanes* x = lanes_[g].get();
            dsp::Gather(frames, channels_, first, width, count, x);
            // While gliding, Next must be called once per frame to move the ramp; a steady gain is
            // read once, and a gain of 1 costs nothing.
            if (gain_[g].Gliding()) {
                for (std::uint32_t n = 0; n < count; ++n)
                    x[n] *= gain_[g].Next();
            } else if (!IsOne(gain_[g].current())) {
                const Lanes k = gain_[g].current();
                for (std::uint32_t n = 0; n < count; ++n)
                    x[n] *= k;
            }
            // Width concerns channels 0 and 1 only, both in group 0. For left 1 and right 0, width
            // 0 gives 0.5 on both sides, width 1 gives the input back, and width 2 gives 1.5 and
            // -0.5.
            if (g == 0 && channels_ >= 2 && (width_.Gliding() || width_.current()[0] != 1.0f)) {
                for (std::uint32_t n = 0; n < count; ++n) {
                    const float w = width_.Next()[0];
                    const float mid = 0.5f * (x[n][0] + x[n][1]);
                    const float side = 0.5f * (x[n][0] - x[n][1]) * w;
                    x[n][0] = mid + side;
                    x[n][1] = mid - side;
                }
            }
            eq_[g]->Process(x, count);
        }
        // Waits until all groups have been gathered and equalised, because the bus sums channels
        // across groups.
        if (bassRunning_)
            Bass(count);
        for (std::uint32_t g = 0; g < groups_; ++g) {
            const std::uint32_t first = g * dsp::kLanes;
            const int width =
                static_cast<int>(std::min<std::uint32_t>(dsp::kLanes, channels_ - first));
            dsp::Scatter(lanes_[g].get(), count, frames, channels_, first, width);
        }
    }

    if (global_) {
        // Delay and limiter work on interleaved frames, so the lanes must have been scattered
        // back. The limiter follows gain, EQ and bass to see the levels they produce.
        delay_->Process(frames, count);
        float minGain = 1.0f;
        limiter_->Process(frames, count, &minGain);
        stats->minGain = std::min(stats->minGain, minGain);
    }
    if (folding_)
        Fold(frames, count);
    // Done before metering, so that the meters measure the samples that leave the chain.
    dsp::ReplaceNonFinite(frames, samples);

    MeterChunk(frames, count, stats, 0xFFFFFFFFu);
}

namespace {

// The meter sums of a chunk with a channel count known when compiling. The interleaved samples
// are read as one flat run of vectors, 256 bits wide in 64-bit builds (one AVX2 register, two
// baseline ones: the clones of MeterChunk choose) and 128 in 32-bit ones, whose eight vector
// registers could not hold the accumulators: with P = lcm(C, W) floats the lanes' channels
// repeat, so V = P / W accumulators of each kind cover every channel, and are folded into
// channels at the end. The largest magnitude's bit pattern comes along for the input guard.
constexpr std::uint32_t kWide = sizeof(void*) == 4 ? 4 : 8;
// Smallest multiple of c that fills whole vectors. With eight floats to a vector, six channels go
// 6, 12, 18, 24: three vectors, after which the channel pattern repeats.
constexpr std::uint32_t LcmWide(std::uint32_t c) {
    std::uint32_t p = c;
    while (p % kWide != 0)
        p += c;
    return p;
}

typedef float Wide __attribute__((vector_size(4 * kWide)));
typedef std::int32_t WideInt __attribute__((vector_size(4 * kWide)));

// Adds to peak, sum and clipped, which the caller must have initialised, but overwrites maxBits.
// Being inlined by force, the loop is compiled inside each clone of MeterChunk with that clone's
// instruction set.
template <std::uint32_t C>
inline __attribute__((always_inline)) void
MeterSums(const float* frames, std::uint32_t count, float* peak, float* sum, std::uint32_t* clipped,
          std::uint32_t* maxBits) {
    constexpr std::uint32_t P = LcmWide(C);
    constexpr std::uint32_t V = P / kWide;
    // Magnitudes compare as their bit patterns, so the peak is the largest pattern too.
    Wide sm[V];
    WideInt cl[V], bits[V];
    for (std::uint32_t v = 0; v < V; ++v) {
        sm[v] = Wide{};
        cl[v] = bits[v] = WideInt{};
    }
    const std::size_t total = static_cast<std::size_t>(count) * C;
    const WideInt magnitude = WideInt{} + 0x7FFFFFFF;
    const WideInt one = WideInt{} + 0x3F800000; // 1.0f
    std::size_t i = 0;
    for (; i + P <= total; i += P) {
        for (std::uint32_t v = 0; v < V; ++v) {
            WideInt u;
            // Copied rather than read through a cast pointer: the frames need not be aligned to a
            // vector, and floats may not be accessed as integers.
            std::memcpy(&u, frames + i + kWide * v, sizeof u);
            // Without the sign bit the patterns are non-negative, so a signed comparison orders
            // them by magnitude, with infinities and NaNs above all finite values.
            u &= magnitude;
            bits[v] = bits[v] > u ? bits[v] : u;
            Wide a;
            std::memcpy(&a, &u, sizeof a);
            sm[v] += a * a;
            // Subtracting the -1 counts up. A sample of exactly 1.0 is not clipped, here as in the
            // tail loop below.
            cl[v] -= u > one; // -1 where true
        }
    }
    std::uint32_t most = 0;
    for (std::uint32_t v = 0; v < V; ++v) {
        for (std::uint32_t l = 0; l < kWide; ++l) {
            // Lane l of vector v holds sample kWide * v + l of the repeating run: with six
            // channels and eight lanes, vector 1 begins at sample 8, which is channel 2.
            const std::uint32_t c = (kWide * v + l) % C;
            const auto b = static_cast<std::uint32_t>(bits[v][l]);
            peak[c] = std::max(peak[c], std::bit_cast<float>(b));
            sum[c] += sm[v][l];
            *clipped += static_cast<std::uint32_t>(cl[v][l]);
            most = std::max(most, b);
        }
    }
    // The samples that do not fill another run of P. As P is a multiple of C, i % C still names
    // the channel: five stereo frames are ten samples, eight taken above and two here.
    for (; i < total; ++i) {
        std::uint32_t u;
        std::memcpy(&u, frames + i, sizeof u);
        most = std::max(most, u & 0x7FFFFFFFu);
        const float a = std::fabs(frames[i]);
        const std::uint32_t c = static_cast<std::uint32_t>(i % C);
        peak[c] = std::max(peak[c], a);
        sum[c] += a * a;
        *clipped += a > 1.0f ? 1u : 0u;
    }
    *maxBits = most;
}

} // namespace

// Measures into local arrays first and merges them into the statistics only if no magnitude
// pattern is above limitBits. On false nothing has been recorded, which lets ProcessChunk repair
// the samples and measure again.
RIRUV_VECTOR_CLONES bool Chain::MeterChunk(const float* frames, std::uint32_t count,
                                           ProcessStats* stats, std::uint32_t limitBits) {
    float peak[kMaxChannels] = {};
    float sum[kMaxChannels] = {}; // one chunk's sum: 512 squares keep single precision
    std::uint32_t clipped = 0, most = 0;
    // Turns the channel count into a template argument, so that each count gets a loop with fixed
    // vector numbers.
    switch (channels_) {
    case 1:
        MeterSums<1>(frames, count, peak, sum, &clipped, &most);
        break;
    case 2:
        MeterSums<2>(frames, count, peak, sum, &clipped, &most);
        break;
    case 3:
        MeterSums<3>(frames, count, peak, sum, &clipped, &most);
        break;
    case 4:
        MeterSums<4>(frames, count, peak, sum, &clipped, &most);
        break;
    case 5:
        MeterSums<5>(frames, count, peak, sum, &clipped, &most);
        break;
    case 6:
        MeterSums<6>(frames, count, peak, sum, &clipped, &most);
        break;
    case 7:
        MeterSums<7>(frames, count, peak, sum, &clipped, &most);
        break;
    // Eight channels, the most the constructor lets through.
    default:
        MeterSums<8>(frames, count, peak, sum, &clipped, &most);
        break;
    }
    if (most > limitBits)
        return false;
    for (std::uint32_t c = 0; c < channels_; ++c) {
        stats->peak[c] = std::max(stats->peak[c], peak[c]);
        stats->sumSquares[c] += sum[c];
    }
    stats->clipped += clipped;
    return true;
}

void Chain::Fold(float* frames, std::uint32_t count) {
    // What the endpoint's mixer drops, added to the channels it keeps. Sources and destinations
    // are different channels, so the order of the additions does not matter.
    struct Term {
        std::uint32_t to, from;
    };
    Term terms[kMaxChannels * kMaxChannels];
    std::uint32_t n = 0;
    // Takes coefficients that are non-zero now or will be: one fading in starts at 0, one fading
    // out ends there, and both need mixing during the ramp.
    for (std::uint32_t to = 0; to < channels_; ++to)
        for (std::uint32_t from = 0; from < channels_; ++from)
            if (fold_[to][from] != 0.0f || foldTarget_[to][from] != 0.0f)
                terms[n++] = {to, from};
    for (std::uint32_t f = 0; f < count; ++f) {
        float* frame = frames + static_cast<std::size_t>(f) * channels_;
        // Coefficients move before the frame is mixed. The last step loads the target itself
        // instead of adding, so rounding errors do not stay behind and a fade-out ends at exactly
        // 0, which the test after the loop relies on.
        if (foldLeft_ != 0) {
            --foldLeft_;
            for (std::uint32_t k = 0; k < n; ++k) {
                float& g = fold_[terms[k].to][terms[k].from];
                g = foldLeft_ == 0 ? foldTarget_[terms[k].to][terms[k].from]
                                   : g + foldStep_[terms[k].to][terms[k].from];
            }
        }
        for (std::uint32_t k = 0; k < n; ++k)
            frame[terms[k].to] += fold_[terms[k].to][terms[k].from] * frame[terms[k].from];
    }
    // With the ramp over and all coefficients at zero, folding stops, and ProcessChunk can take
    // its short path again.
    if (foldLeft_ == 0 && n != 0) {
        bool any = false;
        for (std::uint32_t k = 0; k < n; ++k)
            any |= fold_[terms[k].to][terms[k].from] != 0.0f;
        folding_ = any;
    }
}

// Moves the low end of some channels to others. The small weight k blends a channel towards its
// high-passed self, x + k * (hp - x): 0 leaves it alone, 1 replaces it, 0.5 lies halfway. The bus
// collects the same weighted channels, is low-passed, and is added back by the send weights.
void Chain::Bass(std::uint32_t count) {
    // The bus: the weighted sum of the channels that give their bass away, in lane 0. Steady
    // weights are read once; a gliding one moves per sample (the same sums either way).
    Lanes* bus = bus_.get();
    for (std::uint32_t n = 0; n < count; ++n)
        bus[n] = Lanes{};
    for (std::uint32_t g = 0; g < groups_; ++g) {
        Lanes* x = lanes_[g].get();
        Lanes* hp = filtered_.get();
        // Noted before the loops: a ramp may end during this chunk, and the blend below must still
        // use the stored weights then.
        const bool steady = !small_[g].Gliding();
        Lanes* w = weights_[g].get();
        if (steady) {
            const Lanes k = small_[g].current();
            for (std::uint32_t n = 0; n < count; ++n) {
                const Lanes part = k * x[n];
                bus[n][0] += part[0] + part[1] + part[2] + part[3];
                // The filter works on a copy, as the blend needs the unfiltered signal too.
                hp[n] = x[n];
            }
        } else {
            for (std::uint32_t n = 0; n < count; ++n) {
                // Stored because the weight is used twice, for the bus and for the blend, while
                // Next may be called only once per frame.
                w[n] = small_[g].Next();
                const Lanes part = w[n] * x[n];
                bus[n][0] += part[0] + part[1] + part[2] + part[3];
                hp[n] = x[n];
            }
        }
        // What stays in the channel: its high-passed self, faded in by the weight.
        highPass_[g]->Process(hp, count);
        if (steady) {
            const Lanes k = small_[g].current();
            for (std::uint32_t n = 0; n < count; ++n)
                x[n] += k * (hp[n] - x[n]);
        } else {
            for (std::uint32_t n = 0; n < count; ++n)
                x[n] += w[n] * (hp[n] - x[n]);
        }
    }
    // Comes after the loop over the groups, when the bus holds the contributions of all channels.
    lowPass_->Process(bus, count);
    bool quiet = !lowPass_->Gliding();
    for (std::uint32_t g = 0; g < groups_; ++g) {
        Lanes* x = lanes_[g].get();
        // A steady zero adds nothing and is skipped, whereas a gliding weight has to be stepped
        // even when it passes through zero.
        if (!send_[g].Gliding()) {
            const Lanes k = send_[g].current();
            if (!IsZero(k))
                for (std::uint32_t n = 0; n < count; ++n)
                    x[n] += k * Splat(bus[n][0]);
        } else {
            for (std::uint32_t n = 0; n < count; ++n)
                x[n] += send_[g].Next() * Splat(bus[n][0]);
        }
        // One group still gliding, giving or receiving is enough to keep the stage running.
        // Stopping earlier would cut a fade short, since the weights advance only in here.
        quiet = quiet && !small_[g].Gliding() && !send_[g].Gliding() &&
                IsZero(small_[g].current()) && IsZero(send_[g].current());
    }
    if (quiet)
        bassRunning_ = false; // faded out: nothing left to do until it is wanted again
}

} // namespace riruv
