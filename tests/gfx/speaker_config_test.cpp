// Speaker-configuration requests taken at Initialize: both format properties rewritten for the
// new channel mask, the physical-speaker and full-range-speaker masks, and requests that are not
// of the expected type or size left where they are.
#include <cstring>
#include <optional>

#include "gfx_fixture.h"

namespace qxtest {
namespace {

struct Value {
    DWORD type;
    std::vector<BYTE> bytes;
};
Value Masks(DWORD channelMask, DWORD physicalMask) {
    std::vector<BYTE> b(8);
    std::memcpy(b.data(), &channelMask, 4);
    std::memcpy(b.data() + 4, &physicalMask, 4);
    return {REG_BINARY, b};
}
Value Bytes(DWORD type, size_t n) {
    return {type, std::vector<BYTE>(n, 0x3F)};
}
Value Dword(DWORD v) {
    std::vector<BYTE> b(4);
    std::memcpy(b.data(), &v, 4);
    return {REG_DWORD, b};
}

// A PCM format blob: 40 bytes in the extensible form, else the plain 18.
std::vector<BYTE> Format(WORD bits, WORD channels, DWORD rate, bool extensible = true) {
    WAVEFORMATEXTENSIBLE x{};
    x.Format.wFormatTag = extensible ? WAVE_FORMAT_EXTENSIBLE : WAVE_FORMAT_PCM;
    x.Format.nChannels = channels;
    x.Format.nSamplesPerSec = rate;
    x.Format.wBitsPerSample = bits;
    x.Format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    x.Format.nAvgBytesPerSec = x.Format.nBlockAlign * rate;
    x.Format.cbSize = extensible ? 22 : 0;
    x.Samples.wValidBitsPerSample = bits;
    x.dwChannelMask = 3;
    x.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    std::vector<BYTE> b(extensible ? 40 : 18);
    std::memcpy(b.data(), &x, b.size());
    return b;
}

struct Expected {
    WORD channels;
    WORD blockAlign;
    DWORD avgBytes;
    DWORD mask;
};

constexpr ULONG kUntouched = 0xABCD;

struct SpeakerCase {
    const char* name;
    std::optional<Value> config;
    std::optional<Value> bass;
    std::vector<BYTE> format;
    std::optional<Expected> rewritten; // none: both formats stay as they were
    ULONG physical;                    // kUntouched: not written
    ULONG fullRange;                   // kUntouched: not written
    bool configStays;
    bool bassStays;
};

class SpeakerConfiguration : public GfxTest, public testing::WithParamInterface<SpeakerCase> {};

TEST_P(SpeakerConfiguration, AppliedOnceAtInitialize) {
    const SpeakerCase& c = GetParam();
    TestEndpoint endpoint;
    ParameterStoreFixture store(endpoint.id, UniqueDeviceNumber());
    for (const PROPERTYKEY& key : {PKEY_AudioEngine_DeviceFormat, kSecondFormatKey})
        endpoint.WriteBlob(key, c.format);
    endpoint.WriteUInt(PKEY_AudioEndpoint_PhysicalSpeakers, kUntouched);
    endpoint.WriteUInt(PKEY_AudioEndpoint_FullRangeSpeakers, kUntouched);
    if (c.config)
        store.Raw(u"NewSpeakerConfig", c.config->type, c.config->bytes);
    if (c.bass)
        store.Raw(u"NewBassMgmtMode", c.bass->type, c.bass->bytes);
    {
        DirectGfx gfx;
        ASSERT_EQ(gfx.Initialize(endpoint), S_OK);
    }

    for (const PROPERTYKEY& key : {PKEY_AudioEngine_DeviceFormat, kSecondFormatKey}) {
        const std::vector<BYTE> now = endpoint.ReadBlob(key);
        ASSERT_EQ(now.size(), c.format.size());
        std::vector<BYTE> want = c.format;
        if (c.rewritten) {
            WAVEFORMATEXTENSIBLE x;
            std::memcpy(&x, want.data(), sizeof(x));
            x.Format.nChannels = c.rewritten->channels;
            x.Format.nBlockAlign = c.rewritten->blockAlign;
            x.Format.nAvgBytesPerSec = c.rewritten->avgBytes;
            x.dwChannelMask = c.rewritten->mask;
            std::memcpy(want.data(), &x, want.size());
        }
        EXPECT_EQ(now, want) << "every other field stays as it was";
    }
    EXPECT_EQ(endpoint.ReadUInt(PKEY_AudioEndpoint_PhysicalSpeakers), c.physical);
    EXPECT_EQ(endpoint.ReadUInt(PKEY_AudioEndpoint_FullRangeSpeakers), c.fullRange);
    EXPECT_EQ(!store.Read(u"NewSpeakerConfig").empty(), c.configStays);
    EXPECT_EQ(!store.Read(u"NewBassMgmtMode").empty(), c.bassStays);
}

const std::vector<BYTE> k16 = Format(16, 2, 48000);
const std::vector<BYTE> k24 = Format(24, 2, 48000);

const SpeakerCase kCases[] = {
    {"FiveOne",
     Masks(0x3F, 0x3F),
     {},
     k16,
     Expected{6, 12, 576000, 0x3F},
     0x3F,
     kUntouched,
     false,
     false},
    {"SevenOne24Bit",
     Masks(0x63F, 0x63F),
     {},
     k24,
     Expected{8, 24, 1152000, 0x63F},
     0x63F,
     kUntouched,
     false,
     false},
    {"FiveOneSurround",
     Masks(0x60F, 0x60F),
     {},
     k16,
     Expected{6, 12, 576000, 0x60F},
     0x60F,
     kUntouched,
     false,
     false},
    {"Quad",
     Masks(0x33, 0x33),
     {},
     k16,
     Expected{4, 8, 384000, 0x33},
     0x33,
     kUntouched,
     false,
     false},
    {"PhysicalMaskKeepsItsLow16Bits",
     Masks(0x63F, 0x1063F),
     {},
     k16,
     Expected{8, 16, 768000, 0x63F},
     0x63F,
     kUntouched,
     false,
     false},
    {"OnlyBassManagement", {}, Dword(5), k16, {}, kUntouched, 5, false, false},
    {"BothRequests", Masks(0x3F, 0x3F), Dword(0x1FFFF), k16, Expected{6, 12, 576000, 0x3F}, 0x3F,
     0xFFFF, false, false},
    {"PlainFormatStays",
     Masks(0x3F, 0x3F),
     {},
     Format(16, 2, 48000, false),
     {},
     0x3F,
     kUntouched,
     false,
     false},
    // A mask outside the published layouts: one channel per speaker bit.
    {"MaskOutsideTheTable",
     Masks(0x7, 0x7),
     {},
     k16,
     Expected{3, 6, 288000, 0x7},
     0x7,
     kUntouched,
     false,
     false},
    {"MaskWithoutSpeakers", Masks(0, 0x3), {}, k16, {}, 0x3, kUntouched, false, false},
    // Requests of another type or size stay for the control application to correct.
    {"ConfigTooShort", Bytes(REG_BINARY, 4), {}, k16, {}, kUntouched, kUntouched, true, false},
    {"ConfigTooLong", Bytes(REG_BINARY, 12), {}, k16, {}, kUntouched, kUntouched, true, false},
    {"ConfigNotBinary", Dword(0x3F), {}, k16, {}, kUntouched, kUntouched, true, false},
    {"BassNotANumber", {}, Bytes(REG_BINARY, 4), k16, {}, kUntouched, kUntouched, false, true},
};

INSTANTIATE_TEST_SUITE_P(Examples, SpeakerConfiguration, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxtest
