// The GFX streaming: what the lock sends to the engine and in which order, audio through the
// engine and past it, every buffer case of APOProcess, and the unlock.
#include <algorithm>
#include <cstring>
#include <random>

#include "gfx_fixture.h"
#include "tests/framework/media_types.h"

namespace qxtest {
namespace {

using qx::audio::EndpointConfig;
using qx::audio::MemorySink;
using qx::audio::Pacing;
using qxrec::Call;

constexpr UINT32 kPeriod = 480;

// The GFX's blocks all switched on with data, and a ParamTime, so that the lock's feed sends.
void SwitchAllOn(ParameterStoreFixture& store, DWORD paramTime) {
    for (UINT32 id : {0u, 1u, 23u, 24u, 25u, 27u, 29u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u}) {
        store.Switch(id, 1);
        store.Data(id, 16);
    }
    store.ParamTime(paramTime);
}

TEST_F(GfxTest, LockOpensTheStreamThenSendsTheBlocksThenTheVolume) {
    TestEndpoint endpoint;
    ParameterStoreFixture store(endpoint.id, UniqueDeviceNumber());
    SwitchAllOn(store, 11);
    endpoint.SetVolume(0.5f);
    MemorySink sink(2, kPeriod);
    ASSERT_EQ(Service().start_endpoint(endpoint.guidText, {Pacing::Offline, 0, &sink, true}), S_OK);
    qx::audio::EndpointStatus status;
    ASSERT_EQ(Service().status(endpoint.guidText, &status), S_OK);
    ASSERT_TRUE(status.gfx_active) << std::hex << status.gfx_error;

    const auto calls = rec.Calls();
    ASSERT_GE(calls.size(), 18u);
    EXPECT_EQ(calls[0].call, Call::Create);
    EXPECT_EQ(calls[0].args[0], 0u);
    EXPECT_EQ(calls[1].call, Call::OpenGlobalStream);
    EXPECT_EQ(calls[1].args[0], 2u);
    EXPECT_EQ(calls[1].args[1], 48000u);
    const UINT32 ids[] = {0, 1, 23, 24, 25, 27, 29, 32, 33, 34, 35, 36, 37, 38, 39};
    for (UINT32 i = 0; i < 15; ++i) {
        ASSERT_EQ(calls[2 + i].call, Call::SetBlock) << i;
        std::uint32_t size = 0;
        BlockMessage m = rec.Message(calls[2 + i], &size);
        EXPECT_EQ(m.block, ids[i] | kBlockEnabled);
        EXPECT_EQ(size, 32u);
        EXPECT_EQ(calls[2 + i].stream, calls[1].stream);
    }
    EXPECT_EQ(calls[17].call, Call::SetMasterVolume);
    EXPECT_EQ(calls[17].volume, 0.5f);
    EXPECT_EQ(Service().stop_endpoint(endpoint.guidText), S_OK);
}

TEST_F(GfxTest, AudioComesOutAsTheEngineProcessedIt) {
    rec.Configure({0, 0, 0.5f});
    TestEndpoint endpoint;
    constexpr UINT64 kPeriods = 20;
    MemorySink sink(2, kPeriod * kPeriods);
    ASSERT_EQ(Service().start_endpoint(endpoint.guidText, {Pacing::Offline, 0, &sink, true}), S_OK);
    qx::audio::StreamId id;
    ASSERT_EQ(Service().add_stream(endpoint.guidText, Sine(2), &id), S_OK);
    ASSERT_EQ(Service().run_periods(endpoint.guidText, kPeriods), S_OK);
    ASSERT_EQ(Service().stop_endpoint(endpoint.guidText), S_OK);

    const std::vector<float> in = SineFrames(2, kPeriod * kPeriods);
    const std::vector<float> out = sink.samples();
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], in[i] * 0.5f) << i;
    // The engine saw every period, in place, with the mix as it came.
    const auto processed = rec.Calls(Call::Process);
    ASSERT_EQ(processed.size(), kPeriods);
    for (UINT64 p = 0; p < kPeriods; ++p) {
        EXPECT_EQ(processed[p].args[0], kPeriod);
        EXPECT_EQ(processed[p].args[1], 2u);
        EXPECT_EQ(processed[p].checksum, qxrec::Checksum(in.data() + p * kPeriod * 2, kPeriod * 2))
            << p;
    }
}

