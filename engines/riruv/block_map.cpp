/*
 * Stores the parameter words a stream has been sent and turns them into settings in physical
 * units. A BlockStore begins with the layout table's defaults, and Apply merges the words of one
 * message into it as raw bits. Ranges are not checked there: Decode clamps floats through the
 * layout table when it reads them, so an out-of-range word stays stored as sent. Decode fills the
 * fields of one kind of stream, global or local, and leaves those of the other kind at their
 * struct defaults.
 */
#include "block_map.h"

#include <cstring>

namespace riruv {
namespace {

// Clamps by the word's own description: a preamp gain of 30 dB comes out as 24, a NaN as the
// default 0. A word without a description comes back as its bare bit pattern, unclamped.
float ReadFloat(const BlockStore& s, std::uint32_t b, std::uint32_t w) {
    const layout::Word* d = layout::Find(b, w);
    return d ? layout::ReadFloat(*d, s.words[b][w]) : std::bit_cast<float>(s.words[b][w]);
}

// Here b is the block id (32 to 39 or 3 to 6), not the bank's index within its set. Bands are
// decoded even while the bank is off.
void DecodeBank(const BlockStore& s, std::uint32_t b, EqBankSettings& bank) {
    bank.on = s.enabled[b];
    bank.channelMask = s.words[b][word::kBankChannels];
    bank.gainDb = ReadFloat(s, b, word::kBankGain);
    for (std::uint32_t j = 0; j < kBandsPerBank; ++j) {
        const std::uint32_t w = word::Band(j);
        const std::uint32_t type = s.words[b][w + word::kBandType];
        BandSettings& band = bank.bands[j];
        // The cast needs a code the enum has; 8 or more, which a message can carry, becomes Off.
        band.type = type < kFilterTypes ? static_cast<dsp::FilterType>(type) : dsp::FilterType::Off;
        band.frequency = ReadFloat(s, b, w + word::kBandFrequency);
        band.gainDb = ReadFloat(s, b, w + word::kBandGain);
        band.q = ReadFloat(s, b, w + word::kBandQ);
    }
}

} // namespace

// DecodeBank casts type codes straight to dsp::FilterType, so both sides must have the same number
// of codes.
static_assert(kFilterTypes == dsp::kFilterTypeCount);

BlockStore::BlockStore() {
    for (std::uint32_t b = 0; b < kBlockCount; ++b) {
        for (std::uint32_t w = 0; w < kWords; ++w)
            words[b][w] = layout::DefaultWord(b, w);
        enabled[b] = false;
    }
    enabled[block::kFold] = true; // on until a control application switches it off
}

bool BlockStore::Apply(std::uint32_t size, const BlockMessage* m) {
    // The lower bound keeps the subtraction of the header size below from wrapping; the upper one
    // keeps the copy within its buffer.
    if (!m || size < kBlockHeaderBytes || size > sizeof(BlockMessage))
        return false;
    // Read only what the caller says it sent.
    BlockMessage copy{};
    std::memcpy(&copy, m, size);
    if (copy.messageType != kBlockMessageType)
        return false;
    // The id is checked before anything is written, so a refused message leaves the store as it
    // was.
    const std::uint32_t id = copy.block & kBlockIdMask;
    if (id >= kBlockCount)
        return false;
    // Whole words only: ten bytes after the header carry two words, and the odd two bytes are
    // ignored.
    const std::uint32_t carried = (size - kBlockHeaderBytes) / 4;
    const std::uint64_t mask = static_cast<std::uint64_t>(copy.presentLow) |
                               static_cast<std::uint64_t>(copy.presentHigh) << 32;
    // Data sits at its word's own position, not packed. A word must be both marked and carried:
    // with mask 5 and two words carried, word 0 is stored and word 2 is not.
    for (std::uint32_t w = 0; w < kWords && w < carried; ++w)
        if (mask >> w & 1u)
            words[id][w] = copy.data[w];
    // The switch is taken from each accepted message, even one that marks no words, so a sender
    // has to repeat the enabled bit to keep the block on.
    enabled[id] = (copy.block & kBlockEnabled) != 0;
    return true;
}

StreamSettings Decode(const BlockStore& s, bool global) {
    StreamSettings st;
    st.speakerMode = s.words[block::kSystem][word::kSpeakerMode];
    st.glideMs = ReadFloat(s, block::kSystem, word::kGlide);
    if (global) {
        st.preampOn = s.enabled[block::kPreamp];
        st.preampDb = ReadFloat(s, block::kPreamp, word::kPreampGain);
        st.channelGainOn = s.enabled[block::kChannelGain];
        st.delayOn = s.enabled[block::kChannelDelay];
        for (std::uint32_t c = 0; c < kMaxChannels; ++c) {
            st.channelGainDb[c] = ReadFloat(s, block::kChannelGain, c);
            st.delayMs[c] = ReadFloat(s, block::kChannelDelay, c);
        }
        st.bassOn = s.enabled[block::kBass];
        st.crossoverHz = ReadFloat(s, block::kBass, word::kCrossover);
        st.bassLevelDb = ReadFloat(s, block::kBass, word::kBassLevel);
        st.smallMask = s.words[block::kBass][word::kSmallChannels];
        st.lfeBoost = s.words[block::kBass][word::kLfeBoost] != 0;
        st.loudnessOn = s.enabled[block::kLoudness];
        st.loudnessReferenceDb = ReadFloat(s, block::kLoudness, word::kLoudnessReference);
        st.loudnessLowHz = ReadFloat(s, block::kLoudness, word::kLoudnessLowHz);
        st.loudnessHighHz = ReadFloat(s, block::kLoudness, word::kLoudnessHighHz);
        st.loudnessLowAmount = ReadFloat(s, block::kLoudness, word::kLoudnessLowBoost);
        st.loudnessHighAmount = ReadFloat(s, block::kLoudness, word::kLoudnessHighBoost);
        st.loudnessMaxBoostDb = ReadFloat(s, block::kLoudness, word::kLoudnessMaxBoost);
        st.limiterOn = s.enabled[block::kLimiter];
        st.ceilingDb = ReadFloat(s, block::kLimiter, word::kCeiling);
        st.releaseMs = ReadFloat(s, block::kLimiter, word::kRelease);
        st.truePeak = s.words[block::kLimiter][word::kTruePeak] != 0;
        // Tells readers how many entries of eq are filled: all eight here, the first four for a
        // local stream.
        st.eqBanks = block::kEqBanks;
        for (std::uint32_t k = 0; k < block::kEqBanks; ++k)
            DecodeBank(s, block::kEq + k, st.eq[k]);
    } else {
        st.streamGainOn = s.enabled[block::kStreamGain];
        st.streamGainDb = ReadFloat(s, block::kStreamGain, word::kStreamGain);
        st.width = ReadFloat(s, block::kStreamGain, word::kWidth);
        st.foldOn = s.enabled[block::kFold];
        st.foldCentreDb = ReadFloat(s, block::kFold, word::kFoldCentre);
        st.foldSurroundDb = ReadFloat(s, block::kFold, word::kFoldSurround);
        st.foldLfe = ReadFloat(s, block::kFold, word::kFoldLfe);
        // These two flags count whatever the block's enabled switch says.
        st.frontSmall = s.words[block::kFullRange][word::kFrontSmall] != 0;
        st.centreSmall = s.words[block::kFullRange][word::kCentreSmall] != 0;
        st.eqBanks = block::kStreamEqBanks;
        for (std::uint32_t k = 0; k < block::kStreamEqBanks; ++k)
            DecodeBank(s, block::kStreamEq + k, st.eq[k]);
    }
    return st;
}

} // namespace riruv
