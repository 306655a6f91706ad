// Hostile parameter stores under the block feed of both classes: values of any type and size,
// missing values and device numbers, read through the registry by FeedBlocks into an engine
// stream that checks every message it gets.
//
// Input: a list of records, each
//   u8 op, u8 block (taken modulo 41), u8 type, u8 length, then length bytes of data
// op (modulo 8): 0 set the block's switch value, 1 set its data value, 2 delete the switch,
// 3 delete the data, 4 set "ParamTime" raw, 5 delete "ParamTime", 6 set the endpoint's device
// number raw in the root key, 7 run the feed now. After the records the feed of each class runs
// once more with a new ParamTime, so every input walks the tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qxapo/shared/block_feed.h"
#include "qxapo/shared/block_tables.h"
#include "qxapo/shared/engine_slots.h"
#include "qxplat/regfile.h"

namespace {

constexpr UINT32 kBlocks = 41;
constexpr WCHAR kEndpointId[] = u"{0.0.0.00000000}.{0F0E0D0C-0B0A-0908-0706-050403020100}";
constexpr WCHAR kEndpointGuid[] = u"{0F0E0D0C-0B0A-0908-0706-050403020100}";
// Device number 4242 (0x1092), as the reset file below names it.
constexpr WCHAR kDeviceKey[] = u"Software\\Velmora\\4242";

[[noreturn]] void Fail(const char* what, std::uint32_t a, std::uint32_t b) {
    std::fprintf(stderr, "block feed: %s (%u, %u)\n", what, a, b);
    std::abort();
}

// Checks what the feed promises about every message: its type, a length of 16 bytes plus 4 per
// present word, the present words counted from word 0 without gaps.
class CheckingStream final : public EngineStream {
  public:
    void SetBlock(std::uint32_t size, const BlockMessage* message) override {
        if (size < kBlockHeaderBytes || size > sizeof(BlockMessage))
            Fail("message length out of range", size, 0);
        if (message->messageType != kBlockMessageType)
            Fail("message type", message->messageType, 0);
        const std::uint32_t words = (size - kBlockHeaderBytes) / 4;
        if (kBlockHeaderBytes + 4 * words != size)
            Fail("length not whole words", size, 0);
        const std::uint64_t present =
            (std::uint64_t{message->presentHigh} << 32) | message->presentLow;
        const std::uint64_t expected =
            words >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << words) - 1;
        if (present != expected)
            Fail("present words do not match the length", words, message->presentLow);
        if ((message->block & kBlockIdMask) >= kBlocks)
            Fail("block id", message->block, 0);
        // Reading every present word must stay inside the message.
        volatile std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < words; ++i)
            sum = sum + message->data[i];
        ++count;
    }
    void Process(float*, std::uint32_t) override {}
    unsigned count = 0;
};

class NullEngine final : public EffectsEngine {
  public:
    void Destroy() override {}
    EngineStream* OpenGlobalStream(std::uint32_t, std::uint32_t) override { return nullptr; }
    void NotifyLocalEffect() override {}
    EngineStream* OpenLocalStream(std::uint32_t, std::uint32_t, std::uint32_t) override {
        return nullptr;
    }
    void CloseLocalStream(EngineStream*) override {}
    void SetMasterVolume(float) override {}
    void ReadMeters(MeterRecord*) override {}
};

std::u16string Name(const char* prefix, UINT32 block, const char* suffix) {
    const std::string n = prefix + std::to_string(block) + suffix;
    return std::u16string(n.begin(), n.end());
}

struct Harness {
    NullEngine engine;
    CheckingStream stream;
    qxapo::shared::SlotHold slot;
    CRITICAL_SECTION blockLock;
    qxapo::shared::FeedState gfx, lfx;
    HKEY device = nullptr;
    DWORD stamp = 1;

    Harness() {
        InitializeCriticalSection(&blockLock);
        qxapo::shared::ResetSlots();
        slot = qxapo::shared::ClaimSlot(kEndpointGuid, &engine);
        qxapo::shared::FillBlockQueryTable(qxapo::shared::GfxBlockTable(), gfx);
        qxapo::shared::FillBlockQueryTable(qxapo::shared::LfxBlockTable(), lfx);
    }

