// LFX streaming: the lock's stream and first feed, APOProcess's buffer cases with the engine on
// the wider side, an engine that goes away under a locked LFX, and the audio service playing
// streams of other channel counts than the endpoint's.
#include <cmath>

#include "lfx_fixture.h"
#include "qxapo/lfx/channel_mixer.h"

namespace lfxtest {
namespace {

using qxrec::Call;

constexpr float kGain = 2.0f; // the recording engine's: exact, and shows where it worked

class LfxStreaming : public LfxTest {
  protected:
    void SetUp() override {
        LfxTest::SetUp();
        guid_ = AddEndpoint();
        NameEndpoint(fx_, guid_);
    }
    void UseGain() {
        qxrec::Config config;
        config.gain = kGain;
        rec.Configure(config);
    }
    // What the mixer makes of c's input, with the engine's gain on the result.
    static std::vector<float> Mixed(Connections& c, UINT32 frames, float gain) {
        std::vector<float> out(std::size_t{c.outChannels} * frames);
        qxapo::lfx::MixChannels(c.inBuffer.data(), c.inChannels, out.data(), c.outChannels, frames);
        for (float& v : out)
            v *= gain;
        return out;
    }

    std::u16string guid_;
    qxtest::FakeStore fx_;
};

struct ProcessCase {
    const char* name;
    UINT32 in, out;
    bool sameBuffer;
    UINT32 frames;
};

// With an engine: the stream sees the wider side, the up-mix before it and the down-mix after.
TEST_F(LfxStreaming, TheEngineWorksOnTheSideWithMoreChannels) {
    const ProcessCase cases[] = {
        {"equal, in place", 2, 2, true, 480},  {"equal, separate", 2, 2, false, 480},
        {"stereo to 5.1", 2, 6, false, 480},   {"5.1 to stereo", 6, 2, false, 480},
        {"mono to stereo", 1, 2, false, 480},  {"7.1 to quad", 8, 4, false, 240},
        {"part of a buffer", 2, 6, false, 100}};
    for (const ProcessCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        rec.Reset();
        qxapo::shared::ResetSlots();
        Claim(guid_);
        UseGain();
        Lfx lfx;
        ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
        Connections c(pc.in, pc.out, pc.sameBuffer);
        ASSERT_EQ(c.Lock(lfx), S_OK);
        auto opened = Calls(Call::OpenLocalStream);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].args[0], pc.in);
        EXPECT_EQ(opened[0].args[1], pc.out);

        c.Pattern();
        std::fill(c.outBuffer.begin(), c.outBuffer.end(), 9.0f);
        const bool upmix = pc.in < pc.out;
        // What enters the engine: the input, or the up-mixed output.
        std::vector<float> entering =
            upmix ? Mixed(c, pc.frames, 1.0f)
                  : std::vector<float>(c.inBuffer.begin(),
                                       c.inBuffer.begin() + std::size_t{pc.in} * pc.frames);
        // What leaves: the engine's gain on the mix of the input.
        std::vector<float> leaving = Mixed(c, pc.frames, kGain);
        c.Process(lfx, pc.frames, BUFFER_VALID);

        auto processed = Calls(Call::Process);
        ASSERT_EQ(processed.size(), 1u);
        EXPECT_EQ(processed[0].stream, opened[0].stream);
        EXPECT_EQ(processed[0].args[0], pc.frames);
        EXPECT_EQ(processed[0].args[1], std::max(pc.in, pc.out));
        EXPECT_EQ(processed[0].checksum, qxrec::Checksum(entering.data(), entering.size()));
        const float* out = pc.sameBuffer ? c.inBuffer.data() : c.outBuffer.data();
        for (std::size_t i = 0; i < leaving.size(); ++i)
            ASSERT_EQ(out[i], leaving[i]) << "sample " << i;
        if (!pc.sameBuffer) {
            for (std::size_t i = leaving.size(); i < c.outBuffer.size(); ++i)
                ASSERT_EQ(c.outBuffer[i], 9.0f) << "beyond the valid frames, sample " << i;
        }
        EXPECT_EQ(c.outProp.u32ValidFrameCount, pc.frames);
        EXPECT_EQ(c.outProp.u32BufferFlags, BUFFER_VALID);
        EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
        EXPECT_EQ(Calls(Call::CloseLocalStream).size(), 1u);
    }
}

