// Processing as the certification suite checks it: every valid frame count up to the locked
// maximum, 240 and 480 frames at every rate, in place and out of place, an output prefilled with
// +infinity that comes back finite, and the frame count and flags each class promises.
#include "conformance_fixture.h"

namespace qxtest::conformance {
namespace {

class Processing : public Conformance {
  protected:
    // The channel counts a lock of the class under test gets: equal for the GFX, which must
    // keep them; an up-mix for the LFX.
    UINT32 OutChannels(UINT32 in) const { return IsGfx(GetParam()) ? in : 6; }

    // Checks one valid call: the count and flags promised, every output sample finite, and for
    // equal channel counts through a pass-through engine the input unchanged.
    void ExpectProcessed(Connection& c, const APO_CONNECTION_PROPERTY& out, UINT32 frames,
                         const char* what) {
        EXPECT_EQ(out.u32ValidFrameCount, frames) << what;
        EXPECT_EQ(out.u32BufferFlags, BUFFER_VALID) << what;
        EXPECT_EQ(c.FirstNonFinite(frames), -1) << what << ", " << frames << " frames";
        if (Recording() && c.inChannels() == c.outChannels()) {
            EXPECT_TRUE(c.OutputEqualsInput(frames)) << what << ", " << frames << " frames";
        }
    }
};

// Every count from 1 to the locked maximum, out of place and, where the flags allow it, in
// place; the engine sees each call with its frame count.
TEST_P(Processing, EveryFrameCountUpToTheMaximum) {
    APO_REG_PROPERTIES* props = nullptr;
    {
        Apo probe = Create(*GetParam().cls->clsid);
        ASSERT_TRUE(probe);
        ASSERT_EQ(probe.apo->GetRegistrationProperties(&props), S_OK);
    }
    const bool inPlaceAllowed = (props->Flags & APO_FLAG_INPLACE) != 0;
    CoTaskMemFree(props);

    struct Layout {
        const char* name;
        UINT32 in, out;
        bool inPlace;
    };
    std::vector<Layout> layouts = {{"out of place", 2, OutChannels(2), false}};
    if (inPlaceAllowed)
        layouts.push_back({"in place", 2, 2, true});

    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::size_t callsBefore = Recording() ? ProcessCalls().size() : 0;
        Apo a = NewInitialized();
        ASSERT_TRUE(a);
        constexpr UINT32 kMax = 480;
        Connection c(FloatType(l.in, 48000.0f, UsualMask(l.in)),
                     FloatType(l.out, 48000.0f, UsualMask(l.out)), l.in, l.out, kMax, l.inPlace);
        ASSERT_EQ(c.Lock(a.config.get()), S_OK);
        for (UINT32 frames = 1; frames <= kMax; ++frames) {
            APO_CONNECTION_PROPERTY out = c.Process(a.rt.get(), frames);
            ExpectProcessed(c, out, frames, l.name);
            if (HasFailure())
                break;
        }
        EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
        if (Recording()) {
            const auto calls = ProcessCalls();
            ASSERT_EQ(calls.size() - callsBefore, kMax) << "one engine call per valid buffer";
            for (UINT32 i = 0; i < kMax; ++i)
                EXPECT_EQ(calls[callsBefore + i].args[0], i + 1);
        }
    }
}

// 240 and 480 frames at every common rate and at both ends of the accepted range, each rate on a
// new object locked with a maximum of 480.
TEST_P(Processing, HalfAndFullPeriodAtEveryRate) {
    const float rates[] = {10.0f,     8000.0f,   11025.0f,  16000.0f, 22050.0f,
                           32000.0f,  44100.0f,  48000.0f,  88200.0f, 96000.0f,
                           176400.0f, 192000.0f, 352800.0f, 384000.0f};
    for (float rate : rates) {
        SCOPED_TRACE(testing::Message() << rate << " frames per second");
        Apo a = NewInitialized();
        ASSERT_TRUE(a);
        const UINT32 out = OutChannels(2);
        Connection c(FloatType(2, rate, 0x3), FloatType(out, rate, UsualMask(out)), 2, out, 480,
                     false);
        ASSERT_EQ(c.Lock(a.config.get()), S_OK);
        for (UINT32 frames : {240u, 480u, 240u}) {
            APO_CONNECTION_PROPERTY o = c.Process(a.rt.get(), frames);
            ExpectProcessed(c, o, frames, "valid");
        }
        EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
    }
}

// A silent input comes back silent with its frame count, an invalid one leaves the output
// connection as it was; neither reaches the engine, and valid buffers around them still do.
TEST_P(Processing, SilentAndInvalidBuffers) {
    Apo a = NewInitialized();
    ASSERT_TRUE(a);
    const UINT32 out = OutChannels(2);
    Connection c(FloatType(2, 48000.0f, 0x3), FloatType(out, 48000.0f, UsualMask(out)), 2, out, 480,
                 false);
    ASSERT_EQ(c.Lock(a.config.get()), S_OK);
    const std::size_t before = Recording() ? ProcessCalls().size() : 0;

    APO_CONNECTION_PROPERTY o = c.Process(a.rt.get(), 480, BUFFER_SILENT);
    EXPECT_EQ(o.u32ValidFrameCount, 480u);
    EXPECT_EQ(o.u32BufferFlags, BUFFER_SILENT);

    o = c.Process(a.rt.get(), 240, BUFFER_INVALID);
    EXPECT_EQ(o.u32ValidFrameCount, 0xFFFFFFFFu) << "the output connection is left as it was";
    EXPECT_EQ(o.u32BufferFlags, BUFFER_SILENT) << "the flags are left as they were";

    o = c.Process(a.rt.get(), 480);
    ExpectProcessed(c, o, 480, "valid after silent and invalid");
    EXPECT_EQ(a.config->UnlockForProcess(), S_OK);
    if (Recording()) {
        EXPECT_EQ(ProcessCalls().size() - before, 1u) << "only the valid buffer is processed";
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, Processing, ::testing::ValuesIn(AllParams()), ParamName);

} // namespace
} // namespace qxtest::conformance