    // A store the feed can walk, every switch and data value present, written in one
    // transaction: a .reg import.
    std::string resetFile;
    void Reset() {
        if (resetFile.empty()) {
            resetFile = "Windows Registry Editor Version 5.00\r\n\r\n"
                        "[-HKEY_LOCAL_MACHINE\\Software\\Velmora\\4242]\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Velmora]\r\n"
                        "\"{0.0.0.00000000}.{0F0E0D0C-0B0A-0908-0706-050403020100}\"="
                        "dword:00001092\r\n\r\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Velmora\\4242]\r\n";
            for (UINT32 b = 0; b < kBlocks; ++b) {
                resetFile += "\"Block" + std::to_string(b) + "TimeEnabled\"=dword:00000001\r\n";
                resetFile += "\"Block" + std::to_string(b) + "\"=hex:01,02,03,04,00,00,00,00\r\n";
            }
            resetFile += "\r\n";
        }
        qx::registry::ImportError error;
        if (qx::registry::import_reg(resetFile, &error) != ERROR_SUCCESS)
            Fail("reset import", error.line, 0);
        // The import made the key anew: a handle to the old one is dead.
        if (device)
            RegCloseKey(device);
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDeviceKey, 0, KEY_ALL_ACCESS, &device) !=
            ERROR_SUCCESS)
            Fail("device key", 0, 0);
        gfx.cachedParamTime = lfx.cachedParamTime = 0;
        std::memset(gfx.cachedSwitches, 0, sizeof(gfx.cachedSwitches));
        std::memset(lfx.cachedSwitches, 0, sizeof(lfx.cachedSwitches));
    }

    void Feed() {
        qxapo::shared::FeedTarget target;
        target.endpointId = kEndpointId;
        target.blockLock = &blockLock;
        target.stream = &stream;
        target.slot = slot;
        target.inputs = {2, nullptr};
        const UINT32 g = qxapo::shared::FeedBlocks(qxapo::shared::GfxBlockTable(), gfx, target);
        const UINT32 l = qxapo::shared::FeedBlocks(qxapo::shared::LfxBlockTable(), lfx, target);
        if ((g != qxapo::shared::kFeedWalked && g != qxapo::shared::kFeedIdle) ||
            (l != qxapo::shared::kFeedWalked && l != qxapo::shared::kFeedIdle))
            Fail("feed result", g, l);
    }

    void Stamp() {
        ++stamp;
        RegSetValueExW(device, u"ParamTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&stamp),
                       sizeof(stamp));
    }
};

Harness& TheHarness() {
    static Harness h;
    return h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness& h = TheHarness();
    h.Reset();
    size_t pos = 0;
    int records = 0;
    while (pos + 4 <= size && records++ < 24) {
        const uint8_t op = data[pos] % 8;
        const UINT32 block = data[pos + 1] % kBlocks;
        const DWORD type = data[pos + 2] % 12;
        size_t length = data[pos + 3];
        pos += 4;
        // Lengths past a block's 256 bytes come from repeating the record's bytes.
        std::vector<BYTE> bytes(length * (type == REG_BINARY && length > 200 ? 2 : 1));
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = pos + (i % (length ? length : 1)) < size ? data[pos + (i % length)] : 0;
        pos += length < size - pos ? length : size - pos;
        const BYTE* p = bytes.empty() ? nullptr : bytes.data();
        const DWORD n = static_cast<DWORD>(bytes.size());
        switch (op) {
        case 0:
            RegSetValueExW(h.device, Name("Block", block, "TimeEnabled").c_str(), 0, type, p, n);
            break;
        case 1:
            RegSetValueExW(h.device, Name("Block", block, "").c_str(), 0, type, p, n);
            break;
        case 2:
            RegDeleteValueW(h.device, Name("Block", block, "TimeEnabled").c_str());
            break;
        case 3:
            RegDeleteValueW(h.device, Name("Block", block, "").c_str());
            break;
        case 4:
            RegSetValueExW(h.device, u"ParamTime", 0, type, p, n);
            break;
        case 5:
            RegDeleteValueW(h.device, u"ParamTime");
            break;
        case 6: {
            HKEY root = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Velmora", 0, KEY_SET_VALUE, &root) ==
                ERROR_SUCCESS) {
                RegSetValueExW(root, kEndpointId, 0, type, p, n);
                RegCloseKey(root);
            }
            break;
        }
        default:
            h.Feed();
            break;
        }
    }
    h.Stamp();
    h.Feed();
    return 0;
}
