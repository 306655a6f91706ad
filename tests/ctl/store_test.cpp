// qxapo-ctl's raw verbs on the parameter store, presets, speaker requests and the volume, run
// in-process as the host's scenarios run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "qxctl/ctl_commands.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxapo/com/contract.h"
#include "qxplat/com.h"
#include "qxplat/devices.h"
#include "qxplat/regfile.h"
#include "qxplat/registry.h"
#include "qxplat/strings.h"
#include "qxtools/reference_engine.h"
#include "qxtools/tool_error.h"

namespace {

using nlohmann::json;
namespace store = qxtool::store;

class Ctl : public testing::Test {
  protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override {
        e_.guid = qx::make_guid("5C0E1000-7B2C-4D3E-8F40-A1B2C3D4E5F6");
        e_.guid.Data2 = static_cast<unsigned short>(::getpid());
        e_.name = u"Desk";
        e_.format = {48000, 2, 3};
        ASSERT_EQ(qx::devices::add(e_), S_OK);
        id_ = qxtool::endpoint_id_text(e_.guid);
    }
    void TearDown() override { qx::devices::remove(e_.guid); }

    int ctl(std::vector<std::string> args) {
        out_.str("");
        err_.str("");
        args.insert(args.begin(), {"--endpoint", "Desk"});
        return qxtool::run_ctl(args, out_, err_);
    }

    // A raw registry value of the endpoint's device key.
    std::vector<BYTE> raw(std::int32_t n, const char16_t* name, DWORD* type) {
        HKEY k = nullptr;
        std::u16string path = qx::from_utf8(store::device_key_path(n));
        std::vector<BYTE> data(512);
        DWORD size = static_cast<DWORD>(data.size());
        *type = REG_NONE;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS)
            return {};
        if (RegQueryValueExW(k, name, nullptr, type, data.data(), &size) != ERROR_SUCCESS)
            size = 0;
        RegCloseKey(k);
        data.resize(size);
        return data;
    }

    qx::devices::Endpoint e_;
    std::string id_;
    std::ostringstream out_, err_;
};

TEST_F(Ctl, DeviceMapWritesTheNumberUnderTheEndpointIdAndCreatesTheDeviceKey) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "-5"}), 0) << err_.str();
    EXPECT_EQ(store::device_number(id_), -5);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            (std::u16string(qxapo::com::kParamStoreRoot) + u"\\-5").c_str(), 0,
                            KEY_READ, &k),
              ERROR_SUCCESS);
    RegCloseKey(k);
    DWORD type = 0, value = 0, size = 4;
    HKEY root = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, qxapo::com::kParamStoreRoot, 0, KEY_READ, &root),
              ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(root, qx::from_utf8(id_).c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    RegCloseKey(root);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(value, 0xFFFFFFFBu);
    // Every block has a switch, off: the effects take no change while one of theirs is missing.
    for (int k = 0; k < store::kBlockCount; ++k)
        EXPECT_EQ(store::read_block(-5, k).switch_value, 0u) << "block " << k;
}

TEST_F(Ctl, WithoutADeviceNumberTheVerbsSayHowToMapOne) {
    EXPECT_EQ(ctl({"commit"}), 1);
    EXPECT_NE(err_.str().find("qxapo-ctl device map"), std::string::npos) << err_.str();
}

TEST_F(Ctl, BlockSetWritesSwitchAndDataAndCommitWritesANewParamTime) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "3"}), 0);
    ASSERT_EQ(ctl({"block", "set", "23", "--on", "--words", "1", "0x80000000", "7"}), 0)
        << err_.str();
    DWORD type = 0;
    auto data = raw(3, u"Block23", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(data, (std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0x80, 7, 0, 0, 0}));
    auto sw = raw(3, u"Block23TimeEnabled", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(sw, (std::vector<BYTE>{3, 0, 0, 0})) << "on, and the change counted past 0";
    EXPECT_FALSE(store::param_time(3)) << "block set alone does not commit";

    // --off clears bit 0 and counts the change in the bits above it.
    store::write_block(3, {23, 0x11u, std::nullopt});
    ASSERT_EQ(ctl({"block", "set", "23", "--off"}), 0);
    EXPECT_EQ(store::read_block(3, 23).switch_value, 0x12u);
    EXPECT_EQ(store::read_block(3, 23).data->size(), 12u) << "the data stays";

    ASSERT_EQ(ctl({"commit"}), 0);
    EXPECT_EQ(store::param_time(3), 1u);
    ASSERT_EQ(ctl({"block", "set", "24", "--floats", "0.5", "-1", "--commit"}), 0);
    EXPECT_EQ(store::param_time(3), 2u);
    float f[2];
    std::memcpy(f, store::read_block(3, 24).data->data(), 8);
    EXPECT_EQ(f[0], 0.5f);
    EXPECT_EQ(f[1], -1.0f);
}

