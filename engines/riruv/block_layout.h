// The engine's parameter blocks and meter record, described once: which block and word holds
// which setting, its kind and unit, default and range, and where the meter record keeps each
// field. The engine decodes blocks with it, the control tools write and draw with it, and a test
// holds docs/engine-blocks.md to it. Standard C++ only: the Windows engine builds it too.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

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
inline constexpr std::uint32_t kFold =
    26; // local: fold-down onto a narrower endpoint, on by default
inline constexpr std::uint32_t kLoudness = 27;
inline constexpr std::uint32_t kLimiter = 29;
inline constexpr std::uint32_t kFullRange = 31; // local, filled in by the module
inline constexpr std::uint32_t kEq = 32;        // global: EQ banks 32 to 39
inline constexpr std::uint32_t kEqBanks = 8;
} // namespace block

inline constexpr std::uint32_t kBandsPerBank = 15;
inline constexpr std::uint32_t kBankHeaderWords = 2; // channel mask, bank gain
inline constexpr std::uint32_t kWordsPerBand = 4;    // type, frequency, gain, Q
inline constexpr std::uint32_t kBankWords = kBankHeaderWords + kBandsPerBank * kWordsPerBand;
inline constexpr std::uint32_t kFilterTypes = 8; // 0 off to 7 band pass

// Word numbers within their block; band words count from the band's first word.
namespace word {
inline constexpr std::uint32_t kSpeakerMode = 0, kGlide = 1;
inline constexpr std::uint32_t kPreampGain = 0;
inline constexpr std::uint32_t kStreamGain = 0, kWidth = 1;
inline constexpr std::uint32_t kCrossover = 0, kBassLevel = 1, kSmallChannels = 2, kLfeBoost = 3;
inline constexpr std::uint32_t kLoudnessReference = 0, kLoudnessLowHz = 1, kLoudnessHighHz = 2,
                               kLoudnessLowBoost = 3, kLoudnessHighBoost = 4, kLoudnessMaxBoost = 5;
inline constexpr std::uint32_t kCeiling = 0, kRelease = 1, kTruePeak = 2;
inline constexpr std::uint32_t kFrontSmall = 0, kCentreSmall = 1;
inline constexpr std::uint32_t kFoldCentre = 0, kFoldSurround = 1, kFoldLfe = 2;
inline constexpr std::uint32_t kBankChannels = 0, kBankGain = 1;
inline constexpr std::uint32_t kBandType = 0, kBandFrequency = 1, kBandGain = 2, kBandQ = 3;
// The first word of band j of an EQ bank.
constexpr std::uint32_t Band(std::uint32_t j) {
    return kBankHeaderWords + j * kWordsPerBand;
}
} // namespace word

