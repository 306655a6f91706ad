// The GFX worker and its notifications, driven through the audio service: blocks before
// ParamTimeKey, the stream rate once, meters only while audio flows, the master volume, the
// local-effect signal from any endpoint, and an unlock that lands in the middle of a tick.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "gfx_fixture.h"

namespace qxtest {
namespace {

using qx::audio::MemorySink;
using qx::audio::Pacing;
using qxrec::Call;

constexpr UINT32 kGfxBlocks[] = {0, 1, 23, 24, 25, 27, 29, 32, 33, 34, 35, 36, 37, 38, 39};

class Worker : public GfxTest {
  protected:
    void SetUp() override {
        GfxTest::SetUp();
        for (UINT32 id : kGfxBlocks) {
            store_.Switch(id, 1);
            store_.Data(id, 8);
        }
        store_.ParamTime(paramTime_);
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(Service().stop_endpoint(endpoint_.guidText), S_OK);
        }
        GfxTest::TearDown();
    }

    void Start() {
        ASSERT_EQ(Service().start_endpoint(endpoint_.guidText, {Pacing::Offline, 0, &sink_, true}),
                  S_OK);
        started_ = true;
        qx::audio::EndpointStatus status;
        ASSERT_EQ(Service().status(endpoint_.guidText, &status), S_OK);
        ASSERT_TRUE(status.gfx_active);
        // The first tick publishes the ParamTime the lock already fed.
        ASSERT_TRUE(WaitUntil([&] { return endpoint_.ReadUInt(kParamTimeKey) == paramTime_; }));
    }
    // A new ParamTime, and its publication seen: one more tick has run its feed.
    bool Bump() {
        store_.ParamTime(++paramTime_);
        return WaitUntil([&] { return endpoint_.ReadUInt(kParamTimeKey) == paramTime_; });
    }
    // At least n whole ticks have run since the call.
    bool Ticks(int n) {
        for (int i = 0; i <= n; ++i)
            if (!Bump())
                return false;
        return true;
    }
    void Stream() {
        qx::audio::StreamId id;
        ASSERT_EQ(Service().add_stream(endpoint_.guidText, Sine(2), &id), S_OK);
        ASSERT_EQ(Service().run_periods(endpoint_.guidText, 1), S_OK);
    }
    std::vector<float> Volumes() const {
        std::vector<float> v;
        for (const auto& r : rec.Calls(Call::SetMasterVolume))
            v.push_back(r.volume);
        return v;
    }