TEST_F(GfxTest, WithoutAnEngineAudioPassesThroughUnchanged) {
    qx::faults::Scoped noEngine({"LoadLibraryW", qx::faults::When::Always, 1, u"riruv", 126});
    TestEndpoint endpoint;
    constexpr UINT64 kPeriods = 10;
    MemorySink sink(2, kPeriod * kPeriods);
    ASSERT_EQ(Service().start_endpoint(endpoint.guidText, {Pacing::Offline, 0, &sink, true}), S_OK);
    qx::audio::EndpointStatus status;
    ASSERT_EQ(Service().status(endpoint.guidText, &status), S_OK);
    EXPECT_TRUE(status.gfx_active);
    qx::audio::StreamId id;
    ASSERT_EQ(Service().add_stream(endpoint.guidText, Sine(2), &id), S_OK);
    ASSERT_EQ(Service().run_periods(endpoint.guidText, kPeriods), S_OK);
    ASSERT_EQ(Service().stop_endpoint(endpoint.guidText), S_OK);
    const std::vector<float> in = SineFrames(2, kPeriod * kPeriods);
    const std::vector<float> out = sink.samples();
    ASSERT_EQ(out.size(), in.size());
    EXPECT_EQ(std::memcmp(out.data(), in.data(), in.size() * sizeof(float)), 0);
    EXPECT_TRUE(rec.Calls().empty());
}

// Arbitrary bit patterns (NaNs and infinities among them) in a buffer.
void FillBits(std::vector<float>& buffer, unsigned seed) {
    std::mt19937 bits(seed);
    for (float& f : buffer) {
        std::uint32_t b = bits();
        std::memcpy(&f, &b, sizeof(f));
    }
}

class Process_ : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        gfx_ = std::make_unique<DirectGfx>();
        ASSERT_TRUE(gfx_->apo);
    }
    void Start(bool engine, bool inPlace, UINT32 channels = 2) {
        if (!engine)
            noEngine_ = std::make_unique<qx::faults::Scoped>(
                qx::faults::Fault{"LoadLibraryW", qx::faults::When::Always, 1, u"riruv", 126});
        ASSERT_EQ(gfx_->Initialize(endpoint_), S_OK);
        ASSERT_EQ(gfx_->Lock(channels, 48000.0f, kPeriod, inPlace), S_OK);
    }
    void TearDown() override {
        if (gfx_)
            gfx_->Unlock();
        gfx_.reset();
        GfxTest::TearDown();
    }
    TestEndpoint endpoint_;
    std::unique_ptr<DirectGfx> gfx_;
    std::unique_ptr<qx::faults::Scoped> noEngine_;
};