TEST_F(Ctl, CommitNeverWritesZeroAndSixtyFiveWordsDoNotFit) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "1"}), 0);
    HKEY k = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                    (std::u16string(qxapo::com::kParamStoreRoot) + u"\\1").c_str(), 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &k, nullptr);
    DWORD last = 0xFFFFFFFFu;
    RegSetValueExW(k, u"ParamTime", 0, REG_DWORD, reinterpret_cast<BYTE*>(&last), 4);
    RegCloseKey(k);
    ASSERT_EQ(ctl({"commit"}), 0);
    EXPECT_EQ(store::param_time(1), 1u) << "0 is what an effect saw before any change";

    std::vector<std::string> args = {"block", "set", "5", "--words"};
    for (int i = 0; i < 65; ++i)
        args.push_back("1");
    EXPECT_EQ(ctl(args), 2);
    EXPECT_NE(err_.str().find("260 bytes of data, at most 256 fit"), std::string::npos)
        << err_.str();
    EXPECT_FALSE(store::read_block(1, 5).data);
}

TEST_F(Ctl, BlockShowPrintsJsonWithWordsAndFloats) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "2"}), 0);
    ASSERT_EQ(ctl({"block", "set", "7", "--on", "--floats", "0.25"}), 0);
    ASSERT_EQ(ctl({"--json", "block", "show", "7"}), 0);
    json j = json::parse(out_.str());
    ASSERT_EQ(j["blocks"].size(), 1u);
    EXPECT_EQ(j["blocks"][0]["id"], 7);
    EXPECT_EQ(j["blocks"][0]["enabled"], true);
    EXPECT_EQ(j["blocks"][0]["floats"][0], 0.25);
    EXPECT_EQ(j["blocks"][0]["words"][0], 0x3E800000u);
}

TEST_F(Ctl, APresetBringsBackEveryBlockAndClearsTheOthers) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "4"}), 0);
    ASSERT_EQ(ctl({"block", "set", "0", "--on", "--words", "2"}), 0);
    ASSERT_EQ(ctl({"block", "set", "40", "--off", "--floats", "1.5", "2.5"}), 0);
    const char* reg = std::getenv("QX_REGISTRY");
    std::string file = std::string(reg ? reg : "/tmp/x") + ".preset.json";
    ASSERT_EQ(ctl({"preset", "save", file}), 0) << err_.str();
    ASSERT_EQ(ctl({"block", "set", "0", "--off", "--words", "9"}), 0);
    ASSERT_EQ(ctl({"block", "set", "12", "--on", "--words", "5"}), 0);
    const DWORD unchanged = *store::read_block(4, 40).switch_value;
    ASSERT_EQ(ctl({"preset", "load", file}), 0) << err_.str();
    EXPECT_TRUE(store::read_block(4, 0).enabled());
    EXPECT_EQ(store::read_block(4, 0).data, store::words_to_bytes({2}));
    EXPECT_EQ(store::read_block(4, 40).switch_value, unchanged) << "as stored: not sent again";
    EXPECT_EQ(store::read_block(4, 40).data, store::floats_to_bytes({1.5f, 2.5f}));
    EXPECT_FALSE(store::read_block(4, 12).enabled()) << "not in the preset: off";
    EXPECT_FALSE(store::read_block(4, 12).data) << "not in the preset: no data";
    EXPECT_EQ(store::param_time(4), 1u) << "load commits";

    // A preset with a bad block changes nothing.
    std::ofstream(file) << R"({"format": "qxapo-preset", "version": 1, "blocks": [
        {"id": 1, "switch": 1, "data": "00000000"}, {"id": 3, "data": "0g"}]})";
    EXPECT_EQ(ctl({"preset", "load", file}), 1);
    EXPECT_NE(err_.str().find("blocks[1]: \"data\" is not hexadecimal"), std::string::npos)
        << err_.str();
    EXPECT_FALSE(store::read_block(4, 1).data);
    EXPECT_TRUE(store::read_block(4, 0).enabled());
    std::remove(file.c_str());
}

