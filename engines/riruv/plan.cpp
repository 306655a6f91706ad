#include "plan.h"

#include <algorithm>
#include <cmath>

#include "speaker_layout.h"

namespace riruv {
namespace {

float DbToLinear(double db) {
    return static_cast<float>(std::pow(10.0, db / 20.0));
}

void SetCrossover(const StreamSettings& s, double rate, Plan* p) {
    const dsp::SvfParams lp =
        dsp::DesignSvf({dsp::FilterType::LowPass, s.crossoverHz, 0.0, 0.7071067811865476}, rate);
    const dsp::SvfParams hp =
        dsp::DesignSvf({dsp::FilterType::HighPass, s.crossoverHz, 0.0, 0.7071067811865476}, rate);
    for (std::uint32_t k = 0; k < kCrossoverSections; ++k) {
        p->lowPass[k] = p->highPass[k] = dsp::IdentityTarget();
        for (int l = 0; l < dsp::kLanes; ++l) {
            dsp::SetLane(p->lowPass[k], l, dsp::FilterType::LowPass, lp, rate);
            dsp::SetLane(p->highPass[k], l, dsp::FilterType::HighPass, hp, rate);
        }
    }
}

void SetBass(const StreamSettings& s, const PlanContext& ctx, Plan* p) {
    for (std::uint32_t c = 0; c < kMaxChannels; ++c)
        p->small[c] = p->send[c] = 0.0f;
    SetCrossover(s, ctx.rate, p);
    if (!ctx.global || !s.bassOn)
        return;
    const SpeakerLayout layout = LayoutFor(s.speakerMode, ctx.channels);
    std::uint32_t small = s.smallMask;
    if (ctx.frontSmall && layout.frontLeft >= 0)
        small |= 1u << layout.frontLeft | 1u << layout.frontRight;
    if (ctx.centreSmall && layout.centre >= 0)
        small |= 1u << layout.centre;
    const float level = DbToLinear(s.bassLevelDb);
    if (layout.lfe >= 0) {
        // The LFE channel of a mix is carried 10 dB below the other channels and played 10 dB
        // louder in band. By default the subwoofer's own gain does that: the redirected bass
        // joins the LFE 10 dB down too, which leaves the sum 10 dB of headroom. With the boost
        // the engine adds the 10 dB to the LFE and the bass joins it at its own level, for a
        // subwoofer set flat with the other speakers.
        constexpr float kInBand = 3.16227766f; // +10 dB
        small &= ~(1u << layout.lfe);
        if (s.lfeBoost) {
            p->send[layout.lfe] = level;
            p->gain[layout.lfe] *= kInBand;
        } else {
            p->send[layout.lfe] = level / kInBand;
        }
    } else if (layout.frontLeft >= 0) {
        // Without an LFE the front pair takes the bass, so it cannot give its own away; each
        // gets the bass at -3 dB.
        small &= ~(1u << layout.frontLeft | 1u << layout.frontRight);
        p->send[layout.frontLeft] = p->send[layout.frontRight] = 0.70710678f * level;
    } else {
        return; // nowhere to send it
    }
    bool any = false;
    for (std::uint32_t c = 0; c < ctx.channels && c < kMaxChannels; ++c) {
        if (small >> c & 1u) {
            p->small[c] = 1.0f;
            any = true;
        }
    }
    if (!any)
        for (std::uint32_t c = 0; c < kMaxChannels; ++c)
            p->send[c] = 0.0f;
}

void SetBand(Plan* p, std::uint32_t section, std::uint32_t channels, std::uint32_t mask,
             const dsp::FilterSpec& filter, double rate) {
    const dsp::SvfParams c = dsp::DesignSvf(filter, rate);
    for (std::uint32_t ch = 0; ch < channels && ch < kMaxChannels; ++ch)
        if (mask >> ch & 1u)
            dsp::SetLane(p->eq[ch / dsp::kLanes][section], static_cast<int>(ch % dsp::kLanes),
                         filter.type, c, rate);
}

} // namespace

void LoudnessBoost(const StreamSettings& s, float volume, float* lowDb, float* highDb) {
    const double v = std::clamp(static_cast<double>(volume), 1e-5, 1.0);
    const double attenuation = std::max(0.0, s.loudnessReferenceDb - 20.0 * std::log10(v));
    *lowDb = static_cast<float>(
        std::min<double>(s.loudnessMaxBoostDb, s.loudnessLowAmount * attenuation));
    *highDb = static_cast<float>(
        std::min<double>(s.loudnessMaxBoostDb, s.loudnessHighAmount * attenuation));
}

std::uint32_t KeptChannels(std::uint32_t in, std::uint32_t out) {
    // The mixer's fixed routes (qxapo/lfx/channel_mixer.cpp): the front pair always; channels 2
    // and 3 when both sides have six or more, or a quad source; 4 and 5 when both sides have six
    // or more, or as a quad endpoint's rear pair; 4 alone when both sides have five.
    if (in <= out)
        return (1u << in) - 1;
    if (out == 1)
        return 1u;
    const std::uint32_t m = out; // the smaller side
    std::uint32_t kept = 0x3u;
    if (m >= 6 || (m >= 4 && in == 4))
        kept |= 0xCu;
    if (in >= 6 && (out == 4 || out >= 6))
        kept |= 0x30u;
    if (in >= 5 && out >= 5)
        kept |= 0x10u;
    return kept;
}

namespace {

void SetFold(const StreamSettings& s, const PlanContext& ctx, Plan* p) {
    for (auto& row : p->fold)
        for (float& g : row)
            g = 0.0f;
    const std::uint32_t in = std::min(ctx.channels, kMaxChannels);
    const std::uint32_t out = ctx.endpointChannels;
    if (ctx.global || !s.foldOn || out < 2 || in <= out)
        return;
    const std::uint32_t kept = KeptChannels(in, out);
    const SpeakerLayout layout = LayoutFor(s.speakerMode, in);
    const float centre = DbToLinear(s.foldCentreDb);
    const float surround = DbToLinear(s.foldSurroundDb);
    // The kept pair a dropped surround channel goes to: the back pair (4, 5) when the mixer keeps
    // it and the channel is beyond it (a 7.1 side pair), else the front pair.
    const bool backKept = (kept & 0x30u) == 0x30u;
    for (std::uint32_t c = 0; c < in; ++c) {
        if (kept >> c & 1u)
            continue;
        const int ci = static_cast<int>(c);
        if (ci == layout.centre) {
            p->fold[0][c] = p->fold[1][c] = centre;
        } else if (ci == layout.lfe) {
            p->fold[0][c] = p->fold[1][c] = s.foldLfe;
        } else {
            // Surround channels come in left-right pairs after the front pair, centre and LFE.
            const int first = 2 + (layout.centre >= 0) + (layout.lfe >= 0);
            const bool right = (ci - first) % 2 != 0;
            const std::uint32_t to = backKept && c >= 6 ? (right ? 5u : 4u) : (right ? 1u : 0u);
            p->fold[to][c] = surround;
        }
    }
}

} // namespace

void BuildPlan(const StreamSettings& s, const PlanContext& ctx, Plan* p) {
    const std::uint32_t channels = std::min(ctx.channels, kMaxChannels);
    p->glide = std::max(1u, static_cast<std::uint32_t>(std::lround(s.glideMs * ctx.rate / 1000.0)));

    double common = 0.0;
    if (s.preampOn)
        common += s.preampDb;
    if (s.streamGainOn)
        common += s.streamGainDb;
    for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
        double db = common;
        if (s.channelGainOn)
            db += s.channelGainDb[c];
        for (std::uint32_t k = 0; k < s.eqBanks; ++k)
            if (s.eq[k].on && (s.eq[k].channelMask >> c & 1u))
                db += s.eq[k].gainDb;
        p->gain[c] = DbToLinear(db);
    }
    p->width = s.streamGainOn && channels >= 2 ? s.width : 1.0f;

