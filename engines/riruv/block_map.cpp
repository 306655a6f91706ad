/*
 * Keeps the raw 32-bit parameter words of each block and turns them into typed stream settings.
 * BlockStore::Apply lays a message's words over the store without judging their values; Decode
 * later reads the store, and there each float passes through ReadFloat, which replaces non-finite
 * values and clamps the rest. FloatSpec supplies both the defaults the constructor writes and the
 * limits Decode applies, so the two stay in step. Nothing here locks, so callers that share a
 * store must order Apply and Decode themselves.
 */
#include "block_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace riruv {
namespace {

constexpr std::uint32_t Bits(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

// The default replaces a value that isn't finite; lo and hi are inclusive limits for the others.
// Each default in this file lies within its own range, so an untouched word decodes to exactly its
// default.
struct FloatWord {
    float def, lo, hi;
};

// Band words: type, frequency (Hz), gain (dB), Q.
constexpr FloatWord kBandFrequency{1000.0f, 10.0f, 24000.0f};
constexpr FloatWord kBandGain{0.0f, -24.0f, 24.0f};
// The default is 1/sqrt(2), the Q at which a second-order low-pass or high-pass is maximally flat.
constexpr FloatWord kBandQ{0.70710678f, 0.1f, 20.0f};
constexpr FloatWord kBankGain{0.0f, -24.0f, 24.0f};

bool IsEqBank(std::uint32_t b) {
    return (b >= block::kEq && b < block::kEq + block::kEqBanks) ||
           (b >= block::kStreamEq && b < block::kStreamEq + block::kStreamEqBanks);
}

// The float words with their default and range, by block and word; null when not a float.
const FloatWord* FloatSpec(std::uint32_t b, std::uint32_t w) {
    static constexpr FloatWord kGlide{20.0f, 1.0f, 1000.0f};
    static constexpr FloatWord kPreampGain{0.0f, -24.0f, 24.0f};
    static constexpr FloatWord kStreamGainDb{0.0f, -60.0f, 24.0f};
    static constexpr FloatWord kWidth{1.0f, 0.0f, 2.0f};
    static constexpr FloatWord kChannelGainDb{0.0f, -60.0f, 24.0f};
    static constexpr FloatWord kDelay{0.0f, 0.0f, 100.0f};
    static constexpr FloatWord kCrossover{80.0f, 20.0f, 300.0f};
    static constexpr FloatWord kBassLevel{0.0f, -24.0f, 12.0f};
    // Indexed by word, in the order Decode reads them: reference level, low and high frequency,
    // low and high amount, maximum boost. A change of order here has to be made there too.
    static constexpr FloatWord kLoud[6] = {{0.0f, -40.0f, 0.0f},          {100.0f, 20.0f, 500.0f},
                                           {10000.0f, 2000.0f, 16000.0f}, {0.5f, 0.0f, 1.0f},
                                           {0.25f, 0.0f, 1.0f},           {15.0f, 0.0f, 24.0f}};
    static constexpr FloatWord kCeiling{-1.0f, -30.0f, 0.0f};
    static constexpr FloatWord kRelease{100.0f, 1.0f, 2000.0f};
    switch (b) {
    case block::kSystem:
        return w == 1 ? &kGlide : nullptr;
    case block::kPreamp:
        return w == 0 ? &kPreampGain : nullptr;
    case block::kStreamGain:
        return w == 0 ? &kStreamGainDb : w == 1 ? &kWidth : nullptr;
    case block::kChannelGain:
        return w < kMaxChannels ? &kChannelGainDb : nullptr;
    case block::kChannelDelay:
        return w < kMaxChannels ? &kDelay : nullptr;
    case block::kBass:
        return w == 0 ? &kCrossover : w == 1 ? &kBassLevel : nullptr;
    case block::kLoudness:
        return w < 6 ? &kLoud[w] : nullptr;
    case block::kLimiter:
        return w == 0 ? &kCeiling : w == 1 ? &kRelease : nullptr;
    default:
        break;
    }
    // The EQ banks cover two ranges of ids, which single case labels can't express, so they are
    // tested after the switch.
    if (IsEqBank(b)) {
        if (w == 1)
            return &kBankGain;
        if (w >= kBankHeaderWords && w < kBankHeaderWords + kBandsPerBank * kWordsPerBand) {
            // The remainder is the field within a band, whichever band it is: the gain of band 2
            // is word kBankHeaderWords + 2 * kWordsPerBand + 2, which leaves 2. Field 0 is the
            // integer type code and so has no float limits.
            switch ((w - kBankHeaderWords) % kWordsPerBand) {
            case 1:
                return &kBandFrequency;
            case 2:
                return &kBandGain;
            case 3:
                return &kBandQ;
            default:
                return nullptr;
            }
        }
    }
    return nullptr;
}

float ReadFloat(const BlockStore& s, std::uint32_t b, std::uint32_t w) {
    const FloatWord* limits = FloatSpec(b, w);
    const float v = std::bit_cast<float>(s.words[b][w]);
    if (!limits)
        return v;
    // This has to come before the clamp: comparisons with NaN are false, so std::clamp would
    // return NaN unchanged. Infinity also becomes the default, not the nearer limit. A preamp gain
    // of 30 decodes to 24, an infinite one to 0.
    if (!std::isfinite(v))
        return limits->def;
    return std::clamp(v, limits->lo, limits->hi);
}

void DecodeBank(const BlockStore& s, std::uint32_t b, EqBankSettings& bank) {
    bank.on = s.enabled[b];
    bank.channelMask = s.words[b][0];
    bank.gainDb = ReadFloat(s, b, 1);
    for (std::uint32_t j = 0; j < kBandsPerBank; ++j) {
        const std::uint32_t w = kBankHeaderWords + j * kWordsPerBand;
        const std::uint32_t type = s.words[b][w];
        BandSettings& band = bank.bands[j];
        // The code is checked before the cast, so an unknown type turns the band off and never
        // becomes an invalid enum value. The band's other fields are decoded either way.
        band.type = type < dsp::kFilterTypeCount ? static_cast<dsp::FilterType>(type)
                                                 : dsp::FilterType::Off;
        band.frequency = ReadFloat(s, b, w + 1);
        band.gainDb = ReadFloat(s, b, w + 2);
        band.q = ReadFloat(s, b, w + 3);
    }
}

} // namespace

std::uint32_t DefaultWord(std::uint32_t b, std::uint32_t w) {
    if (b >= kBlockCount || w >= kWords)
        return 0;
    // Floats are stored as their bit pattern: a band frequency of 1000.0 is the word 0x447A0000.
    if (const FloatWord* limits = FloatSpec(b, w))
        return Bits(limits->def);
    if (IsEqBank(b) && w == 0)
        return 0xFFFFFFFFu; // every channel
    return 0;               // integer words: speaker mode, type codes, masks, flags
}

// Starts every block disabled and filled with defaults, so Decode gives settings within range even
// before the first message.
BlockStore::BlockStore() {
    for (std::uint32_t b = 0; b < kBlockCount; ++b) {
        for (std::uint32_t w = 0; w < kWords; ++w)
            words[b][w] = DefaultWord(b, w);
        enabled[b] = false;
    }
}

// Lays one message over the store. All checks come before the first write, so a message that
// returns false has changed nothing.
bool BlockStore::Apply(std::uint32_t size, const BlockMessage* m) {
    if (!m || size < kBlockHeaderBytes || size > sizeof(BlockMessage))
        return false;
    // Read only what the caller says it sent.
    BlockMessage copy{};
    std::memcpy(&copy, m, size);
    if (copy.messageType != kBlockMessageType)
        return false;
    const std::uint32_t id = copy.block & kBlockIdMask;
    if (id >= kBlockCount)
        return false;
    // Only whole words count: 10 bytes after the header carry 2 words, and the last 2 bytes are
    // ignored.
    const std::uint32_t carried = (size - kBlockHeaderBytes) / 4;
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined. Its bit 0 stands for word 32.
    const std::uint64_t mask = static_cast<std::uint64_t>(copy.presentLow) |
                               static_cast<std::uint64_t>(copy.presentHigh) << 32;
    // A word is taken only if it was both carried and marked present; the others keep their
    // earlier values. With mask 101 in binary and 2 words carried, word 0 changes, word 1 is
    // unmarked and word 2 never arrived. Data is indexed by word number, not packed.
    for (std::uint32_t w = 0; w < kWords && w < carried; ++w)
        if (mask >> w & 1u)
            words[id][w] = copy.data[w];
    // Set by every accepted message, so a header alone switches a block on or off and leaves its
    // words as they were.
    enabled[id] = (copy.block & kBlockEnabled) != 0;
    return true;
}

// The flag picks which half of the settings is filled; the other half keeps what StreamSettings
// starts with. The system block is read for both. The on flags travel beside the values, so a
// disabled block's values are still decoded.
StreamSettings Decode(const BlockStore& s, bool global) {
    StreamSettings st;
    st.speakerMode = s.words[block::kSystem][0];
    st.glideMs = ReadFloat(s, block::kSystem, 1);
    if (global) {
        st.preampOn = s.enabled[block::kPreamp];
        st.preampDb = ReadFloat(s, block::kPreamp, 0);
        st.channelGainOn = s.enabled[block::kChannelGain];
        st.delayOn = s.enabled[block::kChannelDelay];
        for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
            st.channelGainDb[c] = ReadFloat(s, block::kChannelGain, c);
            st.delayMs[c] = ReadFloat(s, block::kChannelDelay, c);
        }
        st.bassOn = s.enabled[block::kBass];
        st.crossoverHz = ReadFloat(s, block::kBass, 0);
        st.bassLevelDb = ReadFloat(s, block::kBass, 1);
        st.smallMask = s.words[block::kBass][2];
        st.loudnessOn = s.enabled[block::kLoudness];
        st.loudnessReferenceDb = ReadFloat(s, block::kLoudness, 0);
        st.loudnessLowHz = ReadFloat(s, block::kLoudness, 1);
        st.loudnessHighHz = ReadFloat(s, block::kLoudness, 2);
        st.loudnessLowAmount = ReadFloat(s, block::kLoudness, 3);
        st.loudnessHighAmount = ReadFloat(s, block::kLoudness, 4);
        st.loudnessMaxBoostDb = ReadFloat(s, block::kLoudness, 5);
        st.limiterOn = s.enabled[block::kLimiter];
        st.ceilingDb = ReadFloat(s, block::kLimiter, 0);
        st.releaseMs = ReadFloat(s, block::kLimiter, 1);
        st.truePeak = s.words[block::kLimiter][2] != 0;
        // Tells the reader how many entries of eq were filled; the count differs between global
        // and local streams.
        st.eqBanks = block::kEqBanks;
        for (std::uint32_t k = 0; k < block::kEqBanks; ++k)
            DecodeBank(s, block::kEq + k, st.eq[k]);
    } else {
        st.streamGainOn = s.enabled[block::kStreamGain];
        st.streamGainDb = ReadFloat(s, block::kStreamGain, 0);
        st.width = ReadFloat(s, block::kStreamGain, 1);
        st.frontSmall = s.words[block::kFullRange][0] != 0;
        st.centreSmall = s.words[block::kFullRange][1] != 0;
        st.eqBanks = block::kStreamEqBanks;
        for (std::uint32_t k = 0; k < block::kStreamEqBanks; ++k)
            DecodeBank(s, block::kStreamEq + k, st.eq[k]);
    }
    return st;
}

} // namespace riruv
