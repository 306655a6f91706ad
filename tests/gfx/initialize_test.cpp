// Initialize of the GFX: every row of its failure table, the common library's speaker mode, the
// engine library and its factory, the slot table's limit, a repeated call and what the
// destructor gives up.
#include "gfx_fixture.h"

namespace qxtest {
namespace {

using qx::faults::Fault;
using qx::faults::When;
using qxrec::Call;

// A parameter store with a pending speaker request and block 0 switched on, so that what
// Initialize did shows in the registry and in the first block the lock sends.
struct Prepared {
    TestEndpoint endpoint;
    ParameterStoreFixture store{endpoint.id, UniqueDeviceNumber()};
    Prepared() {
        store.ParamTime(7);
        for (const auto& entry :
             {0u, 1u, 23u, 24u, 25u, 27u, 29u, 32u, 33u, 34u, 35u, 36u, 37u, 38u, 39u})
            store.Switch(entry, entry == 0 ? 1 : 0);
        store.Data(0, 8);
        store.Data(24, 4);
        store.Dword(u"NewBassMgmtMode", 5);
    }
    bool RequestTaken() { return store.Read(u"NewBassMgmtMode").empty(); }
};

// Word 0 of block 0 as the lock sent it: the speaker mode.
std::uint32_t SentSpeakerMode(const RecordingEngine& rec) {
    for (const auto& r : rec.Calls(Call::SetBlock)) {
        std::uint32_t size = 0;
        BlockMessage m = rec.Message(r, &size);
        if ((m.block & kBlockIdMask) == 0)
            return m.data[0];
    }
    return 0xFFFFFFFFu;
}

struct InitCase {
    const char* name;
    std::vector<Fault> faults;
    std::uint32_t noEngine;
    HRESULT result;
    bool rovadAsked; // the common library was loaded and asked
    bool requests;   // the speaker requests were taken
    bool created;    // CreateQXProc was called
    bool stream;     // the lock opened the global stream
    bool volume;     // the lock passed the master volume
};

const std::u16string kEnumeratorClsid = u"{BCDE0395-E52F-467C-8E3D-C4579291692E}";

class InitializeTable : public GfxTest, public testing::WithParamInterface<InitCase> {};

TEST_P(InitializeTable, ResultAndWhatTheObjectHolds) {
    const InitCase& c = GetParam();
    rec.Configure({c.noEngine});
    Prepared p;
    {
        DirectGfx gfx;
        ASSERT_TRUE(gfx.apo);
        EXPECT_EQ(gfx.Initialize(p.endpoint, c.faults), c.result);
        for (unsigned n : gfx.fired)
            EXPECT_GT(n, 0u) << "every fault of the row is reached";
        EXPECT_EQ(RovadCalls().empty(), !c.rovadAsked) << RovadCalls();
        EXPECT_EQ(p.RequestTaken(), c.requests);
        const auto creates = rec.Calls(Call::Create);
        ASSERT_EQ(creates.size(), c.created ? 1u : 0u);
        if (c.created) {
            EXPECT_EQ(creates[0].args[0], 0u) << "CreateQXProc is always given 0";
        }
        if (SUCCEEDED(c.result)) {
            p.endpoint.SetVolume(0.5f);
            ASSERT_EQ(gfx.Lock(2), S_OK);
            EXPECT_EQ(Count(Call::OpenGlobalStream), c.stream ? 1u : 0u);
            EXPECT_EQ(Count(Call::SetMasterVolume), c.volume ? 1u : 0u);
            EXPECT_EQ(gfx.Unlock(), S_OK);
        }
    }
    EXPECT_EQ(rec.LiveEngines(), 0u);
}

const InitCase kInitCases[] = {
    {"Complete", {}, 0, S_OK, true, true, true, true, true},
    {"NoEnumerator",
     {{"CoCreateInstance", When::Always, 1, kEnumeratorClsid,
       static_cast<std::uint32_t>(E_OUTOFMEMORY)}},
     0,
     E_OUTOFMEMORY,
     false,
     false,
     false,
     false,
     false},
    {"DeviceNotFound",
     {{"GetDevice", When::Always, 1, u"", 0x80070490u}},
     0,
     static_cast<HRESULT>(0x80070490u),
     false,
     false,
     false,
     false,
     false},
    // Without the device's store the result is the volume activation's.
    {"NoDeviceStore", {{"OpenPropertyStore"}}, 0, S_OK, false, false, false, false, false},
    {"NoDeviceStoreNorVolume",
     {{"OpenPropertyStore"}, {"Activate", When::Always, 1, u"", 0x80004005u}},
     0,
     E_FAIL,
     false,
     false,
     false,
     false,
     false},
    {"NoEndpointVolume",
     {{"Activate", When::Always, 1, u"", static_cast<std::uint32_t>(E_NOINTERFACE)}},
     0,
     S_OK,
     true,
     true,
     true,
     true,
     false},
    {"NoEngineLibrary",
     {{"LoadLibraryW", When::Always, 1, u"riruv", 126}},
     0,
     S_OK,
     true,
     true,
     false,
     false,
     false},
    {"NoFactoryEntry",
     {{"GetProcAddress", When::Always, 1, u"CreateQXProc", 127}},
     0,
     S_OK,
     true,
     true,
     false,
     false,
     false},
    {"FactoryGivesNoEngine", {}, 1, S_OK, true, true, true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, InitializeTable, testing::ValuesIn(kInitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GfxTest, RecordChecksChangeNothing) {
    Prepared p;
    DirectGfx gfx;
    APOInitSystemEffects record{};
    EXPECT_EQ(gfx.apo->Initialize(sizeof(record), nullptr), E_INVALIDARG);
    EXPECT_EQ(gfx.apo->Initialize(0, reinterpret_cast<BYTE*>(&record)), E_POINTER);
    EXPECT_EQ(gfx.apo->Initialize(sizeof(record) - 1, reinterpret_cast<BYTE*>(&record)),
              E_INVALIDARG);
    EXPECT_EQ(Count(Call::Create), 0u);
    EXPECT_TRUE(RovadCalls().empty());
    // Nothing was kept, so a proper record still initializes the object.
    EXPECT_EQ(gfx.Initialize(p.endpoint), S_OK);
    EXPECT_EQ(Count(Call::Create), 1u);
}

struct ModeCase {
    const char* name;
    std::vector<Fault> faults;
    const char* initResult; // QX_ROVAD_INIT_RESULT, null: unset
    std::uint32_t mode;     // what block 0 carries
    const char* calls;      // the common library's calls
};

class SpeakerMode : public GfxTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(SpeakerMode, FromTheCommonLibraryOnlyWhenItIsReady) {
    const ModeCase& c = GetParam();
    setenv("QX_ROVAD_SPEAKER_MODE", "63", 1);
    if (c.initResult)
        setenv("QX_ROVAD_INIT_RESULT", c.initResult, 1);
    Prepared p;
    DirectGfx gfx;
    ASSERT_EQ(gfx.Initialize(p.endpoint, c.faults), S_OK);
    EXPECT_EQ(RovadCalls(), c.calls);
    ASSERT_EQ(gfx.Lock(2), S_OK);
    EXPECT_EQ(SentSpeakerMode(rec), c.mode);
    EXPECT_EQ(gfx.Unlock(), S_OK);
}

const ModeCase kModeCases[] = {
    {"Ready", {}, nullptr, 63, "qxfxInitLite;qxfxGetSpeakerMode;qxfxFreeLite;"},
    {"NoLibrary", {{"LoadLibraryW", When::Always, 1, u"rovad", 126}}, nullptr, 2, ""},
    {"InitFails", {}, "1", 2, "qxfxInitLite;"},
    {"NoFreeEntry", {{"GetProcAddress", When::Always, 1, u"qxfxFreeLite", 127}}, nullptr, 2, ""},
    {"NoInitEntry", {{"GetProcAddress", When::Always, 1, u"qxfxInitLite", 127}}, nullptr, 2, ""},
    {"NoModeEntry",
     {{"GetProcAddress", When::Always, 1, u"qxfxGetSpeakerMode", 127}},
     nullptr,
     2,
     "qxfxInitLite;qxfxFreeLite;"},
};

INSTANTIATE_TEST_SUITE_P(Cases, SpeakerMode, testing::ValuesIn(kModeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GfxTest, SixteenEnginesAtMostTheSeventeenthIsEndedAtOnce) {
    std::vector<std::unique_ptr<TestEndpoint>> endpoints;
    std::vector<std::unique_ptr<DirectGfx>> gfx;
    for (int i = 0; i < 17; ++i) {
        endpoints.push_back(std::make_unique<TestEndpoint>());
        gfx.push_back(std::make_unique<DirectGfx>());
        ASSERT_EQ(gfx.back()->Initialize(*endpoints.back()), S_OK) << i;
    }
    ASSERT_EQ(Count(Call::Create), 17u);
    // Kept by no slot, the last engine is ended right away; the 16 before it stay.
    const auto destroyed = rec.Calls(Call::Destroy);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].engine, 17u);
    EXPECT_EQ(rec.LiveEngines(), 16u);
    for (auto& g : gfx)
        ASSERT_EQ(g->Lock(2), S_OK);
    const auto streams = rec.Calls(Call::OpenGlobalStream);
    ASSERT_EQ(streams.size(), 16u) << "the 17th has no engine and streams nothing";
    for (std::uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(streams[i].engine, i + 1);
    for (auto& g : gfx)
        EXPECT_EQ(g->Unlock(), S_OK);
    EXPECT_EQ(rec.LiveEngines(), 0u);
}

TEST_F(GfxTest, ASecondInitializeIsRefusedAndChangesNothing) {
    Prepared p;
    TestEndpoint other;
    DirectGfx gfx;
    ASSERT_EQ(gfx.Initialize(p.endpoint), S_OK);
    const std::string calls = RovadCalls();
    EXPECT_EQ(gfx.Initialize(p.endpoint), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(gfx.Initialize(other), APOERR_ALREADY_INITIALIZED);
    EXPECT_EQ(RovadCalls(), calls) << "the common library is not asked again";
    EXPECT_EQ(Count(Call::Create), 1u) << "no second engine";
    ASSERT_EQ(gfx.Lock(2), S_OK);
    const auto streams = rec.Calls(Call::OpenGlobalStream);
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].engine, 1u);
    EXPECT_EQ(gfx.Unlock(), S_OK);
    EXPECT_EQ(rec.LiveEngines(), 0u);
}

// A GFX that was initialized but never locked and unlocked gives its slot up when it is
// released: its engine ends, and the slot serves the next GFX.
TEST_F(GfxTest, ReleasedWithoutUnlockItsEngineEndsAndItsSlotIsFree) {
    TestEndpoint endpoint;
    for (std::uint32_t round = 1; round <= 20; ++round) {
        DirectGfx gfx;
        ASSERT_EQ(gfx.Initialize(endpoint), S_OK);
        EXPECT_EQ(rec.LiveEngines(), 1u);
        gfx.apo.reset();
        gfx.rt.reset();
        gfx.config.reset();
        EXPECT_EQ(rec.LiveEngines(), 0u) << round;
        ASSERT_EQ(Count(Call::Destroy), round);
    }
    // Twenty GFX objects came and went; sixteen at once still find their slots.
    std::vector<std::unique_ptr<TestEndpoint>> endpoints;
    std::vector<std::unique_ptr<DirectGfx>> gfx;
    for (int i = 0; i < 16; ++i) {
        endpoints.push_back(std::make_unique<TestEndpoint>());
        gfx.push_back(std::make_unique<DirectGfx>());
        ASSERT_EQ(gfx.back()->Initialize(*endpoints.back()), S_OK);
        ASSERT_EQ(gfx.back()->Lock(2), S_OK);
    }
    EXPECT_EQ(Count(Call::OpenGlobalStream), 16u);
    for (auto& g : gfx)
        g->Unlock();
}

// With nothing else holding the engine library, releasing the GFX unloads it: after its engine
// has ended (had the engine been ended later, it would have run unloaded code), and also when the
// library lacked its entry.
TEST(GfxLibrary, ReleasedGfxUnloadsTheEngineLibraryItLoaded) {
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_MULTITHREADED), 0);
    setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
    GfxTest::RegisterModuleForTests();
    for (bool entry : {true, false}) {
        std::unique_ptr<qx::faults::Scoped> noEntry;
        if (!entry)
            noEntry = std::make_unique<qx::faults::Scoped>(
                Fault{"GetProcAddress", When::Always, 1, u"CreateQXProc", 127});
        TestEndpoint endpoint;
        {
            DirectGfx gfx;
            ASSERT_EQ(gfx.Initialize(endpoint), S_OK);
            EXPECT_NE(GetModuleHandleW(u"RIRUV.DLL"), nullptr);
        }
        EXPECT_EQ(GetModuleHandleW(u"RIRUV.DLL"), nullptr) << "entry " << entry;
    }
    CoUninitialize();
}

} // namespace
} // namespace qxtest