TEST_F(Process_, SilentInputMarksTheOutputSilentAndCallsNothing) {
    Start(true, false);
    FillBits(gfx_->output, 1);
    const std::vector<float> before = gfx_->output;
    gfx_->Process(123, BUFFER_SILENT);
    EXPECT_EQ(gfx_->outProp.u32ValidFrameCount, 123u);
    EXPECT_EQ(gfx_->outProp.u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(std::memcmp(gfx_->output.data(), before.data(), before.size() * 4), 0);
    EXPECT_EQ(Count(Call::Process), 0u);
}

TEST_F(Process_, InvalidInputLeavesTheOutputRecordAsItWas) {
    Start(true, false);
    gfx_->outProp.u32ValidFrameCount = 77;
    gfx_->outProp.u32BufferFlags = BUFFER_SILENT;
    FillBits(gfx_->output, 2);
    const std::vector<float> before = gfx_->output;
    gfx_->Process(kPeriod, BUFFER_INVALID);
    EXPECT_EQ(gfx_->outProp.u32ValidFrameCount, 77u);
    EXPECT_EQ(gfx_->outProp.u32BufferFlags, BUFFER_SILENT);
    EXPECT_EQ(std::memcmp(gfx_->output.data(), before.data(), before.size() * 4), 0);
    gfx_->Process(kPeriod, 7); // outside the enumeration
    EXPECT_EQ(gfx_->outProp.u32ValidFrameCount, 77u);
    EXPECT_EQ(Count(Call::Process), 0u);
}

struct BufferCase {
    const char* name;
    bool inPlace;
    UINT32 channels;
    UINT32 frames;
};
class ValidBuffers : public Process_, public testing::WithParamInterface<BufferCase> {};

TEST_P(ValidBuffers, TheEngineProcessesTheValidFramesOfTheOutput) {
    const BufferCase& c = GetParam();
    rec.Configure({0, 0, 2.0f});
    Start(true, c.inPlace, c.channels);
    for (size_t i = 0; i < gfx_->input.size(); ++i)
        gfx_->input[i] = static_cast<float>(i % 97) * 0.01f;
    const std::vector<float> in = gfx_->input;
    gfx_->Process(c.frames);
    EXPECT_EQ(gfx_->outProp.u32ValidFrameCount, c.frames);
    EXPECT_EQ(gfx_->outProp.u32BufferFlags, BUFFER_VALID);
    const auto processed = rec.Calls(Call::Process);
    ASSERT_EQ(processed.size(), 1u);
    EXPECT_EQ(processed[0].args[0], c.frames);
    EXPECT_EQ(processed[0].checksum, qxrec::Checksum(in.data(), size_t{c.frames} * c.channels));
    const std::vector<float>& out = c.inPlace ? gfx_->input : gfx_->output;
    const size_t valid = size_t{c.frames} * c.channels;
    for (size_t i = 0; i < valid; ++i)
        ASSERT_EQ(out[i], in[i] * 2.0f) << i;
    if (!c.inPlace) {
        EXPECT_EQ(std::memcmp(gfx_->input.data(), in.data(), in.size() * 4), 0)
            << "the input is left alone";
        for (size_t i = valid; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0.0f) << "beyond the valid frames nothing is written";
    }
}

const BufferCase kBufferCases[] = {
    {"SeparateStereo", false, 2, kPeriod}, {"SeparatePartial", false, 2, 240},
    {"InPlaceStereo", true, 2, kPeriod},   {"SeparateEight", false, 8, kPeriod},
    {"InPlaceMono", true, 1, 100},
};
INSTANTIATE_TEST_SUITE_P(Cases, ValidBuffers, testing::ValuesIn(kBufferCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Process_, WithoutAnEngineTheOutputIsTheInputBitForBit) {
    Start(false, false, 6);
    FillBits(gfx_->input, 3);
    gfx_->Process(kPeriod);
    EXPECT_EQ(gfx_->outProp.u32ValidFrameCount, kPeriod);
    EXPECT_EQ(gfx_->outProp.u32BufferFlags, BUFFER_VALID);
    EXPECT_EQ(std::memcmp(gfx_->output.data(), gfx_->input.data(), gfx_->input.size() * 4), 0);
}

// While the worker's feed holds the block lock inside a slow SetBlock, a buffer is processed all
// the same, without waiting, and the feed goes on normally afterwards.
TEST_F(Process_, ABufferIsProcessedWhileTheFeedHoldsTheBlockLock) {
    ParameterStoreFixture store(endpoint_.id, UniqueDeviceNumber());
    SwitchAllOn(store, 1);
    Start(true, false);
    qxrec::Config slow{};
    slow.gain = 1.0f;
    slow.setBlockDelayMs = 300;
    rec.Configure(slow);
    const std::uint32_t begun = rec.Begun(Call::SetBlock);
    store.Switch(24, 3);
    store.ParamTime(2);
    ASSERT_TRUE(WaitUntil([&] { return rec.Begun(Call::SetBlock) > begun; }));
    gfx_->Process(kPeriod);
    ASSERT_EQ(Count(Call::Process), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Count(Call::SetBlock) == 16u; }));
    // Recorded as it ended: the buffer went through while the slow SetBlock was in flight.
    const auto calls = rec.Calls();
    const auto processAt = std::find_if(calls.begin(), calls.end(),
                                        [](const auto& r) { return r.call == Call::Process; });
    const auto lastBlock = std::find_if(calls.rbegin(), calls.rend(), [](const auto& r) {
                               return r.call == Call::SetBlock;
                           }).base();
    EXPECT_LT(processAt - calls.begin(), lastBlock - calls.begin() - 1);
    rec.Configure({});
    store.Switch(25, 3);
    store.ParamTime(3);
    ASSERT_TRUE(WaitUntil([&] { return Count(Call::SetBlock) == 17u; }))
        << "the block lock was left as the feed held it";
}

