// The engine's 32-bit Windows DLL under Wine: found by its bare name, driven through its ABI,
// with SSE2 math (so that flush-to-zero works) and the caller's floating-point state kept.
#include <windows.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "qxapo/shared/engine_abi.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

std::uint32_t F(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    return u;
}

void Send(EngineStream* s, std::uint32_t id, bool on, std::vector<std::uint32_t> words) {
    BlockMessage m{};
    m.messageType = kBlockMessageType;
    m.block = id | (on ? kBlockEnabled : 0);
    for (std::size_t i = 0; i < words.size(); ++i)
        m.data[i] = words[i];
    const auto n = static_cast<std::uint32_t>(words.size());
    m.presentLow = n >= 32 ? ~0u : (1u << n) - 1;
    s->SetBlock(16 + 4 * n, &m);
}

class Win32Engine : public testing::Test {
  protected:
    void SetUp() override {
        module_ = LoadLibraryW(L"riruv.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
        create_ = reinterpret_cast<PFN_CreateQXProc>(
            reinterpret_cast<void (*)()>(GetProcAddress(module_, kCreateQXProcName)));
        ASSERT_NE(create_, nullptr);
    }
    void TearDown() override {
        if (module_) {
            EXPECT_TRUE(FreeLibrary(module_));
        }
    }
    HMODULE module_ = nullptr;
    PFN_CreateQXProc create_ = nullptr;
};

TEST_F(Win32Engine, LimitsAnEqualisedSineUnderItsCeiling) {
    EffectsEngine* engine = create_(0);
    ASSERT_NE(engine, nullptr);
    EngineStream* g = engine->OpenGlobalStream(2, 48000);
    ASSERT_NE(g, nullptr);
    Send(g, 32, true, {~0u, F(0), 1, F(1000), F(12), F(1)});
    Send(g, 29, true, {F(-3.0f), F(50.0f), 1});
    std::vector<float> x(2 * 48000);
    for (std::size_t f = 0; f < 48000; ++f)
        x[2 * f] = x[2 * f + 1] = 0.5f * static_cast<float>(std::sin(2 * kPi * 1000 * f / 48000));
    for (std::size_t at = 0; at < 48000; at += 480)
        g->Process(x.data() + 2 * at, 480);
    float peak = 0;
    for (float v : x) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::max(peak, std::fabs(v));
    }
    EXPECT_LE(peak, 0.70795f); // -3 dBFS
    EXPECT_GT(peak, 0.6f);     // the EQ lifted the sine above it
    MeterRecord m;
    engine->ReadMeters(&m);
    std::uint32_t sequence;
    std::uint16_t channels, latency;
    std::memcpy(&sequence, m.bytes, 4);
    std::memcpy(&channels, m.bytes + 4, 2);
    std::memcpy(&latency, m.bytes + 6, 2);
    EXPECT_EQ(sequence, 1u);
    EXPECT_EQ(channels, 2u);
    EXPECT_EQ(latency, 96u + 18u); // the limiter's look-ahead at 48 kHz and its detector
    engine->Destroy();
}

// With SSE2 math the filters flush their decaying state to zero; the caller's control word is
// given back unchanged.
TEST_F(Win32Engine, FlushesDenormalsAndRestoresTheControlWord) {
    EffectsEngine* engine = create_(0);
    EngineStream* l = engine->OpenLocalStream(2, 2, 48000);
    ASSERT_NE(l, nullptr);
    Send(l, 3, true, {~0u, F(0), 4, F(30), F(0), F(8.0f)});
    std::vector<float> x(2 * 48000 * 12, 0.0f); // long enough to decay below 1e-30
    x[0] = x[1] = 1.0f;
    const unsigned before = _mm_getcsr();
    for (std::size_t at = 0; at < x.size() / 2; at += 480)
        l->Process(x.data() + 2 * at, 480);
    EXPECT_EQ(_mm_getcsr(), before);
    for (float v : x)
        ASSERT_NE(std::fpclassify(v), FP_SUBNORMAL);
    EXPECT_EQ(x.back(), 0.0f);
    engine->Destroy();
}

} // namespace