    TestEndpoint endpoint_;
    ParameterStoreFixture store_{endpoint_.id, UniqueDeviceNumber()};
    MemorySink sink_{2, 4800};
    DWORD paramTime_ = 100;
    bool started_ = false;
};

TEST_F(Worker, AChangedParamTimeSendsTheBlocksFirstThenPublishesIt) {
    Start();
    const size_t before = Count(Call::SetBlock);
    // Slow blocks: a ParamTimeKey written before them would be seen while they are missing.
    qxrec::Config slow{};
    slow.gain = 1.0f;
    slow.setBlockDelayMs = 30;
    rec.Configure(slow);
    store_.Switch(23, 3);
    store_.Switch(29, 0);
    store_.ParamTime(++paramTime_);
    ASSERT_TRUE(WaitUntil([&] { return endpoint_.ReadUInt(kParamTimeKey) == paramTime_; }));
    const auto blocks = rec.Calls(Call::SetBlock);
    ASSERT_EQ(blocks.size(), before + 2);
    std::uint32_t size = 0;
    BlockMessage m = rec.Message(blocks[before], &size);
    EXPECT_EQ(m.block, 23u | kBlockEnabled);
    EXPECT_EQ(size, 24u);
    m = rec.Message(blocks[before + 1], &size);
    EXPECT_EQ(m.block, 29u) << "switched off, outside the always-read set: the short form";
    EXPECT_EQ(size, 16u);
    rec.Configure({});

    // Unchanged: the worker neither sends nor publishes. Two volume changes mark ticks.
    endpoint_.Erase(kParamTimeKey);
    for (float v : {0.3f, 0.4f}) {
        endpoint_.SetVolume(v);
        ASSERT_TRUE(WaitUntil([&] { return !Volumes().empty() && Volumes().back() == v; }));
    }
    EXPECT_EQ(endpoint_.ReadUInt(kParamTimeKey), -1);
    EXPECT_EQ(Count(Call::SetBlock), before + 2);
}

TEST_F(Worker, StreamRateOnceAndMetersOnlyOnceAudioFlows) {
    Start();
    ASSERT_TRUE(Ticks(8));
    EXPECT_EQ(endpoint_.ReadUInt(kStreamRateKey), -1) << "no buffer yet";
    EXPECT_TRUE(store_.Read(u"AuthorMeterData").empty());
    EXPECT_EQ(Count(Call::ReadMeters), 0u);

    Stream();
    ASSERT_TRUE(WaitUntil([&] { return endpoint_.ReadUInt(kStreamRateKey) == 48000; }));
    const MeterRecord meters = qxrec::KnownMeters(1);
    ASSERT_TRUE(WaitUntil([&] {
        const auto bytes = store_.Read(u"AuthorMeterData");
        return bytes.size() == sizeof(meters) &&
               std::memcmp(bytes.data(), meters.bytes, sizeof(meters)) == 0;
    }));
    // Published once in the object's life: a value written over it stays.
    endpoint_.WriteUInt(kStreamRateKey, 7);
    const size_t reads = Count(Call::ReadMeters);
    ASSERT_TRUE(WaitUntil([&] { return Count(Call::ReadMeters) >= reads + 2; }));
    EXPECT_EQ(endpoint_.ReadUInt(kStreamRateKey), 7);

    ASSERT_EQ(Service().stop_gfx(endpoint_.guidText), S_OK);
    EXPECT_EQ(endpoint_.ReadUInt(kStreamRateKey), 0) << "unlock announces the end";
}

TEST_F(Worker, TheMasterVolumeIsPassedWhenItChanges) {
    endpoint_.SetVolume(0.5f);
    Start();
    EXPECT_EQ(Volumes(), std::vector<float>{0.5f}) << "once at lock";
    ASSERT_TRUE(Ticks(3));
    EXPECT_EQ(Volumes(), std::vector<float>{0.5f}) << "steady: no call";
    endpoint_.SetVolume(0.25f);
    ASSERT_TRUE(WaitUntil([&] { return Volumes().size() == 2; }));
    EXPECT_EQ(Volumes().back(), 0.25f);
    ASSERT_TRUE(Ticks(3));
    EXPECT_EQ(Volumes().size(), 2u);

    // A read that fails passes nothing; the next good one passes the new level.
    {
        qx::faults::Scoped unreadable({"GetMasterVolumeLevelScalar"});
        // A read that passed the fault's check before it was armed may still be reading: let
        // that tick end before the level changes.
        ASSERT_TRUE(Ticks(2));
        endpoint_.SetVolume(0.75f);
        ASSERT_TRUE(Ticks(3));
        EXPECT_GT(unreadable.fired(), 0u);
        EXPECT_EQ(Volumes().size(), 2u);
    }
    ASSERT_TRUE(WaitUntil([&] { return Volumes().size() == 3; }));
    EXPECT_EQ(Volumes().back(), 0.75f);
}

TEST_F(Worker, AVolumeUnreadableAtLockIsSentAtTheFirstGoodRead) {
    endpoint_.SetVolume(0.5f);
    {
        qx::faults::Scoped unreadable({"GetMasterVolumeLevelScalar"});
        Start();
        ASSERT_TRUE(Ticks(2));
        EXPECT_TRUE(Volumes().empty()) << "nothing is made up for the engine";
    }
    ASSERT_TRUE(WaitUntil([&] { return !Volumes().empty(); }));
    EXPECT_EQ(Volumes(), std::vector<float>{0.5f});
}

TEST_F(Worker, ALocalEffectOnAnyEndpointNotifiesTheEngine) {
    Start();
    TestEndpoint other;
    other.WriteUInt(kLocalEffectKey, 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(Call::NotifyLocalEffect) == 1; }));
    // Another property id of the same format, and other keys: nothing.
    PROPERTYKEY pid1 = kLocalEffectKey;
    pid1.pid = 1;
    other.WriteUInt(pid1, 0);
    other.WriteUInt(kStreamRateKey, 0);
    other.WriteUInt(kParamTimeKey, 0);
    qx::devices::flush_notifications();
    EXPECT_EQ(Count(Call::NotifyLocalEffect), 1u);
    endpoint_.WriteUInt(kLocalEffectKey, 0);
    ASSERT_TRUE(WaitUntil([&] { return Count(Call::NotifyLocalEffect) == 2; }));
    ASSERT_EQ(Service().stop_gfx(endpoint_.guidText), S_OK);
    other.WriteUInt(kLocalEffectKey, 0);
    qx::devices::flush_notifications();
    EXPECT_EQ(Count(Call::NotifyLocalEffect), 2u) << "unregistered at unlock";
}

