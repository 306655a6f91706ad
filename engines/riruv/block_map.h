// The blocks a stream has received, and their decoding into the settings its chain is built
// from. What each word means, its default and range are in block_layout.h.
#pragma once

#include <cstdint>

#include "block_layout.h"
#include "dsp/biquad_design.h"
#include "qxapo/shared/engine_abi.h"

namespace riruv {

// The words a stream has seen, block by block, starting from the defaults. A message changes
// only the words it carries and the block's switch.
struct BlockStore {
    std::uint32_t words[kBlockCount][kWords];
    bool enabled[kBlockCount];

    BlockStore();
    // Applies one message of `size` bytes; false (and nothing changed) when it is malformed or
    // names a block this engine does not know.
    bool Apply(std::uint32_t size, const BlockMessage* message);
};

struct BandSettings {
    dsp::FilterType type = dsp::FilterType::Off;
    float frequency = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.70710678f;
};

struct EqBankSettings {
    bool on = false;
    std::uint32_t channelMask = 0xFFFFFFFFu;
    float gainDb = 0.0f;
    BandSettings bands[kBandsPerBank];
};

// Everything a stream's chain is built from, decoded, range-checked and in physical units.
struct StreamSettings {
    std::uint32_t speakerMode = 0;
    float glideMs = 20.0f;

    // global stream
    bool preampOn = false;
    float preampDb = 0.0f;
    bool channelGainOn = false;
    float channelGainDb[kMaxChannels] = {};
    bool delayOn = false;
    float delayMs[kMaxChannels] = {};
    bool bassOn = false;
    float crossoverHz = 80.0f;
    float bassLevelDb = 0.0f;
    std::uint32_t smallMask = 0;
    bool lfeBoost = false; // the engine adds the LFE's +10 dB in-band gain
    bool loudnessOn = false;
    float loudnessReferenceDb = 0.0f;
    float loudnessLowHz = 100.0f;
    float loudnessHighHz = 10000.0f;
    float loudnessLowAmount = 0.5f;
    float loudnessHighAmount = 0.25f;
    float loudnessMaxBoostDb = 15.0f;
    bool limiterOn = false;
    float ceilingDb = -1.0f;
    float releaseMs = 100.0f;
    bool truePeak = false;

    // local stream
    bool streamGainOn = false;
    float streamGainDb = 0.0f;
    float width = 1.0f;
    bool foldOn = true;
    float foldCentreDb = -3.0103f;
    float foldSurroundDb = -3.0103f;
    float foldLfe = 0.0f;     // a factor
    bool frontSmall = false;  // block 31 word 0
    bool centreSmall = false; // block 31 word 1

    EqBankSettings eq[block::kEqBanks];
    std::uint32_t eqBanks = 0;
};

StreamSettings Decode(const BlockStore& store, bool global);

} // namespace riruv