TEST_F(Process_, ALockTheFrameworkRefusesSetsNothingUp) {
    ASSERT_EQ(gfx_->Initialize(endpoint_), S_OK);
    // Six output channels for two input channels: the GFX keeps its channel count.
    EXPECT_EQ(gfx_->Lock(2, 48000.0f, kPeriod, false, 6), APOERR_FORMAT_NOT_SUPPORTED);
    EXPECT_EQ(Count(Call::OpenGlobalStream), 0u);
    TestEndpoint other;
    other.WriteUInt(kLocalEffectKey, 0);
    qx::devices::flush_notifications();
    EXPECT_EQ(Count(Call::NotifyLocalEffect), 0u) << "no notification client was registered";
    EXPECT_EQ(gfx_->Unlock(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(rec.LiveEngines(), 0u) << "unlock ends the engine even when not locked";
}

TEST_F(Process_, ASecondLockFindsNoEngineAndPassesAudioThrough) {
    Start(true, false);
    ASSERT_EQ(gfx_->Unlock(), S_OK);
    EXPECT_EQ(rec.LiveEngines(), 0u);
    EXPECT_EQ(endpoint_.ReadUInt(kStreamRateKey), 0);
    ASSERT_EQ(gfx_->Lock(2), S_OK);
    EXPECT_EQ(Count(Call::OpenGlobalStream), 1u);
    FillBits(gfx_->input, 4);
    gfx_->Process(kPeriod);
    EXPECT_EQ(std::memcmp(gfx_->output.data(), gfx_->input.data(), gfx_->input.size() * 4), 0);
    EXPECT_EQ(Count(Call::Process), 0u);
}

// A media type that answers with its record alone (no wave format): the stream is opened, and
// the rate published, with the record's channels and rate rather than with nothing.
TEST_F(Process_, AMediaTypeWithoutAWaveFormatGivesItsRecordsCountAndRate) {
    ASSERT_EQ(gfx_->Initialize(endpoint_), S_OK);
    auto in = ScriptedMediaType::Reporting(
        Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 6, 4, 32, 44100.0f));
    auto out = ScriptedMediaType::Reporting(
        Uncompressed(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 6, 4, 32, 44100.0f));
    ASSERT_EQ(gfx_->LockWith(in.get(), out.get(), 6), S_OK);
    const auto opened = rec.Calls(Call::OpenGlobalStream);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].args[0], 6u);
    EXPECT_EQ(opened[0].args[1], 44100u);
    gfx_->Process(kPeriod);
    ASSERT_TRUE(WaitUntil([&] { return endpoint_.ReadUInt(kStreamRateKey) == 44100; }));
}