// preset load takes no word a verb would refuse: each is checked against the engine's
// description of its block, and a bad one is named with its block and word; nothing is written.
TEST_F(Ctl, PresetLoadChecksEveryWordAsTheVerbsDo) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "15"}), 0);
    ASSERT_EQ(ctl({"eq", "preamp", "-3"}), 0);
    const char* reg = std::getenv("QX_REGISTRY");
    std::string file = std::string(reg ? reg : "/tmp/x") + ".words.json";
    auto hex_of = [](std::vector<std::uint32_t> w) {
        std::string h;
        char buf[3];
        for (BYTE b : store::words_to_bytes(w)) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            h += buf;
        }
        return h;
    };
    auto f = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    struct Case {
        std::string blocks; // the "blocks" list's entries
        const char* error;  // nullptr: loaded
    };
    const Case cases[] = {
        {R"({"id": 1, "switch": 1, "data": ")" + hex_of({f(1e10f)}) + "\"}",
         "words.json: blocks[0]: block 1 word 0: gain 10000000000 dB beyond the engine's -24 to "
         "+24 dB"},
        {R"({"id": 29}, {"id": 29, "data": ")" + hex_of({f(-1), f(NAN)}) + "\"}",
         "blocks[1]: block 29 appears twice"},
        {R"({"id": 29, "data": ")" + hex_of({f(-1), f(NAN)}) + "\"}",
         "blocks[0]: block 29 word 1: release is not a number"},
        {R"({"id": 32, "data": ")" + hex_of({0xFFFFFFFF, 0, 9}) + "\"}",
         "blocks[0]: block 32 word 2: type 9 is no code the engine knows (0 to 7)"},
        {R"({"id": 31, "data": ")" + hex_of({2}) + "\"}",
         "block 31 word 0: front-small 2 is neither 0 nor 1"},
        {R"({"id": 1, "data": "000000"})", "block 1: 3 bytes of data, not whole 32-bit words"},
        {R"({"id": 10, "switch": 1, "data": "ffffffffff"})", nullptr}, // no block of the engine's
        {R"({"id": 1, "switch": 1, "data": ")" + hex_of({f(24)}) + "\"}", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        std::ofstream(file, std::ios::trunc)
            << R"({"format": "qxapo-preset", "version": 1, "blocks": [)" << c.blocks << "]}";
        const store::Block before = store::read_block(15, 1);
        EXPECT_EQ(ctl({"preset", "load", file}), c.error ? 1 : 0) << err_.str();
        if (c.error) {
            EXPECT_NE(err_.str().find(c.error), std::string::npos) << err_.str();
            EXPECT_EQ(err_.str().find('\n'), err_.str().size() - 1) << "one line";
            EXPECT_EQ(store::read_block(15, 1).data, before.data) << "nothing written";
            EXPECT_EQ(store::read_block(15, 1).switch_value, before.switch_value);
        }
    }
    EXPECT_EQ(store::read_block(15, 1).data, store::floats_to_bytes({24.0f}));
    std::remove(file.c_str());
}

