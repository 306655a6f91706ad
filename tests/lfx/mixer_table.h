// The channel mixer's routing as a table of cases, shared by the Linux tests and the Windows
// checks so that both builds are held to the same samples, bit for bit. Plain C++ only.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace mixtable {

// How one destination channel is made from the source frame.
enum class Kind { Copy, PairGain, Quarter, Half, Mean };

struct Term {
    std::uint32_t dst;
    std::uint32_t src; // for Mean: the pair src, src + 1
    Kind kind;
};

struct Row {
    std::uint32_t in;
    std::uint32_t out;
    std::vector<Term> terms; // every other destination channel is 0
};

inline std::vector<Term> Copies(std::initializer_list<std::uint32_t> channels) {
    std::vector<Term> t;
    for (std::uint32_t c : channels)
        t.push_back({c, c, Kind::Copy});
    return t;
}

// The routing users see (docs/module.md), with the cases the mixer settles itself: a mono
// destination takes the mean of the front pair, and a five-channel side keeps its channel 4
// wherever the other side has one.
inline std::vector<Row> Rows() {
    const std::vector<Term> mono = {{0, 0, Kind::PairGain}, {1, 0, Kind::PairGain}};
    const std::vector<Term> wideMono = {
        {0, 0, Kind::Quarter}, {1, 0, Kind::Quarter}, {2, 0, Kind::Half}};
    const std::vector<Term> mean = {{0, 0, Kind::Mean}};
    const std::vector<Term> quadFromWide = {
        {0, 0, Kind::Copy}, {1, 1, Kind::Copy}, {2, 4, Kind::Copy}, {3, 5, Kind::Copy}};
    return {
        {1, 2, mono},
        {1, 3, mono},
        {1, 4, mono},
        {1, 5, mono},
        {1, 6, wideMono},
        {1, 8, wideMono},
        {2, 4, Copies({0, 1})},
        {2, 6, Copies({0, 1})},
        {2, 8, Copies({0, 1})},
        {4, 2, Copies({0, 1})},
        {6, 2, Copies({0, 1})},
        {8, 2, Copies({0, 1})},
        {4, 6, Copies({0, 1, 2, 3})},
        {4, 8, Copies({0, 1, 2, 3})},
        {6, 4, quadFromWide},
        {8, 4, quadFromWide},
        {6, 8, Copies({0, 1, 2, 3, 4, 5})},
        {8, 6, Copies({0, 1, 2, 3, 4, 5})},
        {3, 6, Copies({0, 1})},
        {7, 8, Copies({0, 1, 2, 3, 4, 5})},
        {8, 7, Copies({0, 1, 2, 3, 4, 5})},
        // A mono destination.
        {2, 1, mean},
        {6, 1, mean},
        {8, 1, mean},
        // Five channels on a side: nothing beyond the frame, channel 4 kept.
        {5, 6, Copies({0, 1, 4})},
        {6, 5, Copies({0, 1, 4})},
        {5, 8, Copies({0, 1, 4})},
        {8, 5, Copies({0, 1, 4})},
        {5, 4, Copies({0, 1})},
        {4, 5, Copies({0, 1, 2, 3})},
        {5, 2, Copies({0, 1})},
        {2, 5, Copies({0, 1})},
    };
}

// Source sample of frame f, channel c: distinct for every frame and channel, and exact in
// single precision for up to 4096 channels and 1024 frames.
inline float Sample(std::uint32_t f, std::uint32_t c) {
    return static_cast<float>(c + 1) * 1024.0f + static_cast<float>(f % 1024) * 0.25f;
}

// What a term makes of one source frame, each product rounded to single precision.
inline float Apply(const Term& t, const float* s) {
    volatile float v = 0.0f;
    switch (t.kind) {
    case Kind::Copy:
        v = s[t.src];
        break;
    case Kind::PairGain:
        v = 0.7f * s[t.src];
        break;
    case Kind::Quarter:
        v = 0.25f * s[t.src];
        break;
    case Kind::Half:
        v = 0.5f * s[t.src];
        break;
    case Kind::Mean:
        v = 0.5f * (s[t.src] + s[t.src + 1]);
        break;
    }
    return v;
}

inline std::uint32_t Bits(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// FNV-1a over the bytes of the samples.
inline std::uint64_t Checksum(const float* samples, std::size_t count) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples);
    for (std::size_t i = 0; i < count * sizeof(float); ++i) {
        h ^= bytes[i];
        h *= 1099511628211ull;
    }
    return h;
}

// Frames in the checksummed mixes: not a multiple of any vector width.
inline constexpr std::uint32_t kChecksumFrames = 37;

// The checksum of MixChannels's output for every pair of channel counts from 1 to 8 (index
// [in - 1][out - 1]), from Sample over kChecksumFrames frames into a destination of 1.5f.
inline constexpr std::uint64_t kPairChecksums[8][8] = {
    {0xB8987CB38075B41Eull, 0x4581632546C0011Full, 0xEE9706BE40B04B0Full, 0x31B90B9C44DBA1FFull,
     0xE8FADA978796F16Full, 0xDBD090473E7E8266ull, 0x2A0ECD132EC7B466ull, 0x1AD9054D7F051F66ull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0x425D2DFC880CDD1Dull, 0x11A927857F34D20Dull,
     0xD21337F19C0E21BDull, 0xC13C2BD759C6E8ADull, 0xF8473505F43A685Dull, 0x07D571434DF1E14Dull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0xFF74839896EF22CEull, 0x11A927857F34D20Dull,
     0xD21337F19C0E21BDull, 0xC13C2BD759C6E8ADull, 0xF8473505F43A685Dull, 0x07D571434DF1E14Dull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0x425D2DFC880CDD1Dull, 0x8E91FE35B7550285ull,
     0x35065FDD8A92F675ull, 0xD23E381D0CD984A5ull, 0xAD03E1E111163095ull, 0x2A87EB8EA158A6C5ull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0x425D2DFC880CDD1Dull, 0x11A927857F34D20Dull,
     0x0369219A1D6606CEull, 0x2B0A70C75590E77Eull, 0x81FD8A125BDFA97Eull, 0x973FB9EC9C717BFEull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0x425D2DFC880CDD1Dull, 0x7BCDAFCEA3791A0Dull,
     0x731C02372C31E17Eull, 0x1EE704DCDE893185ull, 0x42666F0844744BB5ull, 0x3913079B7C9FBAA5ull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0x425D2DFC880CDD1Dull, 0x7BCDAFCEA3791A0Dull,
     0x731C02372C31E17Eull, 0x1EE704DCDE893185ull, 0xA118361BF2427E4Eull, 0x3913079B7C9FBAA5ull},
    {0xED30F69742EEA3DEull, 0x23AD646B62ED5E6Dull, 0x425D2DFC880CDD1Dull, 0x7BCDAFCEA3791A0Dull,
     0x731C02372C31E17Eull, 0x1EE704DCDE893185ull, 0x42666F0844744BB5ull, 0xF6F2D6D8E9821534ull},
};

} // namespace mixtable
