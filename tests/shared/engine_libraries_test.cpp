// The engine libraries load through the platform's loader by their Windows file names and
// answer through the entry points the module looks up.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "qxplat/windows.h"
#include "recording_engine.h"

namespace {

template <class F> F Entry(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

class Rovad : public testing::Test {
  protected:
    void TearDown() override {
        unsetenv("QX_ROVAD_SPEAKER_MODE");
        unsetenv("QX_ROVAD_INIT_RESULT");
        unsetenv("QX_ROVAD_TRACE");
    }
    // One query the way the effects make it: load, init, mode, free, unload.
    struct Answer {
        std::int32_t init;
        std::uint32_t mode;
    };
    Answer Query() {
        HMODULE m = LoadLibraryW(u"rovad.dll");
        EXPECT_NE(m, nullptr) << GetLastError();
        if (!m)
            return {};
        auto init = Entry<PFN_qxfxInitLite>(m, kInitLiteName);
        auto mode = Entry<PFN_qxfxGetSpeakerMode>(m, kGetSpeakerModeName);
        auto free = Entry<PFN_qxfxFreeLite>(m, kFreeLiteName);
        EXPECT_TRUE(init && mode && free);
        Answer a{init(), 0};
        if (a.init == 0) {
            a.mode = mode();
            free();
        }
        FreeLibrary(m);
        return a;
    }
};

TEST_F(Rovad, AnswersTheSpeakerModeItIsGiven) {
    EXPECT_EQ(Query().mode, 2u) << "default";
    struct Case {
        const char* setting;
        std::uint32_t mode;
    } cases[] = {{"63", 63},        {"0x60f", 0x60f},    {"4294967295", 0xFFFFFFFFu},
                 {"4294967296", 2}, {"-1", 0xFFFFFFFFu}, {"junk", 2}};
    for (const Case& c : cases) {
        setenv("QX_ROVAD_SPEAKER_MODE", c.setting, 1);
        Answer a = Query();
        EXPECT_EQ(a.init, 0) << c.setting;
        EXPECT_EQ(a.mode, c.mode) << c.setting;
    }
}

TEST_F(Rovad, InitCanBeToldToFailAndCallsCanBeTraced) {
    std::string trace = testing::TempDir() + "rovad-trace.txt";
    std::remove(trace.c_str());
    setenv("QX_ROVAD_TRACE", trace.c_str(), 1);
    setenv("QX_ROVAD_INIT_RESULT", "1", 1);
    EXPECT_EQ(Query().init, 1);
    unsetenv("QX_ROVAD_INIT_RESULT");
    EXPECT_EQ(Query().init, 0);
    std::ifstream in(trace);
    std::string all, line;
    while (std::getline(in, line))
        all += line + ";";
    EXPECT_EQ(all, "qxfxInitLite;qxfxInitLite;qxfxGetSpeakerMode;qxfxFreeLite;");
    std::remove(trace.c_str());
    unsetenv("QX_ROVAD_TRACE");

    struct Case {
        const char* setting;
        std::int32_t init;
    } cases[] = {{"-1", -1},
                 {"0x80004005", static_cast<std::int32_t>(0x80004005u)},
                 {"-2147483648", INT32_MIN},
                 {"-2147483649", 0},
                 {"junk", 0}};
    for (const Case& c : cases) {
        setenv("QX_ROVAD_INIT_RESULT", c.setting, 1);
        EXPECT_EQ(Query().init, c.init) << c.setting;
    }
}

TEST(RecordingEngineLibrary, LoadsByItsWindowsNameAndRecords) {
    setenv("QX_DLL_PATH", qxtest::RecordingEngineDir().c_str(), 1);
    qxtest::RecordingEngine rec;
    ASSERT_TRUE(rec.loaded());
    HMODULE byName = LoadLibraryW(u"riruv.dll");
    ASSERT_NE(byName, nullptr) << GetLastError();
    auto create = Entry<PFN_CreateQXProc>(byName, kCreateQXProcName);
    ASSERT_EQ(create, rec.factory) << "the bare name finds the same library";

    EffectsEngine* engine = create(0);
    ASSERT_NE(engine, nullptr);
    EngineStream* global = engine->OpenGlobalStream(2, 44100);
    ASSERT_NE(global, nullptr);
    float frames[6] = {1, 2, 3, 4, 5, 6};
    const std::uint64_t sum = qxrec::Checksum(frames, 6);
    global->Process(frames, 3);
    BlockMessage m{};
    m.messageType = kBlockMessageType;
    m.block = 24 | kBlockEnabled;
    m.presentLow = 1;
    m.data[0] = 0xCAFE;
    global->SetBlock(20, &m);
    engine->SetMasterVolume(0.25f);
    MeterRecord meters{};
    engine->ReadMeters(&meters);
    engine->Destroy();
    // After its end, a call is reported, not crashed on.
    global->Process(frames, 3);

    auto calls = rec.Calls();
    ASSERT_EQ(calls.size(), 8u);
    EXPECT_EQ(calls[0].call, qxrec::Call::Create);
    EXPECT_EQ(calls[1].call, qxrec::Call::OpenGlobalStream);
    EXPECT_EQ(calls[1].args[1], 44100u);
    EXPECT_EQ(calls[2].call, qxrec::Call::Process);
    EXPECT_EQ(calls[2].args[0], 3u);
    EXPECT_EQ(calls[2].checksum, sum);
    std::uint32_t size = 0;
    BlockMessage copy = rec.Message(calls[3], &size);
    EXPECT_EQ(size, 20u);
    EXPECT_EQ(copy.data[0], 0xCAFEu);
    EXPECT_EQ(calls[4].volume, 0.25f);
    EXPECT_EQ(std::memcmp(meters.bytes, qxrec::KnownMeters(calls[0].engine).bytes, 80), 0);
    EXPECT_EQ(calls[6].call, qxrec::Call::Destroy);
    auto violations = rec.Violations();
    ASSERT_FALSE(violations.empty());
    for (const auto& v : violations)
        EXPECT_EQ(v.call, qxrec::Call::Process);
    EXPECT_EQ(rec.LiveEngines(), 0u);

    rec.Configure({.noEngine = 1});
    EXPECT_EQ(create(0), nullptr);
    rec.Configure({.noStream = 1});
    EffectsEngine* streamless = create(0);
    ASSERT_NE(streamless, nullptr);
    EXPECT_EQ(streamless->OpenGlobalStream(2, 48000), nullptr);
    EXPECT_EQ(streamless->OpenLocalStream(1, 2, 48000), nullptr);
    streamless->Destroy();
    FreeLibrary(byName);
    unsetenv("QX_DLL_PATH");
}

} // namespace
