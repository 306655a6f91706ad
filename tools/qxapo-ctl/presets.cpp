#include "presets.h"

#include "qxtools/reference_engine.h"
#include "qxtools/tool_error.h"

namespace qxtool {

// High nibble first, in lower case: the byte 0x3f becomes "3f". from_hex reads this back, and
// takes upper case as well.
std::string to_hex(const std::vector<BYTE>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (BYTE b : bytes) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

// Two digits make one byte, so an odd length fails at once. Empty text is valid and gives no
// bytes. On a bad digit the bytes decoded so far stay in the output, so use it only when the
// result is true.
bool from_hex(const std::string& text, std::vector<BYTE>* bytes) {
    auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2)
        return false;
    bytes->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes->push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

namespace {

// The words of a block the reference engine reads, checked as its verbs check what they write:
// a preset brings nothing back that a verb would have refused.
template <typename Bad> void check_words(int id, const std::vector<BYTE>& data, Bad bad) {
    const auto block = static_cast<std::uint32_t>(id);
    if (reference::layout::WordCount(block) == 0)
        return; // no block of the engine's: raw data for another engine
    if (data.size() % 4)
        throw bad("block " + std::to_string(id) + ": " + std::to_string(data.size()) +
                  " bytes of data, not whole 32-bit words");
    const auto words = store::bytes_to_words(data);
    for (std::uint32_t w = 0; w < words.size(); ++w)
        if (auto why = reference::word_problem(block, w, words[w]))
            throw bad("block " + std::to_string(id) + " word " + std::to_string(w) + ": " + *why);
}

} // namespace

std::vector<store::Block> store_blocks(std::int32_t device) {
    std::vector<store::Block> blocks;
    for (int k = 0; k < store::kBlockCount; ++k)
        blocks.push_back(store::read_block(device, k));
    return blocks;
}

nlohmann::json preset_from_store(std::int32_t device) {
    return preset_json(store_blocks(device));
}

nlohmann::json preset_json(const std::vector<store::Block>& all) {
    nlohmann::json blocks = nlohmann::json::array();
    for (const store::Block& b : all) {
        const int k = b.id;
        if (!b.switch_value && !b.data)
            continue;
        nlohmann::json j{{"id", k}};
        if (b.switch_value)
            j["switch"] = *b.switch_value;
        if (b.data)
            j["data"] = to_hex(*b.data);
        blocks.push_back(j);
    }
    return {{"format", "qxapo-preset"}, {"version", 1}, {"blocks", blocks}};
}

std::vector<store::Block> parse_preset(const nlohmann::json& preset, const std::string& source) {
    auto bad = [&](const std::string& why) { return Error(source, why); };
    if (!preset.is_object() || preset.value("format", "") != "qxapo-preset")
        throw bad("not a qxapo preset (no \"format\": \"qxapo-preset\")");
    if (!preset.contains("version") || !preset["version"].is_number_integer() ||
        preset["version"].get<int>() != 1)
        throw bad("unsupported preset version");
    if (!preset.contains("blocks") || !preset["blocks"].is_array())
        throw bad("no \"blocks\" list");
    std::vector<store::Block> blocks;
    bool seen[store::kBlockCount] = {};
    std::size_t index = 0;
    for (const auto& j : preset["blocks"]) {
        std::string where = "blocks[" + std::to_string(index++) + "]";
        if (!j.is_object() || !j.contains("id") || !j["id"].is_number_integer())
            throw bad(where + " has no integer \"id\"");
        int id = j["id"].get<int>();
        if (id < 0 || id >= store::kBlockCount)
            throw bad(where + ": block " + std::to_string(id) + " is out of range (0 to 40)");
        if (seen[id])
            throw bad(where + ": block " + std::to_string(id) + " appears twice");
        seen[id] = true;
        store::Block b;
        b.id = id;
        if (j.contains("switch")) {
            if (!j["switch"].is_number_unsigned() || j["switch"].get<std::uint64_t>() > 0xFFFFFFFFu)
                throw bad(where + ": \"switch\" is not a 32-bit number");
            b.switch_value = j["switch"].get<DWORD>();
        }
        if (j.contains("data")) {
            std::vector<BYTE> data;
            if (!j["data"].is_string() || !from_hex(j["data"].get<std::string>(), &data))
                throw bad(where + ": \"data\" is not hexadecimal bytes");
            if (data.size() > store::kMaxBlockBytes)
                throw bad(where + ": " + std::to_string(data.size()) +
                          " bytes of data, at most 256 fit");
            check_words(id, data, [&](const std::string& why) { return bad(where + ": " + why); });
            b.data = std::move(data);
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

void apply_preset(std::int32_t device, const std::vector<store::Block>& blocks) {
    // Every block not in the preset is off and empty. Only the blocks that change are written
    // (with their change counter advanced): the effects send those again and keep the others.
    // The preset's switch gives bit 0; the counter is the store's. None of it reaches the
    // effects before the commit.
    std::vector<const store::Block*> by_id(store::kBlockCount, nullptr);
    for (const auto& b : blocks)
        by_id.at(static_cast<std::size_t>(b.id)) = &b;
    for (int k = 0; k < store::kBlockCount; ++k) {
        const store::Block* b = by_id[static_cast<std::size_t>(k)];
        const bool on = b && b->enabled();
        const std::optional<std::vector<BYTE>> data = b ? b->data : std::nullopt;
        if (!store::block_is(store::read_block(device, k), on, data))
            store::put_block(device, k, on, data);
    }
}

} // namespace qxtool