// Silent and invalid buffers, with and without an engine: nothing is mixed or processed.
TEST_F(LfxStreaming, SilentAndInvalidBuffersAreNotProcessed) {
    for (bool engine : {true, false}) {
        SCOPED_TRACE(engine ? "engine" : "no engine");
        rec.Reset();
        qxapo::shared::ResetSlots();
        if (engine)
            Claim(guid_);
        Lfx lfx;
        ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
        Connections c(2, 6);
        ASSERT_EQ(c.Lock(lfx), S_OK);
        c.Pattern();
        std::fill(c.outBuffer.begin(), c.outBuffer.end(), 9.0f);

        c.outProp.u32ValidFrameCount = 7;
        c.Process(lfx, 300, BUFFER_SILENT);
        EXPECT_EQ(c.outProp.u32ValidFrameCount, 300u);
        EXPECT_EQ(c.outProp.u32BufferFlags, BUFFER_SILENT);

        for (UINT32 flags : {0u, 3u, 7u}) {
            c.outProp.u32ValidFrameCount = 7;
            c.outProp.u32BufferFlags = BUFFER_VALID;
            c.Process(lfx, 300, flags);
            EXPECT_EQ(c.outProp.u32ValidFrameCount, 7u) << flags;
            EXPECT_EQ(c.outProp.u32BufferFlags, BUFFER_VALID) << flags;
        }
        for (float v : c.outBuffer)
            ASSERT_EQ(v, 9.0f);
        EXPECT_TRUE(Calls(Call::Process).empty());
        EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
    }
}

TEST_F(LfxStreaming, WithoutAnEngineBuffersAreOnlyMixed) {
    struct Case {
        const char* name;
        bool claimBefore;     // the endpoint's engine exists at Initialize
        qxrec::Config config; // what the engine answers
    } cases[] = {{"no engine", false, {}}, {"no stream", true, {0, 1, kGain, 0}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        rec.Reset();
        qxapo::shared::ResetSlots();
        if (k.claimBefore)
            Claim(guid_);
        rec.Configure(k.config);
        Params params(EndpointId(guid_));
        params.All(1, 3);
        Lfx lfx;
        ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
        Connections c(2, 6);
        ASSERT_EQ(c.Lock(lfx), S_OK);
        c.Pattern();
        std::vector<float> expected = Mixed(c, 480, 1.0f);
        c.Process(lfx, 480, BUFFER_VALID);
        EXPECT_EQ(c.outBuffer, expected);
        EXPECT_EQ(c.outProp.u32BufferFlags, BUFFER_VALID);
        EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
        for (const auto& r : rec.Calls())
            EXPECT_TRUE(r.call == Call::Create || r.call == Call::OpenLocalStream)
                << "call " << static_cast<int>(r.call);
    }
}

// The endpoint's GFX unlocks first and destroys the engine: the LFX goes on mixing and never
// calls the engine or its stream again.
TEST_F(LfxStreaming, AStreamWhoseEngineIsGoneIsDroppedWithoutACall) {
    qxapo::shared::SlotHold hold = Claim(guid_);
    Params params(EndpointId(guid_));
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
    Connections c(6, 2);
    ASSERT_EQ(c.Lock(lfx), S_OK);
    c.Pattern();
    c.Process(lfx, 480, BUFFER_VALID);
    ASSERT_EQ(Calls(Call::Process).size(), 1u);

    qxapo::shared::ReleaseSlot(hold, nullptr);
    const std::size_t destroyedAt = rec.Calls().size();
    ASSERT_EQ(rec.Calls().back().call, Call::Destroy);
    // A new GFX on another endpoint takes the slot: the LFX must not reach its engine either.
    Claim(qxtest::UniqueGuid());

    c.Pattern();
    std::vector<float> expected = Mixed(c, 480, 1.0f);
    c.Process(lfx, 480, BUFFER_VALID);
    EXPECT_EQ(c.outBuffer, expected);
    // A new ParamTime announced as the GFX would: read back as a VT_UI4, it makes the feed walk
    // all 27 blocks, none of which may reach the stream.
    params.All(1, 4);
    WriteUInt(DeviceStore(guid_).get(), qxapo::com::kParamTimeKey, 4);
    qx::devices::flush_notifications();
    params.All(0, 5);
    EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), S_OK);
    EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
    auto calls = rec.Calls();
    for (std::size_t i = destroyedAt; i < calls.size(); ++i)
        EXPECT_EQ(calls[i].call, Call::Create) << "no call after Destroy but the next engine's";
}