TEST_F(Ctl, SpeakerConfigLeavesTheTwoOneShotRequests) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "6"}), 0);
    ASSERT_EQ(ctl({"speaker-config", "7.1", "--full-range", "FL,FR"}), 0) << err_.str();
    DWORD type = 0;
    auto config = raw(6, u"NewSpeakerConfig", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(config, (std::vector<BYTE>{0x3F, 0x06, 0, 0, 0x3F, 0x06, 0, 0}));
    auto mode = raw(6, u"NewBassMgmtMode", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(mode, (std::vector<BYTE>{3, 0, 0, 0}));
    ASSERT_EQ(ctl({"speaker-config", "5.1", "--physical", "0x3F", "--full-range", "none"}), 0);
    EXPECT_EQ(raw(6, u"NewSpeakerConfig", &type),
              (std::vector<BYTE>{0x3F, 0, 0, 0, 0x3F, 0, 0, 0}));
    EXPECT_EQ(raw(6, u"NewBassMgmtMode", &type), (std::vector<BYTE>{0, 0, 0, 0}));
}

TEST_F(Ctl, VolumeShowsAndSetsTheMasterVolume) {
    ASSERT_EQ(ctl({"volume", "25%"}), 0) << err_.str();
    EXPECT_FLOAT_EQ(qxtool::master_volume(e_.guid), 0.25f);
    ASSERT_EQ(ctl({"--json", "volume"}), 0);
    EXPECT_FLOAT_EQ(json::parse(out_.str())["volume"].get<float>(), 0.25f);
}

TEST_F(Ctl, MetersDecodeTheRecordTheGfxWrote) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "8"}), 0);
    ASSERT_EQ(ctl({"meters"}), 0);
    EXPECT_NE(out_.str().find("no meters yet"), std::string::npos);
    // The reference engine's record: read 3, 2 channels, 7 clipped, 1.5 dB of gain reduction,
    // channel 0 peaking at 0.5 with RMS 0.25.
    std::vector<BYTE> record(80);
    std::uint32_t head[3] = {3, 2, 7};
    float values[3] = {1.5f, 0.5f, 0.25f};
    std::memcpy(record.data(), head, 12);
    std::memcpy(record.data() + 12, &values[0], 4);
    std::memcpy(record.data() + 16, &values[1], 4);
    std::memcpy(record.data() + 20, &values[2], 4);
    HKEY k = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                  (std::u16string(qxapo::com::kParamStoreRoot) + u"\\8").c_str(), 0, KEY_ALL_ACCESS,
                  &k);
    RegSetValueExW(k, u"AuthorMeterData", 0, REG_BINARY, record.data(), 80);
    RegCloseKey(k);
    ASSERT_EQ(ctl({"--json", "meters"}), 0);
    json j = json::parse(out_.str());
    EXPECT_EQ(j["words"].size(), 20u);
    const json& d = j["reference_engine"];
    EXPECT_EQ(d["sequence"], 3);
    EXPECT_EQ(d["channels"], 2);
    EXPECT_EQ(d["clipped"], 7);
    EXPECT_EQ(d["gain_reduction_db"], 1.5);
    ASSERT_EQ(d["per_channel"].size(), 2u);
    EXPECT_EQ(d["per_channel"][0]["peak"], 0.5);
    EXPECT_NEAR(d["per_channel"][0]["rms_dbfs"].get<double>(), -12.04, 0.01);
    EXPECT_TRUE(d["per_channel"][1]["peak_dbfs"].is_null()) << "silence has no level in dB";
    ASSERT_EQ(ctl({"meters", "--watch", "--count", "2", "--interval", "0.01"}), 0);
    std::string drawn = out_.str();
    EXPECT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), 6)
        << "two drawings of a line and the record's two channels";
    EXPECT_NE(drawn.find("clipped 7, limiter 1.5 dB"), std::string::npos) << drawn;
}

// The reference engine's words, as docs/engine-blocks.md lays them out.
std::vector<float> floats_of(const store::Block& b) {
    std::vector<float> f(b.data ? b.data->size() / 4 : 0);
    if (b.data)
        std::memcpy(f.data(), b.data->data(), f.size() * 4);
    return f;
}

TEST_F(Ctl, EffectVerbsWriteTheReferenceEnginesWordsAndAlwaysChangeTheSwitch) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "9"}), 0);
    ASSERT_EQ(
        ctl({"eq", "band", "3", "--type", "peak", "--freq", "1k", "--gain", "-3dB", "--q", "1.4"}),
        0)
        << err_.str();
    store::Block bank = store::read_block(9, 32);
    ASSERT_TRUE(bank.enabled());
    auto w = store::bytes_to_words(*bank.data);
    ASSERT_EQ(w.size(), 62u) << "the whole bank, defaults where nothing was stored";
    EXPECT_EQ(w[0], 0xFFFFFFFFu);
    EXPECT_EQ(w[2 + 4 * 3], 1u) << "peaking";
    auto f = floats_of(bank);
    EXPECT_EQ(f[3 + 4 * 3], 1000.0f);
    EXPECT_EQ(f[4 + 4 * 3], -3.0f);
    EXPECT_FLOAT_EQ(f[5 + 4 * 3], 1.4f);
    EXPECT_EQ(w[2], 0u) << "other bands stay off";
    EXPECT_EQ(store::param_time(9), 1u) << "effect verbs commit";

    // Another change to the same bank: the switch differs, so the feed sends the block again.
    DWORD before = *bank.switch_value;
    ASSERT_EQ(ctl({"eq", "band", "3", "--gain", "2", "--no-commit"}), 0);
    bank = store::read_block(9, 32);
    EXPECT_NE(*bank.switch_value, before);
    EXPECT_TRUE(bank.enabled());
    EXPECT_EQ(floats_of(bank)[3 + 4 * 3], 1000.0f) << "the frequency stays";
    EXPECT_EQ(store::param_time(9), 1u) << "--no-commit";
}