namespace layout {

enum class Kind : std::uint8_t { U32, F32 };

enum class Unit : std::uint8_t {
    Number,            // a float without unit (Q)
    Decibel,           // dB
    DecibelFullScale,  // dBFS
    DecibelPerDecibel, // dB of boost per dB of attenuation
    Hertz,
    Millisecond,
    Factor,      // a multiplier (stereo width)
    SpeakerMode, // a speaker mode code
    FilterType,  // a filter type code, 0 to 7
    ChannelMask, // bit c: channel c
    OnOff,       // 0 off, anything else on
    Flag,        // 1 set, 0 clear
};

// One word, or a run of words with the same meaning: `count` words `stride` apart from `word`
// (a channel each, or a band each), in `blocks` consecutive blocks from `block` (EQ banks).
struct Word {
    std::uint32_t block;
    std::uint32_t blocks;
    std::uint32_t word;
    std::uint32_t count;
    std::uint32_t stride;
    std::string_view name; // as the control tool's options call it
    Kind kind;
    Unit unit;
    double def;      // floats as their value, u32 words as their integer
    double min, max; // the range the engine clamps floats to (u32: the codes it knows)
    bool ranged;     // false: any value (masks, flags, speaker modes)
};

// The EQ banks' layout, the same for the global and the streams' banks.
struct BankSet {
    std::uint32_t first, banks;
};
inline constexpr BankSet kGlobalBanks{block::kEq, block::kEqBanks};
inline constexpr BankSet kStreamBanks{block::kStreamEq, block::kStreamEqBanks};

namespace detail {
constexpr Word One(std::uint32_t b, std::uint32_t w, std::string_view name, Kind kind, Unit unit,
                   double def, double min, double max) {
    return {b, 1, w, 1, 1, name, kind, unit, def, min, max, true};
}
constexpr Word Free(std::uint32_t b, std::uint32_t w, std::string_view name, Unit unit,
                    double def) {
    return {b, 1, w, 1, 1, name, Kind::U32, unit, def, 0, 0, false};
}
constexpr Word PerChannel(std::uint32_t b, std::string_view name, Unit unit, double def, double min,
                          double max) {
    return {b, 1, 0, kMaxChannels, 1, name, Kind::F32, unit, def, min, max, true};
}
constexpr Word BankWord(BankSet s, std::uint32_t w, std::string_view name, Kind kind, Unit unit,
                        double def, double min, double max, bool ranged) {
    return {s.first, s.banks, w, 1, 1, name, kind, unit, def, min, max, ranged};
}
constexpr Word BandWord(BankSet s, std::uint32_t w, std::string_view name, Kind kind, Unit unit,
                        double def, double min, double max) {
    return {s.first,       s.banks,       word::Band(0) + w,
            kBandsPerBank, kWordsPerBand, name,
            kind,          unit,          def,
            min,           max,           true};
}

// The words every EQ bank holds, global or the streams'.
constexpr std::array<Word, 6> BankRows(BankSet s) {
    return {{
        BankWord(s, word::kBankChannels, "channels", Kind::U32, Unit::ChannelMask, 0xFFFFFFFF, 0, 0,
                 false),
        BankWord(s, word::kBankGain, "gain", Kind::F32, Unit::Decibel, 0, -24, 24, true),
        BandWord(s, word::kBandType, "type", Kind::U32, Unit::FilterType, 0, 0, kFilterTypes - 1),
        BandWord(s, word::kBandFrequency, "freq", Kind::F32, Unit::Hertz, 1000, 10, 24000),
        BandWord(s, word::kBandGain, "gain", Kind::F32, Unit::Decibel, 0, -24, 24),
        BandWord(s, word::kBandQ, "q", Kind::F32, Unit::Number, 0.70710678118654752, 0.1, 20),
    }};
}

inline constexpr Word kBlockRows[] = {
    Free(block::kSystem, word::kSpeakerMode, "speaker-mode", Unit::SpeakerMode, 0),
    One(block::kSystem, word::kGlide, "glide", Kind::F32, Unit::Millisecond, 20, 1, 1000),
    One(block::kPreamp, word::kPreampGain, "gain", Kind::F32, Unit::Decibel, 0, -24, 24),
    One(block::kStreamGain, word::kStreamGain, "gain", Kind::F32, Unit::Decibel, 0, -60, 24),
    One(block::kStreamGain, word::kWidth, "width", Kind::F32, Unit::Factor, 1, 0, 2),
    PerChannel(block::kChannelGain, "gain", Unit::Decibel, 0, -60, 24),
    PerChannel(block::kChannelDelay, "delay", Unit::Millisecond, 0, 0, 100),
    One(block::kBass, word::kCrossover, "crossover", Kind::F32, Unit::Hertz, 80, 20, 300),
    One(block::kBass, word::kBassLevel, "level", Kind::F32, Unit::Decibel, 0, -24, 12),
    Free(block::kBass, word::kSmallChannels, "small", Unit::ChannelMask, 0),
    Free(block::kBass, word::kLfeBoost, "lfe-boost", Unit::OnOff, 0),
    One(block::kLoudness, word::kLoudnessReference, "reference", Kind::F32, Unit::Decibel, 0, -40,
        0),
    One(block::kLoudness, word::kLoudnessLowHz, "low-freq", Kind::F32, Unit::Hertz, 100, 20, 500),
    One(block::kLoudness, word::kLoudnessHighHz, "high-freq", Kind::F32, Unit::Hertz, 10000, 2000,
        16000),
    One(block::kLoudness, word::kLoudnessLowBoost, "low-boost", Kind::F32, Unit::DecibelPerDecibel,
        0.5, 0, 1),
    One(block::kLoudness, word::kLoudnessHighBoost, "high-boost", Kind::F32,
        Unit::DecibelPerDecibel, 0.25, 0, 1),
    One(block::kLoudness, word::kLoudnessMaxBoost, "max-boost", Kind::F32, Unit::Decibel, 15, 0,
        24),
    One(block::kLimiter, word::kCeiling, "ceiling", Kind::F32, Unit::DecibelFullScale, -1, -30, 0),
    One(block::kLimiter, word::kRelease, "release", Kind::F32, Unit::Millisecond, 100, 1, 2000),
    Free(block::kLimiter, word::kTruePeak, "true-peak", Unit::OnOff, 0),
    One(block::kFold, word::kFoldCentre, "centre", Kind::F32, Unit::Decibel, -3.0103, -24, 0),
    One(block::kFold, word::kFoldSurround, "surround", Kind::F32, Unit::Decibel, -3.0103, -24, 0),
    One(block::kFold, word::kFoldLfe, "lfe", Kind::F32, Unit::Factor, 0, 0, 3.16227766),
    Free(block::kFullRange, word::kFrontSmall, "front-small", Unit::Flag, 0),
    Free(block::kFullRange, word::kCentreSmall, "centre-small", Unit::Flag, 0),
};

constexpr auto Build() {
    constexpr std::size_t plain = std::size(kBlockRows);
    constexpr std::size_t bank = std::tuple_size_v<decltype(BankRows(kGlobalBanks))>;
    std::array<Word, plain + 2 * bank> all{};
    std::size_t n = 0;
    for (const Word& w : kBlockRows)
        all[n++] = w;
    for (const BankSet s : {kGlobalBanks, kStreamBanks})
        for (const Word& w : BankRows(s))
            all[n++] = w;
    return all;
}

constexpr bool Covers(const Word& d, std::uint32_t b, std::uint32_t w) {
    if (b < d.block || b - d.block >= d.blocks || w < d.word)
        return false;
    const std::uint32_t step = w - d.word;
    return step % d.stride == 0 && step / d.stride < d.count;
}
} // namespace detail

// Every word the engine reads, block by block (the EQ banks' words once for each set of banks).
inline constexpr auto kWordTable = detail::Build();

// Where the description of word w of block b stands in kWordTable; nothing for a word the engine
// ignores. (Constant expressions work with the index: compilers that check pointers for null
// under a sanitizer do not take a comparison of a table element's address as constant.)
constexpr std::optional<std::size_t> IndexOf(std::uint32_t b, std::uint32_t w) {
    for (std::size_t i = 0; i < kWordTable.size(); ++i)
        if (detail::Covers(kWordTable[i], b, w))
            return i;
    return std::nullopt;
}

// The description of word w of block b; null for a word the engine ignores.
constexpr const Word* Find(std::uint32_t b, std::uint32_t w) {
    const auto i = IndexOf(b, w);
    return i ? &kWordTable[*i] : nullptr;
}

// A word's default as its 32-bit pattern (floats as IEEE 754 single precision).
constexpr std::uint32_t DefaultBits(const Word& d) {
    return d.kind == Kind::F32 ? std::bit_cast<std::uint32_t>(static_cast<float>(d.def))
                               : static_cast<std::uint32_t>(d.def);
}

// The default of word w of block b; 0 for words the engine ignores.
constexpr std::uint32_t DefaultWord(std::uint32_t b, std::uint32_t w) {
    const auto i = IndexOf(b, w);
    return i ? DefaultBits(kWordTable[*i]) : 0;
}

// How many words of block b the engine reads: one past the last word it knows.
constexpr std::uint32_t WordCount(std::uint32_t b) {
    std::uint32_t n = 0;
    for (const Word& d : kWordTable)
        if (b >= d.block && b - d.block < d.blocks) {
            const std::uint32_t end = d.word + (d.count - 1) * d.stride + 1;
            n = end > n ? end : n;
        }
    return n;
}

// What the engine makes of a float word: outside the range clamped to it, a NaN or an infinity
// taken as the default.
inline float ReadFloat(const Word& d, std::uint32_t bits) {
    const float v = std::bit_cast<float>(bits);
    if (d.kind != Kind::F32 || !d.ranged)
        return v;
    if (!std::isfinite(v))
        return static_cast<float>(d.def);
    const float lo = static_cast<float>(d.min), hi = static_cast<float>(d.max);
    return v < lo ? lo : v > hi ? hi : v;
}

// The EQ bank set a block belongs to, if any.
constexpr std::optional<BankSet> BankOf(std::uint32_t b) {
    for (const BankSet s : {kGlobalBanks, kStreamBanks})
        if (b >= s.first && b - s.first < s.banks)
            return s;
    return std::nullopt;
}

static_assert(DefaultWord(block::kEq, word::Band(0) + word::kBandQ) == 0x3F3504F3u,
              "an untouched band's Q is 1/sqrt(2) rounded to single precision");
static_assert(DefaultWord(block::kStreamEq + 3, word::kBankChannels) == 0xFFFFFFFFu);
static_assert(WordCount(block::kEq) == kBankWords && WordCount(block::kLoudness) == 6);
static_assert(!IndexOf(block::kEq + block::kEqBanks, 0));

} // namespace layout