// A notification's feed sits in SetBlock holding the block lock: APOProcess's try fails, and
// the buffer is processed all the same, without waiting.
TEST_F(LfxStreaming, ABufferIsProcessedWhileAFeedHoldsTheBlockLock) {
    Claim(guid_);
    Params params(EndpointId(guid_));
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
    Connections c(6, 2);
    ASSERT_EQ(c.Lock(lfx), S_OK);
    qxrec::Config config;
    config.gain = kGain;
    config.setBlockDelayMs = 500;
    rec.Configure(config);
    params.Switch(3, 1);
    params.ParamTime(5);
    // Announced to the registered LFX on the notification thread, which feeds block 3.
    WriteUInt(DeviceStore(guid_).get(), qxapo::com::kParamTimeKey, 5);
    ASSERT_TRUE(WaitUntil([&] { return rec.Begun(Call::SetBlock) == 1; }));

    c.Pattern();
    std::vector<float> expected = Mixed(c, 480, kGain);
    c.Process(lfx, 480, BUFFER_VALID);
    EXPECT_TRUE(Calls(Call::SetBlock).empty()) << "the feed was still inside SetBlock";
    ASSERT_EQ(Calls(Call::Process).size(), 1u);
    EXPECT_EQ(c.outBuffer, expected);
    qx::devices::flush_notifications();
    EXPECT_EQ(Calls(Call::SetBlock).size(), 1u);
    EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
}

TEST_F(LfxStreaming, LockReturnsTheFrameworksResultWhateverTheEngineOrTheClientDo) {
    Claim(guid_);
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
    Connections c(2, 2);
    {
        qx::faults::Scoped refused({"RegisterEndpointNotificationCallback"});
        EXPECT_EQ(c.Lock(lfx), S_OK);
    }
    EXPECT_EQ(c.Lock(lfx), APOERR_APO_LOCKED);
    EXPECT_EQ(Calls(Call::OpenLocalStream).size(), 1u) << "a refused lock opens nothing";
    EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
    EXPECT_EQ(lfx.config->UnlockForProcess(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(Calls(Call::CloseLocalStream).size(), 1u);
}

// A media type that answers with its record alone (no wave format): the counts and the rate
// come from the record rather than from a null wave format.
TEST_F(LfxStreaming, AMediaTypeWithoutAWaveFormatGivesItsRecordsCounts) {
    Claim(guid_);
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
    Connections c(6, 2);
    c.formats.push_back(qxtest::ScriptedMediaType::Reporting(
        qxtest::Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 6, 4, 32, 44100.0f)));
    c.in.pFormat = c.formats.back().get();
    c.formats.push_back(qxtest::ScriptedMediaType::Reporting(
        qxtest::Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 2, 4, 32, 44100.0f)));
    c.out.pFormat = c.formats.back().get();
    ASSERT_EQ(c.Lock(lfx), S_OK);
    auto opened = Calls(Call::OpenLocalStream);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].args[0], 6u);
    EXPECT_EQ(opened[0].args[1], 2u);
    EXPECT_EQ(opened[0].args[2], 44100u);
    EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
}