// Each effect verb writes the words docs/engine-blocks.md gives for it (as hexadecimal words),
// switches its block, and refuses values beyond the engine's ranges without writing anything.
TEST_F(Ctl, EffectVerbsWriteTheWordsOfTheirBlocks) {
    struct Case {
        std::vector<std::string> args;
        int block;
        std::map<std::size_t, std::uint32_t> words; // word -> expected bits
        std::size_t size;                           // words written: the block's whole layout
        bool enabled;
    };
    const Case cases[] = {
        {{"limiter", "--ceiling", "-1", "--release", "50ms", "--true-peak", "on", "--on"},
         29,
         {{0, 0xBF800000u}, {1, 0x42480000u}, {2, 1u}},
         3,
         true},
        {{"bass", "--crossover", "90", "--small", "6,7", "--on"},
         25,
         {{0, 0x42B40000u}, {1, 0u}, {2, 0xC0u}, {3, 0u}},
         4,
         true},
        {{"bass", "--small", "none", "--level", "-3dB", "--lfe-boost", "on"},
         25,
         {{1, 0xC0400000u}, {2, 0u}, {3, 1u}},
         4,
         true},
        {{"width", "1.5", "--gain", "-6dB"}, 2, {{0, 0xC0C00000u}, {1, 0x3FC00000u}}, 2, true},
        {{"fold", "--centre", "-6dB", "--lfe", "0.5"},
         26,
         {{0, 0xC0C00000u}, {1, 0xC040A8C1u}, {2, 0x3F000000u}},
         3,
         true},
        {{"loudness", "--on"},
         27,
         {{0, 0u},
          {1, 0x42C80000u},
          {2, 0x461C4000u},
          {3, 0x3F000000u},
          {4, 0x3E800000u},
          {5, 0x41700000u}},
         6,
         true},
        {{"loudness", "--low-freq", "120Hz", "--max-boost", "12dB", "--off"},
         27,
         {{1, 0x42F00000u}, {5, 0x41400000u}},
         6,
         false},
        {{"delay", "5", "3.5ms"}, 24, {{5, 0x40600000u}}, 8, true},
        {{"eq", "preamp", "-3"}, 1, {{0, 0xC0400000u}}, 1, true},
        {{"eq", "bank", "1", "--gain", "-2", "--channels", "0,1", "--on"},
         33,
         {{0, 3u}, {1, 0xC0000000u}},
         62,
         true},
        {{"eq", "band", "14", "--stream", "--bank", "3", "--type", "lowpass", "--freq", "250Hz"},
         6,
         {{58, 4u}, {59, 0x437A0000u}, {60, 0u}, {61, 0x3F3504F3u}},
         62,
         true},
    };
    ASSERT_EQ(ctl({"device", "map", "Desk", "12"}), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        ASSERT_EQ(ctl(c.args), 0) << err_.str();
        store::Block b = store::read_block(12, c.block);
        ASSERT_TRUE(b.data);
        auto w = store::bytes_to_words(*b.data);
        ASSERT_EQ(w.size(), c.size);
        for (const auto& [at, bits] : c.words)
            EXPECT_EQ(w[at], bits) << "word " << at;
        EXPECT_EQ(b.enabled(), c.enabled);
    }
    // 0.4 m nearer is 0.4 / 0.343 ms of delay.
    ASSERT_EQ(ctl({"delay", "2", "0.4m"}), 0);
    EXPECT_NEAR(floats_of(store::read_block(12, 24))[2], 1.166f, 0.001f);

    struct Refused {
        std::vector<std::string> args;
        int block; // whose words stay as they were
        const char* error;
    };
    const Refused refused[] = {
        {{"limiter", "--ceiling", "3"}, 29, "--ceiling 3: out of range (-30 to 0)"},
        {{"limiter", "--release", "10ms", "--true-peak", "maybe"},
         29,
         "--true-peak maybe: on or off"},
        {{"loudness", "--high-freq", "1k"}, 27, "--high-freq 1k: out of range (2000 to 16000)"},
        {{"bass", "--crossover", "90", "--level", "13"},
         25,
         "--level 13: out of range (-24 to 12)"},
        {{"width", "3"}, 2, "width 3: out of range (0 to 2)"},
        {{"delay", "2", "40m"}, 24, "distance 40m: more than 100 ms of delay"},
        {{"delay", "2", "101ms"}, 24, "delay 101ms: out of range (0 to 100)"},
        {{"eq", "preamp", "-25dB"}, 1, "preamp -25dB: out of range (-24 to 24)"},
        {{"eq", "band", "1", "--bank", "8"}, 32, "bank 8: out of range (0 to 7)"},
        {{"eq", "band", "1", "--stream", "--bank", "4"}, 3, "(0 to 3 for the streams' banks)"},
        {{"eq", "band", "1", "--type", "wobble"}, 32, "--type wobble: unknown"},
        {{"eq", "band", "1", "--freq", "5Hz"}, 32, "--freq 5Hz: out of range (10 to 24000)"},
        {{"eq", "band", "1", "--q", "30"}, 32, "--q 30: out of range (0.1 to 20)"},
        {{"eq", "bank", "0", "--channels", "0,x"}, 32, "channel x: not a channel number"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.error);
        const store::Block before = store::read_block(12, r.block);
        EXPECT_EQ(ctl(r.args), 2);
        EXPECT_NE(err_.str().find(r.error), std::string::npos) << err_.str();
        const store::Block after = store::read_block(12, r.block);
        EXPECT_EQ(after.data, before.data) << "nothing written";
        EXPECT_EQ(after.switch_value, before.switch_value);
    }
}

