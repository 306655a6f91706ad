// LFX Initialize: every row of its failure table by fault injection, the slot it finds once,
// the signal to the GFX and the speaker mode it hands the engine.
#include <cstdlib>

#include "lfx_fixture.h"

namespace lfxtest {
namespace {

using qx::faults::Fault;
using qx::faults::Scoped;
using qx::faults::When;

// A fault's code in the form the fault record keeps it.
constexpr std::uint32_t Code(HRESULT hr) {
    return static_cast<std::uint32_t>(hr);
}

constexpr char16_t kEnumeratorClsid[] = u"{BCDE0395-E52F-467C-8E3D-C4579291692E}";
constexpr char16_t kLocalEffectKeyName[] = u"{3DE556E2-E087-4721-BE97-EC162D5481F8},0";

bool HoldsZero(qxtest::FakeStore& store, const PROPERTYKEY& key) {
    PROPVARIANT v;
    store.GetValue(key, &v);
    bool zero = v.vt == VT_UI4 && v.ulVal == 0;
    PropVariantClear(&v);
    return zero;
}
bool Holds(qxtest::FakeStore& store, const PROPERTYKEY& key) {
    PROPVARIANT v;
    store.GetValue(key, &v);
    bool present = v.vt != VT_EMPTY;
    PropVariantClear(&v);
    return present;
}

class LfxInitialize : public LfxTest {
  protected:
    void SetUp() override {
        LfxTest::SetUp();
        guid_ = AddEndpoint();
        NameEndpoint(fx_, guid_);
    }
    // Locks the LFX stereo to stereo and tells whether it opened a stream on the endpoint's
    // engine, then unlocks it.
    bool OpensStream(Lfx& lfx) {
        std::size_t before = Calls(qxrec::Call::OpenLocalStream).size();
        Connections c(2, 2);
        EXPECT_EQ(c.Lock(lfx), S_OK);
        bool opened = Calls(qxrec::Call::OpenLocalStream).size() > before;
        EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
        return opened;
    }