// A host that releases a locked LFX without unlocking it: later notifications must not reach
// the freed object.
TEST_F(LfxStreaming, AnLfxReleasedWhileLockedHearsNoMoreNotifications) {
    Claim(guid_);
    Params params(EndpointId(guid_));
    {
        Lfx lfx;
        ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
        Connections c(2, 2);
        ASSERT_EQ(c.Lock(lfx), S_OK);
    }
    params.All(1, 6);
    WriteUInt(DeviceStore(guid_).get(), qxapo::com::kParamTimeKey, 6);
    qx::devices::flush_notifications();
    EXPECT_TRUE(Calls(Call::SetBlock).empty());
}

// A source whose every frame and channel carries its own value.
class PatternSource final : public qx::audio::Source {
  public:
    explicit PatternSource(UINT32 channels) : channels_(channels) {}
    UINT32 channels() const noexcept override { return channels_; }
    Chunk read(float* out, UINT32 frames) noexcept override {
        for (UINT32 f = 0; f < frames; ++f, ++frame_)
            for (UINT32 c = 0; c < channels_; ++c)
                out[std::size_t{f} * channels_ + c] = Value(frame_, c);
        return {frames, false};
    }
    static float Value(UINT64 frame, UINT32 c) {
        return static_cast<float>(c + 1) / 16.0f + static_cast<float>(frame % 4096) / 65536.0f;
    }

  private:
    UINT32 channels_;
    UINT64 frame_ = 0;
};

// Through the audio service: streams of 2 and 6 channels on a 5.1 and a stereo endpoint. The
// sink hears exactly the LFX's output, with the engine's gain on it.
TEST_F(LfxStreaming, TheServicePlaysOtherChannelCountsThroughTheMixerAndTheEngine) {
    struct Case {
        UINT32 stream;
        WORD endpoint;
        DWORD mask;
    } cases[] = {{2, 6, 0x3F}, {6, 2, 0x3}, {1, 2, 0x3}, {2, 2, 0x3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.stream << " -> " << k.endpoint);
        rec.Reset();
        qxapo::shared::ResetSlots();
        const std::u16string guid = AddEndpoint(k.endpoint, k.mask);
        Claim(guid);
        UseGain();
        constexpr UINT32 kPeriods = 4;
        qx::audio::MemorySink sink(k.endpoint, 480 * kPeriods);
        ASSERT_EQ(Service().start_endpoint(guid, {qx::audio::Pacing::Offline, 0, &sink, true}),
                  S_OK);
        qx::audio::StreamId id = 0;
        ASSERT_EQ(Service().add_stream(guid, std::make_shared<PatternSource>(k.stream), &id), S_OK);
        ASSERT_EQ(Service().run_periods(guid, kPeriods), S_OK);
        qx::audio::StreamStatus status;
        ASSERT_EQ(Service().stream_status(guid, id, &status), S_OK);
        ASSERT_TRUE(status.lfx_active);
        EXPECT_EQ(status.lfx_input_channels, k.stream);
        EXPECT_EQ(status.lfx_output_channels, k.endpoint);
        ASSERT_EQ(Service().stop_endpoint(guid), S_OK);

        auto processed = Calls(Call::Process);
        ASSERT_EQ(processed.size(), kPeriods);
        EXPECT_EQ(processed[0].args[1], std::max<UINT32>(k.stream, k.endpoint));
        std::vector<float> samples = sink.samples();
        ASSERT_EQ(samples.size(), std::size_t{480} * kPeriods * k.endpoint);
        std::vector<float> frame(k.stream), mixed(k.endpoint);
        for (UINT64 f = 0; f < 480 * kPeriods; ++f) {
            for (UINT32 c = 0; c < k.stream; ++c)
                frame[c] = PatternSource::Value(f, c);
            qxapo::lfx::MixChannels(frame.data(), k.stream, mixed.data(), k.endpoint, 1);
            for (UINT32 c = 0; c < k.endpoint; ++c)
                ASSERT_EQ(samples[f * k.endpoint + c], kGain * mixed[c])
                    << "frame " << f << " channel " << c;
        }
        EXPECT_EQ(Calls(Call::CloseLocalStream).size(), 1u);
    }
}

} // namespace
} // namespace lfxtest