// The worker is inside a slow SetBlock when the GFX is unlocked, while local-effect signals keep
// arriving from another endpoint: the engine ends only after the worker and every notification
// have left it.
TEST_F(Worker, UnlockDuringATickNeverReachesAnEndedEngine) {
    TestEndpoint other;
    std::atomic<bool> signalling{true};
    std::thread signaller([&] {
        while (signalling.load())
            other.WriteUInt(kLocalEffectKey, 0);
    });
    for (int round = 0; round < 3; ++round) {
        rec.Reset();
        Start();
        qxrec::Config slow{};
        slow.gain = 1.0f;
        slow.setBlockDelayMs = 40;
        rec.Configure(slow);
        const std::uint32_t begun = rec.Begun(Call::SetBlock);
        store_.Switch(24, round + 2);
        store_.Switch(25, round + 2);
        store_.ParamTime(++paramTime_);
        ASSERT_TRUE(WaitUntil([&] { return rec.Begun(Call::SetBlock) > begun; }));
        KeyLog log(endpoint_.id);
        ASSERT_EQ(Service().stop_endpoint(endpoint_.guidText), S_OK);
        started_ = false;
        // The tick in flight ended (publishing its ParamTime) before the unlock announced the
        // end of the stream, and nothing of the worker came after that.
        const auto keys = log.Keys();
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_TRUE(SameKey(keys[0], kParamTimeKey));
        EXPECT_TRUE(SameKey(keys[1], kStreamRateKey));
        EXPECT_EQ(endpoint_.ReadUInt(kParamTimeKey), paramTime_);
        const auto calls = rec.Calls();
        const auto destroy = std::find_if(calls.begin(), calls.end(),
                                          [](const auto& r) { return r.call == Call::Destroy; });
        ASSERT_NE(destroy, calls.end());
        EXPECT_EQ(std::count_if(destroy, calls.end(),
                                [](const auto& r) { return r.call == Call::SetBlock; }),
                  0)
            << "every SetBlock ended before the engine";
        EXPECT_EQ(rec.Begun(Call::SetBlock), Count(Call::SetBlock)) << "none still running";
        EXPECT_EQ(rec.CallsAfterDestroy(), 0u);
        EXPECT_EQ(rec.ViolationCount(), 0u);
        EXPECT_EQ(endpoint_.ReadUInt(kStreamRateKey), 0);
        // The next round starts from a known ParamTime.
        store_.ParamTime(++paramTime_);
    }
    signalling = false;
    signaller.join();
    qx::devices::flush_notifications();
}

} // namespace
} // namespace qxtest