    std::u16string guid_;
    qxtest::FakeStore record_; // the record's endpoint store, told apart from the device's
    qxtest::FakeStore fx_;
};

TEST_F(LfxInitialize, BadRecordsChangeNothing) {
    struct Case {
        const char* name;
        bool null;
        UINT32 size;
        HRESULT expected;
    } cases[] = {{"null", true, sizeof(APOInitSystemEffects), E_INVALIDARG},
                 {"short", false, sizeof(APOInitSystemEffects) - 1, E_INVALIDARG},
                 {"long", false, sizeof(APOInitSystemEffects) + 1, E_INVALIDARG},
                 {"empty", false, 0, E_POINTER}};
    Claim(guid_);
    NotificationLog log;
    Lfx lfx;
    for (const Case& c : cases) {
        HRESULT hr =
            c.null ? lfx.apo->Initialize(c.size, nullptr) : lfx.Initialize(&record_, &fx_, c.size);
        EXPECT_EQ(hr, c.expected) << c.name;
        EXPECT_EQ(record_.refs, 1u) << c.name;
        EXPECT_EQ(fx_.refs, 1u) << c.name;
    }
    EXPECT_EQ(log.Count(qxapo::com::kLocalEffectKey, EndpointId(guid_)), 0);
    // Nothing was used up: a good record still initializes the object.
    EXPECT_EQ(lfx.Initialize(&record_, &fx_), S_OK);
    EXPECT_TRUE(OpensStream(lfx));
}

// The rows reached by faults. Where the record's store must be the one signalled, the device's
// store is not reached at all.
enum class Held { None, Record, Device };
struct FaultRow {
    const char* name;
    Fault fault;
    bool recordStore;      // the record carries an endpoint store
    HRESULT expected;      // Initialize's result
    bool signalToDevice;   // LocalEffectKey written to the device's store
    bool signalToRecord;   // ... or to the record's store
    bool keepsSlot;        // the slot of the endpoint was found
    Held held;             // the store ParamTimeKey is read from
    ULONG recordStoreRefs; // references the object holds on the record's endpoint store
};

TEST_F(LfxInitialize, EveryFailureRowLeavesWhatItSays) {
    const HRESULT kDenied = STG_E_ACCESSDENIED;
    const FaultRow rows[] = {
        {"enumerator",
         {"CoCreateInstance", When::Always, 1, kEnumeratorClsid, Code(E_OUTOFMEMORY)},
         true,
         E_OUTOFMEMORY,
         false,
         false,
         false,
         Held::Record,
         1},
        {"device not found",
         {"GetDevice", When::Always, 1, u"", Code(E_NOTFOUND)},
         true,
         S_OK,
         false,
         true,
         true,
         Held::Record,
         1},
        {"device not found, no record store",
         {"GetDevice", When::Always, 1, u"", Code(E_NOTFOUND)},
         false,
         E_NOTFOUND,
         false,
         false,
         true,
         Held::None,
         0},
        {"device store not returned",
         {"OpenPropertyStore", When::Always, 1, u"", Code(E_FAIL)},
         true,
         S_OK,
         false,
         false,
         true,
         Held::None,
         0},
        {"signal refused",
         {"SetValue", When::Always, 1, kLocalEffectKeyName, Code(kDenied)},
         true,
         kDenied,
         false,
         false,
         true,
         Held::Device,
         0},
        {"success",
         {"SetValue", When::Always, 1, u"no such subject", 0},
         true,
         S_OK,
         true,
         false,
         true,
         Held::Device,
         0},
    };
    for (const FaultRow& row : rows) {
        SCOPED_TRACE(row.name);
        rec.Reset();
        qxapo::shared::ResetSlots();
        Claim(guid_);
        NotificationLog log;
        qxtest::FakeStore record;
        {
            Lfx lfx;
            HRESULT hr;
            {
                Scoped fault(row.fault);
                hr = lfx.Initialize(row.recordStore ? &record : nullptr, &fx_);
            }
            EXPECT_EQ(hr, row.expected);
            EXPECT_EQ(log.Count(qxapo::com::kLocalEffectKey, EndpointId(guid_)),
                      row.signalToDevice ? 1 : 0);
            EXPECT_EQ(HoldsZero(record, qxapo::com::kLocalEffectKey), row.signalToRecord);
            if (!row.signalToRecord) {
                EXPECT_FALSE(Holds(record, qxapo::com::kLocalEffectKey));
            }
            if (row.recordStore) {
                EXPECT_EQ(record.refs, 1u + row.recordStoreRefs);
            }
            EXPECT_EQ(OpensStream(lfx), row.keepsSlot);
            // A store is read for ParamTimeKey only when the object holds one; a failing read
            // is the notification's answer.
            Connections c(2, 2);
            ASSERT_EQ(c.Lock(lfx), S_OK);
            {
                Scoped unreadable({"GetValue", When::Always, 1, u"{40469B69", Code(E_UNEXPECTED)});
                record.reads = 0;
                HRESULT answer = lfx.Notify(qxapo::com::kParamTimeKey);
                EXPECT_EQ(answer, row.keepsSlot && row.held == Held::Device ? E_UNEXPECTED : S_OK);
                EXPECT_EQ(record.reads, row.keepsSlot && row.held == Held::Record ? 1 : 0);
            }
            EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
        }
        EXPECT_EQ(record.refs, 1u) << "every reference given up";
    }
}

TEST_F(LfxInitialize, AFailingSignalStillFillsTheBlockNames) {
    std::uint32_t engine = 0;
    Claim(guid_, &engine);
    Params params(EndpointId(guid_));
    Lfx lfx;
    {
        Scoped refused(
            {"SetValue", When::Always, 1, kLocalEffectKeyName, Code(STG_E_ACCESSDENIED)});
        EXPECT_EQ(lfx.Initialize(&record_, &fx_), STG_E_ACCESSDENIED);
    }
    params.All(1, 7);
    Connections c(2, 2);
    ASSERT_EQ(c.Lock(lfx), S_OK);
    EXPECT_EQ(Calls(qxrec::Call::SetBlock).size(), LfxBlocks().size());
    EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
}

TEST_F(LfxInitialize, ASecondInitializeIsRefusedAndChangesNothing) {
    NotificationLog log;
    Lfx lfx;
    ASSERT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
    // A GFX claims its slot only now: a second look-up would find it.
    Claim(guid_);
    EXPECT_EQ(lfx.Initialize(nullptr, &fx_), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(lfx.Initialize(&record_, &fx_), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(record_.refs, 1u);
    EXPECT_EQ(log.Count(qxapo::com::kLocalEffectKey, EndpointId(guid_)), 1);
    EXPECT_FALSE(OpensStream(lfx));
}

// Through the audio service: each stream's LFX signals the endpoint once, into the device's
// store, and finds the slot only if the GFX's engine was there first.
TEST_F(LfxInitialize, AnLfxBeforeItsGfxKeepsNoSlotForGood) {
    NotificationLog log;
    // Seven other endpoints' engines first, so that this one's is in slot 7.
    for (int i = 0; i < 7; ++i)
        Claim(qxtest::UniqueGuid());
    qx::audio::MemorySink sink(2, 4800);
    ASSERT_EQ(Service().start_endpoint(guid_, {qx::audio::Pacing::Offline, 0, &sink, true}), S_OK);
    auto tone = [] {
        return std::make_shared<qx::audio::SignalGenerator>(qx::audio::SignalSpec{});
    };
    qx::audio::StreamId early = 0, late = 0;
    ASSERT_EQ(Service().add_stream(guid_, tone(), &early), S_OK);
    ASSERT_EQ(Service().run_periods(guid_, 2), S_OK);
    std::uint32_t engine = 0;
    qxapo::shared::SlotHold hold = Claim(guid_, &engine);
    EXPECT_EQ(hold.index, 7u);
    ASSERT_EQ(Service().add_stream(guid_, tone(), &late), S_OK);
    ASSERT_EQ(Service().run_periods(guid_, 3), S_OK);
    ASSERT_EQ(Service().remove_stream(guid_, early), S_OK);
    ASSERT_EQ(Service().run_periods(guid_, 1), S_OK);

    auto opened = Calls(qxrec::Call::OpenLocalStream);
    ASSERT_EQ(opened.size(), 1u) << "only the stream initialized after the claim";
    EXPECT_EQ(opened[0].engine, engine);
    EXPECT_EQ(opened[0].args[0], 2u);
    EXPECT_EQ(opened[0].args[1], 2u);
    EXPECT_EQ(opened[0].args[2], 48000u);
    // The late stream was processed in each of its periods, and only it.
    for (const auto& r : Calls(qxrec::Call::Process))
        EXPECT_EQ(r.stream, opened[0].stream);
    EXPECT_EQ(Calls(qxrec::Call::Process).size(), 4u);

    qx::audio::StreamStatus status;
    ASSERT_EQ(Service().stream_status(guid_, late, &status), S_OK);
    EXPECT_TRUE(status.lfx_active);
    ASSERT_EQ(Service().stop_endpoint(guid_), S_OK);
    EXPECT_EQ(Calls(qxrec::Call::CloseLocalStream).size(), 1u);
    EXPECT_EQ(log.Count(qxapo::com::kLocalEffectKey, EndpointId(guid_)), 2)
        << "once per Initialize";
    PROPVARIANT v;
    ASSERT_EQ(DeviceStore(guid_)->GetValue(qxapo::com::kLocalEffectKey, &v), S_OK);
    EXPECT_EQ(v.vt, VT_UI4);
    EXPECT_EQ(v.ulVal, 0u);
    PropVariantClear(&v);
}

// The speaker mode goes to the engine as word 0 of block 0.
TEST_F(LfxInitialize, TheSpeakerModeComesFromTheCommonLibraryOr2) {
    struct Row {
        const char* name;
        const char* mode; // QX_ROVAD_SPEAKER_MODE, or null
        const char* init; // QX_ROVAD_INIT_RESULT, or null
        Fault fault;
        std::uint32_t expected;
    } rows[] = {
        {"reported", "63", nullptr, {"LoadLibraryW", When::Always, 1, u"no such library", 0}, 63},
        {"library missing", "63", nullptr, {"LoadLibraryW", When::Always, 1, u"rovad", 0}, 2},
        {"no init entry",
         "63",
         nullptr,
         {"GetProcAddress", When::Always, 1, u"qxfxInitLite", 0},
         2},
        {"no free entry",
         "63",
         nullptr,
         {"GetProcAddress", When::Always, 1, u"qxfxFreeLite", 0},
         2},
        {"no mode entry",
         "63",
         nullptr,
         {"GetProcAddress", When::Always, 1, u"qxfxGetSpeakerMode", 0},
         2},
        {"init fails", "63", "1", {"LoadLibraryW", When::Always, 1, u"no such library", 0}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        rec.Reset();
        qxapo::shared::ResetSlots();
        Claim(guid_);
        Params params(EndpointId(guid_));
        setenv("QX_ROVAD_SPEAKER_MODE", row.mode, 1);
        if (row.init)
            setenv("QX_ROVAD_INIT_RESULT", row.init, 1);
        Lfx lfx;
        {
            Scoped fault(row.fault);
            EXPECT_EQ(lfx.Initialize(nullptr, &fx_), S_OK);
        }
        unsetenv("QX_ROVAD_SPEAKER_MODE");
        unsetenv("QX_ROVAD_INIT_RESULT");
        params.All(1, 9);
        Connections c(2, 2);
        ASSERT_EQ(c.Lock(lfx), S_OK);
        bool seen = false;
        for (const auto& r : Calls(qxrec::Call::SetBlock)) {
            std::uint32_t size = 0;
            BlockMessage m = rec.Message(r, &size);
            if ((m.block & kBlockIdMask) == 0) {
                seen = true;
                EXPECT_EQ(m.data[0], row.expected);
                EXPECT_EQ(m.data[1], qxtest::ParameterStoreFixture::DataWord(0, 1));
            }
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(lfx.config->UnlockForProcess(), S_OK);
    }
}

} // namespace
} // namespace lfxtest