// eq band without values shows the band and writes nothing; values for a band that is off
// keep it off (kept for when a type is given), never turning it into a filter not asked for.
TEST_F(Ctl, EqBandShowsWithoutValuesAndNeverGuessesAType) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "13"}), 0);
    const std::size_t type = 2 + 4 * 7, gain = 4 + 4 * 7;
    auto words = [] { return store::bytes_to_words(*store::read_block(13, 32).data); };

    ASSERT_EQ(ctl({"eq", "band", "7"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("band 7 off"), std::string::npos) << out_.str();
    EXPECT_FALSE(store::read_block(13, 32).data) << "showing writes nothing";
    EXPECT_FALSE(store::param_time(13)) << "showing commits nothing";

    ASSERT_EQ(ctl({"eq", "band", "7", "--gain", "7"}), 0) << err_.str();
    EXPECT_NE(out_.str().find("the band is off: --type turns it on"), std::string::npos)
        << out_.str();
    EXPECT_EQ(words()[type], 0u) << "still off";
    EXPECT_EQ(std::bit_cast<float>(words()[gain]), 7.0f) << "the gain kept for later";

    ASSERT_EQ(ctl({"eq", "band", "7", "--type", "peak"}), 0) << err_.str();
    EXPECT_EQ(words()[type], 1u);
    EXPECT_EQ(std::bit_cast<float>(words()[gain]), 7.0f);
    const DWORD sw = *store::read_block(13, 32).switch_value;
    ASSERT_EQ(ctl({"--json", "eq", "band", "7"}), 0) << err_.str();
    json j = json::parse(out_.str());
    EXPECT_EQ(j["type"], "peak");
    EXPECT_EQ(j["gain_db"], 7.0);
    EXPECT_EQ(j["enabled"], true);
    EXPECT_EQ(*store::read_block(13, 32).switch_value, sw) << "showing counts no change";
}

// Times in every spelling the tools take; a plain number is in the word's milliseconds, and a
// time in minutes is never read as that many milliseconds.
TEST_F(Ctl, TimeOptionsTakeUnits) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "17"}), 0);
    const std::pair<const char*, float> taken[] = {
        {"50", 50}, {"50ms", 50}, {"0.05s", 50}, {"1s", 1000}, {"1s250ms", 1250}, {"0:01", 1000},
    };
    for (const auto& [text, ms] : taken) {
        ASSERT_EQ(ctl({"limiter", "--release", text}), 0) << text << ": " << err_.str();
        EXPECT_EQ(floats_of(store::read_block(17, 29))[1], ms) << text;
    }
    for (const char* text : {"1m", "1h", "1:30", "-5ms", "5 ms"}) {
        EXPECT_EQ(ctl({"limiter", "--release", text}), 2) << text;
        EXPECT_EQ(floats_of(store::read_block(17, 29))[1], 1000) << text << ": nothing written";
    }
}

TEST_F(Ctl, WordsNotYetStoredTakeTheEnginesDefaults) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "11"}), 0);
    ASSERT_EQ(ctl({"eq", "band", "3", "--type", "peak", "--freq", "2k"}), 0) << err_.str();
    auto w = store::bytes_to_words(*store::read_block(11, 32).data);
    ASSERT_EQ(w.size(), 62u);
    // 1/sqrt(2) in single precision, as docs/engine-blocks.md's 0.7071 stands for.
    const std::uint32_t q = std::bit_cast<std::uint32_t>(static_cast<float>(1 / std::sqrt(2.0)));
    ASSERT_EQ(q, 0x3F3504F3u);
    for (std::size_t band = 0; band < 15; ++band) {
        const std::size_t at = 2 + 4 * band;
        EXPECT_EQ(w[at + 3], q) << "band " << band;
        if (band != 3) {
            EXPECT_EQ(w[at], 0u) << "band " << band;
            EXPECT_EQ(w[at + 1], 0x447A0000u) << "band " << band << ": 1000 Hz";
            EXPECT_EQ(w[at + 2], 0u) << "band " << band;
        }
    }
}