    for (std::uint32_t g = 0; g < kGroups; ++g)
        for (std::uint32_t i = 0; i < kEqSections; ++i)
            p->eq[g][i] = dsp::IdentityTarget();
    for (std::uint32_t k = 0; k < s.eqBanks; ++k) {
        const EqBankSettings& bank = s.eq[k];
        if (!bank.on)
            continue;
        for (std::uint32_t j = 0; j < kBandsPerBank; ++j) {
            const BandSettings& b = bank.bands[j];
            if (b.type == dsp::FilterType::Off)
                continue;
            SetBand(p, k * kBandsPerBank + j, channels, bank.channelMask,
                    {b.type, b.frequency, b.gainDb, b.q}, ctx.rate);
        }
    }
    if (ctx.global && s.loudnessOn) {
        float low = 0, high = 0;
        LoudnessBoost(s, ctx.volume, &low, &high);
        const SpeakerLayout layout = LayoutFor(s.speakerMode, ctx.channels);
        std::uint32_t mask = 0xFFFFFFFFu;
        if (layout.lfe >= 0)
            mask &= ~(1u << layout.lfe);
        if (low > 0.0f)
            SetBand(p, kLoudnessLow, channels, mask,
                    {dsp::FilterType::LowShelf, s.loudnessLowHz, low, 0.7071067811865476},
                    ctx.rate);
        if (high > 0.0f)
            SetBand(p, kLoudnessHigh, channels, mask,
                    {dsp::FilterType::HighShelf, s.loudnessHighHz, high, 0.7071067811865476},
                    ctx.rate);
    }

    SetBass(s, ctx, p);
    SetFold(s, ctx, p);

    for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
        const double ms = ctx.global && s.delayOn ? s.delayMs[c] : 0.0;
        p->delay[c] = static_cast<std::uint32_t>(std::lround(ms * ctx.rate / 1000.0));
    }

    p->limiter.on = ctx.global && s.limiterOn;
    p->limiter.ceiling = DbToLinear(s.ceilingDb);
    p->limiter.release = dsp::Limiter::ReleaseCoefficient(s.releaseMs / 1000.0, ctx.rate);
    p->limiter.truePeak = s.truePeak;
}

} // namespace riruv
