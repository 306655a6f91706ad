// LFX parameter refresh: a ParamTimeKey change makes every locked LFX feed its own blocks; what
// the notification reads, when it feeds, and a notification racing UnlockForProcess.
#include <map>
#include <thread>
#include <vector>

#include "lfx_fixture.h"

namespace lfxtest {
namespace {

using qx::faults::Fault;
using qx::faults::Scoped;
using qx::faults::When;
using qxrec::Call;

constexpr char16_t kParamTimeKeyName[] = u"{40469B69-069D-42AD-B353-4E51425C895B},0";

// Counts (and fails) every read of ParamTimeKey while it lives.
class ParamTimeReads {
  public:
    unsigned count() const { return fault_.fired(); }

  private:
    Scoped fault_{
        {"GetValue", When::Always, 1, kParamTimeKeyName, static_cast<std::uint32_t>(E_UNEXPECTED)}};
};

class LfxRefresh : public LfxTest {
  protected:
    void SetUp() override {
        LfxTest::SetUp();
        guid_ = AddEndpoint();
        NameEndpoint(fx_, guid_);
    }
    std::u16string guid_;
    qxtest::FakeStore fx_;
};

// Through the audio service: ParamTimeKey written on one endpoint reaches the locked LFX of every
// endpoint, each of which feeds from its own device's ParamTime; a removed stream hears nothing.
TEST_F(LfxRefresh, AParamTimeChangeReachesEveryLockedLfxOnAnyEndpoint) {
    const std::u16string other = AddEndpoint(6, 0x3F);
    Claim(guid_);
    Claim(other);
    Params mine(EndpointId(guid_)), theirs(EndpointId(other));
    qx::audio::MemorySink sinkA(2, 4800), sinkB(6, 4800);
    ASSERT_EQ(Service().start_endpoint(guid_, {qx::audio::Pacing::Offline, 0, &sinkA, true}), S_OK);
    ASSERT_EQ(Service().start_endpoint(other, {qx::audio::Pacing::Offline, 0, &sinkB, true}), S_OK);
    auto tone = [](UINT32 channels) {
        qx::audio::SignalSpec signal;
        signal.channels = channels;
        return std::make_shared<qx::audio::SignalGenerator>(signal);
    };
    qx::audio::StreamId a1 = 0, a2 = 0, b1 = 0, gone = 0;
    ASSERT_EQ(Service().add_stream(guid_, tone(2), &a1), S_OK);
    ASSERT_EQ(Service().add_stream(guid_, tone(1), &a2), S_OK);
    ASSERT_EQ(Service().add_stream(other, tone(2), &b1), S_OK);
    ASSERT_EQ(Service().add_stream(other, tone(2), &gone), S_OK);
    ASSERT_EQ(Service().run_periods(guid_, 1), S_OK);
    ASSERT_EQ(Service().remove_stream(other, gone), S_OK);
    auto opened = Calls(Call::OpenLocalStream);
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_TRUE(Calls(Call::SetBlock).empty()) << "ParamTime 0: the first feeds send nothing";

    // Each LFX reads the key back from its own store, where its own GFX keeps it.
    WriteUInt(DeviceStore(other).get(), qxapo::com::kParamTimeKey, 1);
    qx::devices::flush_notifications();
    mine.All(1, 11);
    theirs.All(1, 12);
    WriteUInt(DeviceStore(guid_).get(), qxapo::com::kParamTimeKey, 11);
    qx::devices::flush_notifications();
    const std::size_t all = LfxBlocks().size();
    EXPECT_EQ(BlocksTo(opened[0].stream), all);
    EXPECT_EQ(BlocksTo(opened[1].stream), all);
    EXPECT_EQ(BlocksTo(opened[2].stream), all);
    EXPECT_EQ(BlocksTo(opened[3].stream), 0u) << "unlocked: no longer registered";

    // The same ParamTime again: every feed returns without sending.
    WriteUInt(DeviceStore(other).get(), qxapo::com::kParamTimeKey, 12);
    qx::devices::flush_notifications();
    EXPECT_EQ(Calls(Call::SetBlock).size(), 3 * all);

    // One switch changed with a new ParamTime on one device only.
    theirs.Switch(5, 3);
    theirs.ParamTime(13);
    WriteUInt(DeviceStore(guid_).get(), qxapo::com::kParamTimeKey, 11);
    qx::devices::flush_notifications();
    EXPECT_EQ(BlocksTo(opened[0].stream), all);
    EXPECT_EQ(BlocksTo(opened[2].stream), all + 1);
}

TEST_F(LfxRefresh, WhatTheNotificationReadsAndWhenItFeeds) {
    Claim(guid_);
    Params params(EndpointId(guid_));
    Ref<IPropertyStore> device = DeviceStore(guid_);
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);