// The EQ curve the report draws, against the published cookbook formulas evaluated apart from
// the tool (in double precision): the engine clamps what it stores and still filters a band set
// at or above 0.49 x rate, and the curve must show what it plays.
TEST_F(Ctl, TheEqCurveIsWhatTheEnginePlays) {
    auto hex = [](float f) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", std::bit_cast<std::uint32_t>(f));
        return std::string(text);
    };
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> verbs;
        bool stream;
        double rate, hz, db;
    };
    const Case cases[] = {
        {"a peak at 24 kHz is clamped to 23.52 kHz at 48 kHz and still filters",
         {{"eq", "band", "0", "--type", "peak", "--freq", "24k", "--gain", "12", "--q", "1"}},
         false,
         48000,
         23000,
         3.6503},
        {"the same band at 44.1 kHz, cut, Q 2",
         {{"eq", "band", "0", "--type", "peak", "--freq", "22k", "--gain", "-6", "--q", "2"}},
         false,
         44100,
         21000,
         -0.3889},
        {"a low shelf with the default Q, under the streams' gain",
         {{"eq", "band", "4", "--stream", "--type", "lowshelf", "--freq", "100", "--gain", "6"},
          {"width", "1", "--gain", "-2"}},
         true,
         48000,
         20,
         5.9896 - 2},
        {"a stored gain beyond the range counts as +24 dB",
         {{"block", "set", "32", "--on", "--words", "0xFFFFFFFF", "0", "1", hex(1000), hex(30),
           hex(1)}},
         false,
         48000,
         1000,
         24},
        {"an unknown filter type counts as off; preamp and bank gain add up",
         {{"block", "set", "32", "--on", "--words", "0xFFFFFFFF", hex(-2), "9", hex(1000), hex(12),
           hex(1)},
          {"eq", "preamp", "-3"}},
         false,
         48000,
         1000,
         -5},
    };
    std::int32_t device = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(ctl({"device", "map", "Desk", std::to_string(++device)}), 0);
        for (const auto& verb : c.verbs)
            ASSERT_EQ(ctl(verb), 0) << err_.str();
        auto db = qxtool::reference::eq_response_db(device, c.stream, c.rate, {c.hz});
        ASSERT_EQ(db.size(), 1u);
        EXPECT_NEAR(db[0], c.db, 0.001);
        auto other = qxtool::reference::eq_response_db(device, !c.stream, c.rate, {c.hz});
        EXPECT_EQ(other[0], 0.0) << "the other stream's banks are untouched";
    }
}

TEST_F(Ctl, EqImportWritesBankAndPreampOrNothing) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "10"}), 0);
    const char* reg = std::getenv("QX_REGISTRY");
    std::string file = std::string(reg ? reg : "/tmp/x") + ".eq.txt";
    std::ofstream(file) << "Preamp: -6.1 dB\n"
                           "Filter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70\n"
                           "Filter 2: OFF LSC Fc 80 Hz Gain 4 dB Q 0.71\n";
    ASSERT_EQ(ctl({"eq", "import", file}), 0) << err_.str();
    auto bank = store::read_block(10, 32);
    ASSERT_TRUE(bank.enabled());
    auto w = store::bytes_to_words(*bank.data);
    auto f = floats_of(bank);
    EXPECT_EQ(w[2], 1u);
    EXPECT_EQ(f[3], 105.0f);
    EXPECT_EQ(f[4], -3.5f);
    EXPECT_FLOAT_EQ(f[5], 0.7f);
    EXPECT_EQ(w[6], 0u) << "an OFF filter is an off band";
    EXPECT_FLOAT_EQ(floats_of(store::read_block(10, 1))[0], -6.1f);
    EXPECT_EQ(store::param_time(10), 1u);

    std::ofstream(file) << "Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n"
                           "Filter 2: ON AP Fc 500 Hz Q 1\n";
    EXPECT_EQ(ctl({"eq", "import", file}), 1);
    EXPECT_NE(err_.str().find("filter 2: the reference engine has no allpass filter"),
              std::string::npos)
        << err_.str();
    EXPECT_FLOAT_EQ(floats_of(store::read_block(10, 1))[0], -6.1f) << "nothing written";
    std::remove(file.c_str());
}