TEST_F(Process_, UnlockOfAnUnlockedGfxStillEndsItsEngine) {
    ASSERT_EQ(gfx_->Initialize(endpoint_), S_OK);
    EXPECT_EQ(rec.LiveEngines(), 1u);
    EXPECT_EQ(gfx_->Unlock(), APOERR_ALREADY_UNLOCKED);
    EXPECT_EQ(rec.LiveEngines(), 0u);
    EXPECT_EQ(endpoint_.ReadUInt(kStreamRateKey), 0) << "StreamRateKey = 0 as at every unlock";
    ASSERT_EQ(gfx_->Lock(2), S_OK);
    EXPECT_EQ(Count(Call::OpenGlobalStream), 0u);
}

// Locked without an engine (so without a worker holding it) and released without an unlock: the
// object is gone, and notifications must not reach it.
TEST_F(GfxTest, AGfxReleasedWhileLockedIsNoLongerNotified) {
    TestEndpoint endpoint, other;
    KeyLog log(other.id);
    {
        qx::faults::Scoped noEngine({"LoadLibraryW", qx::faults::When::Always, 1, u"riruv", 126});
        DirectGfx gfx;
        ASSERT_EQ(gfx.Initialize(endpoint), S_OK);
        ASSERT_EQ(gfx.Lock(2), S_OK);
    }
    for (int i = 0; i < 20; ++i)
        other.WriteUInt(kLocalEffectKey, 0);
    EXPECT_EQ(log.Keys().size(), 20u) << "every signal was delivered, to the live clients only";
}

// Without a stop event (its creation failed at Initialize) or without a worker thread (its
// creation failed at lock), the GFX streams without a worker; either way, once unlocked and
// released, nothing holds the object and the module can be unloaded.
struct NoWorkerCase {
    const char* name;
    const char* function; // the kernel call that fails
    bool atInitialize;
};
class WithoutAWorker : public GfxTest, public testing::WithParamInterface<NoWorkerCase> {};

TEST_P(WithoutAWorker, StreamsAndLetsTheModuleGo) {
    const NoWorkerCase& c = GetParam();
    TestEndpoint endpoint;
    ParameterStoreFixture store(endpoint.id, UniqueDeviceNumber());
    SwitchAllOn(store, 5);
    {
        DirectGfx gfx;
        std::unique_ptr<qx::faults::Scoped> fault;
        if (c.function && c.atInitialize)
            fault = std::make_unique<qx::faults::Scoped>(qx::faults::Fault{c.function});
        ASSERT_EQ(gfx.Initialize(endpoint), S_OK);
        fault.reset();
        if (c.function && !c.atInitialize)
            fault = std::make_unique<qx::faults::Scoped>(qx::faults::Fault{c.function});
        ASSERT_EQ(gfx.Lock(2), S_OK);
        if (fault) {
            EXPECT_GT(fault->fired(), 0u);
        }
        fault.reset();
        gfx.Process(kPeriod);
        EXPECT_EQ(Count(Call::Process), 1u) << "the stream works without a worker";
        if (!c.function) {
            ASSERT_TRUE(WaitUntil([&] { return endpoint.ReadUInt(kParamTimeKey) == 5; }));
        }
        EXPECT_EQ(gfx.Unlock(), S_OK);
        EXPECT_EQ(rec.LiveEngines(), 0u);
    }
    const std::u16string module = qx::from_utf8(QXT_MODULE_PATH);
    ASSERT_TRUE(WaitUntil([&] {
        CoFreeUnusedLibraries();
        return GetModuleHandleW(module.c_str()) == nullptr;
    })) << "something still holds a GFX";
}

const NoWorkerCase kNoWorkerCases[] = {
    {"WithAWorker", nullptr, false},
    {"NoStopEvent", "CreateEventW", true},
    {"NoThread", "CreateThread", false},
};
INSTANTIATE_TEST_SUITE_P(Cases, WithoutAWorker, testing::ValuesIn(kNoWorkerCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxtest
