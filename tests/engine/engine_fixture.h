// RIRUV.DLL loaded by its Windows name through the platform's loader, as the module loads it,
// and helpers to speak its block map.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <gtest/gtest.h>

#include "qxapo/shared/engine_abi.h"
#include "qxplat/windows.h"

namespace riruvtest {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr std::uint32_t kRate = 48000;

inline std::uint32_t F(float v) {
    return std::bit_cast<std::uint32_t>(v);
}

// A block message with the given words present, in the length the module sends.
struct Block {
    BlockMessage message{};
    std::uint32_t size = kBlockHeaderBytes;

    Block(std::uint32_t id, bool enabled, std::initializer_list<std::uint32_t> words = {}) {
        message.messageType = kBlockMessageType;
        message.block = id | (enabled ? kBlockEnabled : 0);
        std::uint32_t n = 0;
        for (std::uint32_t w : words)
            message.data[n++] = w;
        Present(n);
    }
    // Sets word w (growing the present words to cover it).
    Block& Word(std::uint32_t w, std::uint32_t v) {
        message.data[w] = v;
        if (w + 1 > (size - kBlockHeaderBytes) / 4)
            Present(w + 1);
        return *this;
    }
    void Present(std::uint32_t n) {
        const std::uint64_t mask = n >= 64 ? ~0ull : (1ull << n) - 1;
        message.presentLow = static_cast<std::uint32_t>(mask);
        message.presentHigh = static_cast<std::uint32_t>(mask >> 32);
        size = kBlockHeaderBytes + 4 * n;
    }
    void SendTo(EngineStream* s) const { s->SetBlock(size, &message); }
};

// An EQ bank block (global 32-39, local 3-6) with bands of (type, Hz, dB, Q).
struct Band {
    std::uint32_t type;
    float hz, db, q;
};
inline Block EqBank(std::uint32_t id, std::uint32_t channelMask, float gainDb,
                    std::initializer_list<Band> bands) {
    Block b(id, true, {channelMask, F(gainDb)});
    std::uint32_t w = 2;
    for (const Band& band : bands) {
        b.Word(w, band.type).Word(w + 1, F(band.hz)).Word(w + 2, F(band.db)).Word(w + 3, F(band.q));
        w += 4;
    }
    return b;
}

class EngineLibrary : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Found by its bare name, in any letter case, on the loader's search path.
        setenv("QX_DLL_PATH", QXT_RIRUV_DIR, 1);
        module_ = LoadLibraryW(u"riruv.dll");
        ASSERT_NE(module_, nullptr);
        create_ = reinterpret_cast<PFN_CreateQXProc>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, kCreateQXProcName)));
        ASSERT_NE(create_, nullptr);
    }
    static void TearDownTestSuite() {
        if (module_)
            FreeLibrary(module_);
        module_ = nullptr;
        unsetenv("QX_DLL_PATH");
    }
    void SetUp() override {
        ASSERT_NE(create_, nullptr);
        engine_ = create_(0);
        ASSERT_NE(engine_, nullptr);
    }
    void TearDown() override {
        if (engine_)
            engine_->Destroy();
    }

    static HMODULE module_;
    static PFN_CreateQXProc create_;
    EffectsEngine* engine_ = nullptr;
};

inline HMODULE EngineLibrary::module_ = nullptr;
inline PFN_CreateQXProc EngineLibrary::create_ = nullptr;

// Interleaved frames: a sine of amplitude a at f Hz on the listed channels.
inline std::vector<float> Sine(std::uint32_t channels, std::size_t frames, double hz, float a,
                               std::initializer_list<std::uint32_t> on, std::size_t start = 0) {
    std::vector<float> x(frames * channels, 0.0f);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint32_t c : on)
            x[f * channels + c] =
                a *
                static_cast<float>(std::sin(2 * kPi * hz * static_cast<double>(f + start) / kRate));
    return x;
}

inline void Play(EngineStream* s, std::vector<float>& x, std::uint32_t channels,
                 std::uint32_t block = 480) {
    const std::size_t frames = x.size() / channels;
    for (std::size_t at = 0; at < frames; at += block) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(block, frames - at));
        s->Process(x.data() + at * channels, n);
    }
}

// The level in dB of channel c over frames [from, end) relative to amplitude a (RMS based).
inline double LevelDb(const std::vector<float>& x, std::uint32_t channels, std::uint32_t c,
                      std::size_t from, float a) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = from; f < x.size() / channels; ++f, ++n)
        sum += static_cast<double>(x[f * channels + c]) * x[f * channels + c];
    const double rms = std::sqrt(sum / static_cast<double>(n));
    return 20 * std::log10(std::max(rms, 1e-12) / (a / std::sqrt(2.0)));
}

} // namespace riruvtest