// eq import --check refuses exactly what the import refuses, naming the line; filters that are
// off take no band, so fifteen on and more off fit.
TEST_F(Ctl, EqImportCheckRunsTheImportsWholeValidation) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "14"}), 0);
    const char* reg = std::getenv("QX_REGISTRY");
    std::string file = std::string(reg ? reg : "/tmp/x") + ".check.txt";
    auto filters = [](int on, int off) {
        std::string t = "Preamp: -3 dB\n";
        for (int i = 0; i < on + off; ++i)
            t += "Filter " + std::to_string(i + 1) + (i % 2 && off > i / 2 ? ": OFF" : ": ON") +
                 " PK Fc " + std::to_string(100 + 100 * i) + " Hz Gain 1 dB Q 1\n";
        return t;
    };
    struct Case {
        std::string text;
        const char* error; // nullptr: imported
    };
    const Case cases[] = {
        {filters(15, 4), nullptr},
        {filters(16, 0), "check.txt:17: filter 16: more than 15 filters are on"},
        {"Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\nFilter 2: ON AP Fc 500 Hz Q 1\n",
         "check.txt:2: filter 2: the reference engine has no allpass filter"},
        {"Filter 1: OFF AP Fc 500 Hz Q 1\n", nullptr},
        {"\n\nFilter 7: ON PK Fc 100 Hz Gain 30 dB Q 1\n",
         "check.txt:3: filter 7: gain 30 dB beyond the engine's -24 to +24 dB"},
        {"Preamp: -15 dB\nPreamp: -15 dB\n",
         "check.txt:1: preamp -30 dB beyond the engine's -24 to +24 dB"},
        {"Filter 1: ON PK Fc 5 Hz Gain 1 dB Q 1\n", "check.txt:1: filter 1: frequency 5 Hz"},
        {"Filter 1: ON \x1B[2J Fc 5 Hz\n", "unknown filter type \"\\x1B[2J\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::ofstream(file, std::ios::trunc) << c.text;
        const store::Block before = store::read_block(14, 32);
        for (bool check : {true, false}) {
            std::vector<std::string> args = {"eq", "import", file};
            if (check)
                args.push_back("--check");
            EXPECT_EQ(ctl(args), c.error ? 1 : 0) << err_.str();
            if (c.error) {
                EXPECT_NE(err_.str().find(c.error), std::string::npos) << err_.str();
                EXPECT_EQ(store::read_block(14, 32).switch_value, before.switch_value);
            }
            if (check) {
                EXPECT_EQ(store::read_block(14, 32).data, before.data) << "--check writes nothing";
            }
        }
    }
    // The last good import of fifteen: the filters that are on, in order, in bands 0 to 14.
    std::ofstream(file, std::ios::trunc) << filters(15, 4);
    ASSERT_EQ(ctl({"eq", "import", file}), 0) << err_.str();
    auto w = store::bytes_to_words(*store::read_block(14, 32).data);
    auto f = floats_of(store::read_block(14, 32));
    for (std::size_t band = 0; band < 15; ++band)
        EXPECT_EQ(w[2 + 4 * band], 1u) << "band " << band << " is a peak";
    EXPECT_EQ(f[3], 100.0f);
    EXPECT_EQ(f[3 + 4], 300.0f) << "filter 2 is off: band 1 is filter 3";
    std::remove(file.c_str());
}

// A registry another writer holds longer than the registry waits: the error says so in words,
// with the code's name, not as a number.
TEST_F(Ctl, ALockedRegistryIsSaidToBeLocked) {
    ASSERT_EQ(ctl({"device", "map", "Desk", "16"}), 0);
    qx::registry::set_timeout(std::chrono::milliseconds(300));
    {
        store::Transaction holder; // takes the write lock at its first call, keeps it
        store::commit(16);
        int status = -1;
        std::thread([&] { status = ctl({"eq", "preamp", "-3"}); }).join();
        EXPECT_EQ(status, 1);
        EXPECT_NE(err_.str().find("stayed locked by another process for as long as the "
                                  "registry waits, a minute (ERROR_TIMEOUT)"),
                  std::string::npos)
            << err_.str();
        EXPECT_EQ(err_.str().find("1460"), std::string::npos) << err_.str();
    }
    qx::registry::set_timeout(std::chrono::minutes(1));
    EXPECT_EQ(store::param_time(16), std::nullopt) << "the holder never committed";
    EXPECT_FALSE(store::read_block(16, 1).data) << "the refused change left nothing";
}

TEST_F(Ctl, EndpointsAreFoundByNameGuidOrIdAndTheDefaultWithoutOne) {
    EXPECT_EQ(qxtool::resolve_endpoint("desk").guid, e_.guid);
    EXPECT_EQ(qxtool::resolve_endpoint(qxtool::guid_text(e_.guid)).guid, e_.guid);
    EXPECT_EQ(qxtool::resolve_endpoint(id_).guid, e_.guid);
    EXPECT_EQ(qxtool::resolve_endpoint("").guid, e_.guid);
    EXPECT_THROW(qxtool::resolve_endpoint("Attic"), qxtool::Error);
}

} // namespace