// How far the global stream's output lags its input, in frames: the limiter's look-ahead and its
// detector's delay while the limiter is on; 0 while it is off (it steps out of the path). The
// meter record carries the value in force.
inline constexpr float kLimiterLookaheadMs = 2.0f;
inline constexpr std::uint32_t kLimiterDetectorDelay = 18;
constexpr std::uint32_t LatencyFrames(double rate, bool limiterOn) {
    if (!limiterOn)
        return 0;
    const double frames = static_cast<double>(kLimiterLookaheadMs) * rate / 1000.0;
    const auto rounded = static_cast<std::uint32_t>(frames + 0.5);
    return (rounded < 1 ? 1 : rounded) + kLimiterDetectorDelay;
}
static_assert(LatencyFrames(48000, true) == 114 && LatencyFrames(44100, true) == 106);

// The 80-byte meter record ReadMeters fills: byte offsets of its little-endian fields.
namespace meter {
inline constexpr std::uint32_t kBytes = 80;
inline constexpr std::uint32_t kSequence = 0;       // u32
inline constexpr std::uint32_t kChannels = 4;       // u16, at most kMaxChannels
inline constexpr std::uint32_t kLatency = 6;        // u16, frames (LatencyFrames)
inline constexpr std::uint32_t kClipped = 8;        // u32
inline constexpr std::uint32_t kGainReduction = 12; // float, dB
inline constexpr std::uint32_t kChannelStride = 8;
// float, linear: channel c's peak and RMS.
constexpr std::uint32_t Peak(std::uint32_t c) {
    return 16 + kChannelStride * c;
}
constexpr std::uint32_t Rms(std::uint32_t c) {
    return 20 + kChannelStride * c;
}
static_assert(Rms(kMaxChannels - 1) + 4 == kBytes);
} // namespace meter

} // namespace riruv
