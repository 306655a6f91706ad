// The engine's parameter blocks: which block ids it reads, the meaning of their 32-bit words and
// their defaults. docs/engine-blocks.md is the reference for control applications; the tables
// there and the constants here must agree.
#pragma once

#include <cstdint>

#include "dsp/biquad_design.h"
#include "qxapo/shared/engine_abi.h"

namespace riruv {

inline constexpr std::uint32_t kMaxChannels = 8;
inline constexpr std::uint32_t kBlockCount = 41; // ids 0 to 40
inline constexpr std::uint32_t kWords = 64;

namespace block {
inline constexpr std::uint32_t kSystem = 0;     // both: speaker mode, glide time
inline constexpr std::uint32_t kPreamp = 1;     // global
inline constexpr std::uint32_t kStreamGain = 2; // local: gain and stereo width
inline constexpr std::uint32_t kStreamEq = 3;   // local: EQ banks 3 to 6
inline constexpr std::uint32_t kStreamEqBanks = 4;
inline constexpr std::uint32_t kChannelGain = 23; // global
inline constexpr std::uint32_t kChannelDelay = 24;
inline constexpr std::uint32_t kBass = 25;
inline constexpr std::uint32_t kLoudness = 27;
inline constexpr std::uint32_t kLimiter = 29;
inline constexpr std::uint32_t kFullRange = 31; // local, filled in by the module
inline constexpr std::uint32_t kEq = 32;        // global: EQ banks 32 to 39
inline constexpr std::uint32_t kEqBanks = 8;
} // namespace block

inline constexpr std::uint32_t kBandsPerBank = 15;
inline constexpr std::uint32_t kBankHeaderWords = 2; // channel mask, bank gain
inline constexpr std::uint32_t kWordsPerBand = 4;    // type, frequency, gain, Q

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

// The default of word w of block b (floats as their IEEE bits).
std::uint32_t DefaultWord(std::uint32_t block, std::uint32_t word);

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
    bool frontSmall = false;  // block 31 word 0
    bool centreSmall = false; // block 31 word 1

    EqBankSettings eq[block::kEqBanks];
    std::uint32_t eqBanks = 0;
};

StreamSettings Decode(const BlockStore& store, bool global);

} // namespace riruv