    // Not locked: no stream, nothing read.
    {
        ParamTimeReads reads;
        EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), S_OK);
        EXPECT_EQ(reads.count(), 0u);
    }
    Connections c(2, 2);
    ASSERT_EQ(c.Lock(lfx), S_OK);
    params.All(1, 21);

    // Other keys, and ParamTime's format with another id: nothing read, nothing fed.
    const PROPERTYKEY otherId = {qxapo::com::kParamTimeKey.fmtid, 1};
    for (const PROPERTYKEY& key :
         {qxapo::com::kLocalEffectKey, qxapo::com::kStreamRateKey, otherId}) {
        ParamTimeReads reads;
        EXPECT_EQ(lfx.Notify(key), S_OK);
        EXPECT_EQ(reads.count(), 0u);
    }
    // A failing read is the answer, and nothing is fed.
    {
        ParamTimeReads reads;
        EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), E_UNEXPECTED);
        EXPECT_EQ(reads.count(), 1u);
    }
    // Not a VT_UI4: nothing is fed.
    PROPVARIANT text;
    PropVariantInit(&text);
    text.vt = VT_LPWSTR;
    text.pwszVal = const_cast<LPWSTR>(u"21");
    ASSERT_EQ(device->SetValue(qxapo::com::kParamTimeKey, text), S_OK);
    EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), S_OK);
    EXPECT_TRUE(Calls(Call::SetBlock).empty());

    WriteUInt(device.get(), qxapo::com::kParamTimeKey, 21);
    EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), S_OK);
    EXPECT_EQ(Calls(Call::SetBlock).size(), LfxBlocks().size());
    // ParamTime unchanged in the registry: the feed sends nothing more.
    EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), S_OK);
    EXPECT_EQ(Calls(Call::SetBlock).size(), LfxBlocks().size());
    EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
}

// Lock and unlock over and over while another thread delivers ParamTime changes: a feed never
// runs beside the first feed or after the close, so no block reaches a closed stream and no
// stream gets the full table twice from one stamp.
TEST_F(LfxRefresh, NotificationsRacingLockAndUnlockNeverReachAClosedStream) {
    Claim(guid_);
    Params params(EndpointId(guid_));
    qxrec::Config config;
    config.dwell = 2000; // widen every call into the engine
    rec.Configure(config);
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);

    std::atomic<bool> stop{false};
    std::atomic<unsigned> notes{0};
    std::thread notifier([&] {
        while (!stop.load()) {
            lfx.Notify(qxapo::com::kParamTimeKey);
            notes.fetch_add(1);
        }
    });
    Ref<IPropertyStore> device = DeviceStore(guid_);
    WriteUInt(device.get(), qxapo::com::kParamTimeKey, 1);
    constexpr int kRounds = 40;
    for (int i = 1; i <= kRounds; ++i) {
        params.Switch(3, static_cast<DWORD>(i));
        params.ParamTime(static_cast<DWORD>(100 + i));
        Connections c(2, 2);
        ASSERT_EQ(c.Lock(lfx), S_OK);
        const unsigned seen = notes.load();
        // Let the notifier run at least one feed against the open stream.
        for (int spins = 0; notes.load() < seen + 2 && spins < 1000000; ++spins)
            std::this_thread::yield();
        ASSERT_EQ(lfx.config->UnlockForProcess(), S_OK);
    }
    stop = true;
    notifier.join();

    // Per stream: nothing after its close, and block 3 sent at most once per stamp.
    auto calls = rec.Calls();
    std::map<std::uint32_t, bool> closed;
    std::map<std::uint32_t, int> sends;
    for (const auto& r : calls) {
        if (r.call == Call::CloseLocalStream)
            closed[r.stream] = true;
        if (r.call == Call::SetBlock) {
            EXPECT_FALSE(closed[r.stream]) << "block after close on stream " << r.stream;
            std::uint32_t size = 0;
            if ((rec.Message(r, &size).block & kBlockIdMask) == 3)
                ++sends[r.stream];
        }
    }
    EXPECT_EQ(closed.size(), static_cast<std::size_t>(kRounds));
    for (const auto& [stream, n] : sends)
        EXPECT_EQ(n, 1) << "stream " << stream;
}

// The first feed runs under the stream lock. A ParamTime notification that arrives while the
// first feed is still sending (each SetBlock made slow) waits for it, so the newer state of a
// block reaches the engine last. Run beside it, the notification would send block 40 switched
// off, and the first feed, working from the switches it read at its start, would then send it
// switched on again: the engine would keep the stale value.
TEST_F(LfxRefresh, ANotificationDuringTheFirstFeedWaitsForItSoTheNewerBlockComesLast) {
    Claim(guid_);
    Params params(EndpointId(guid_));
    for (UINT32 block : {2u, 3u, 4u, 5u, 40u})
        params.Switch(block, 1);
    params.ParamTime(7);
    qxrec::Config config;
    config.setBlockDelayMs = 100;
    rec.Configure(config);
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
    Ref<IPropertyStore> device = DeviceStore(guid_);
    WriteUInt(device.get(), qxapo::com::kParamTimeKey, 8);

    auto block40 = [&] {
        std::vector<bool> enabled;
        for (const auto& r : rec.Calls()) {
            if (r.call != Call::SetBlock)
                continue;
            std::uint32_t size = 0;
            const BlockMessage m = rec.Message(r, &size);
            if ((m.block & kBlockIdMask) == 40)
                enabled.push_back((m.block & kBlockEnabled) != 0);
        }
        return enabled;
    };
    auto setBlocks = [&] {
        std::size_t n = 0;
        for (const auto& r : rec.Calls())
            n += r.call == Call::SetBlock;
        return n;
    };

    Connections c(2, 2);
    std::thread locker([&] { EXPECT_EQ(c.Lock(lfx), S_OK); });
    // Block 2 is through; 3, 4, 5 and 40 are still to come, 100 ms each.
    ASSERT_TRUE(WaitUntil([&] { return setBlocks() >= 1; }));
    params.Switch(40, 2);
    params.ParamTime(8);
    EXPECT_EQ(lfx.Notify(qxapo::com::kParamTimeKey), S_OK);
    locker.join();

    EXPECT_EQ(block40(), (std::vector<bool>{true, false})) << "first feed, then the notification's";
    EXPECT_EQ(setBlocks(), 6u);
    config.setBlockDelayMs = 0;
    rec.Configure(config);
    ASSERT_EQ(lfx.config->UnlockForProcess(), S_OK);
}

} // namespace
} // namespace lfxtest
