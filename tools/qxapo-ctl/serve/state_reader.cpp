/*
 * Builds the JSON that shows one endpoint's effects, from its parameter blocks and its master
 * volume. read_state puts it together: bank_json lays out each global EQ bank by fixed word
 * positions, while block_json walks the engine's word table for the other effects, so their fields
 * follow that table. The preamp is read directly, as one gain and a switch.
 */
#include "serve/state_reader.h"

#include "qxtools/endpoint_access.h"
#include "qxtools/param_store.h"
#include "qxtools/reference_engine.h"
#include "qxtools/tool_error.h"

namespace qxtool::panel {

using nlohmann::json;

namespace {

namespace layout = riruv::layout;
namespace word = riruv::word;
namespace block = riruv::block;

// A channel mask as the verbs take it: "all", or the list of channels.
json mask_json(std::uint32_t mask) {
    // Only a mask with all 32 bits set is "all"; 0x5 gives [0, 2], and 0 gives an empty list.
    if (mask == 0xFFFFFFFFu)
        return "all";
    json list = json::array();
    for (int c = 0; c < 32; ++c)
        if (mask & (1u << c))
            list.push_back(c);
    return list;
}

// The position is passed apart from the table entry, because an entry repeated per channel
// describes many words. The kind is tested before the unit: a float word is a plain number
// whatever its unit.
json word_json(const reference::Words& w, const layout::Word& d, std::size_t at) {
    if (d.kind == layout::Kind::F32)
        return w.f32(at);
    switch (d.unit) {
    case layout::Unit::ChannelMask:
        return mask_json(w.u32(at));
    case layout::Unit::OnOff:
    case layout::Unit::Flag:
        return w.u32(at) ? "on" : "off";
    default:
        return w.u32(at);
    }
}

// A block that is not an EQ bank: its switch and every word the engine reads of it, by the
// name of the verb's option ("crossover", "lfe-boost"); a word per channel as a list.
json block_json(std::int32_t device, std::uint32_t b) {
    // The table numbers blocks unsigned, while Words takes an int.
    reference::Words w(device, static_cast<int>(b));
    json j{{"on", w.enabled()}};
    for (const layout::Word& d : layout::kWordTable) {
        // An entry that covers several blocks is left out, even if it starts at this one.
        if (d.block != b || d.blocks != 1)
            continue;
        if (d.count == 1) {
            j[std::string(d.name)] = word_json(w, d, d.word);
            continue;
        }
        json list = json::array();
        // An entry with word 4, stride 2 and count 3 would read words 4, 6 and 8, so list index i
        // is the entry's i-th repeat.
        for (std::uint32_t i = 0; i < d.count; ++i)
            list.push_back(word_json(w, d, d.word + i * d.stride));
        j[std::string(d.name)] = list;
    }
    return j;
}

json bank_json(std::int32_t device, int bank) {
    reference::Words w(device, reference::eq_block(bank, false));
    json bands = json::array();
    for (std::uint32_t j = 0; j < riruv::kBandsPerBank; ++j) {
        // Start of band j in the bank's block; the kBand positions below are offsets from it.
        const std::size_t at = word::Band(j);
        std::uint32_t type = w.u32(at + word::kBandType);
        bands.push_back({{"index", j},
                         {"type", reference::engine_type_name(type)},
                         {"freq", w.f32(at + word::kBandFrequency)},
                         {"gain", w.f32(at + word::kBandGain)},
                         {"q", w.f32(at + word::kBandQ)}});
    }
    return {{"index", bank},
            {"on", w.enabled()},
            {"gain", w.f32(word::kBankGain)},
            {"channels", mask_json(w.u32(word::kBankChannels))},
            {"bands", bands}};
}

} // namespace

json param_time_json(std::int32_t device) {
    // A missing time becomes JSON null, which stays distinct from a stored 0.
    auto t = store::param_time(device);
    return t ? json(*t) : json(nullptr);
}

json read_state(const Endpoint& endpoint, std::int32_t device) {
    json banks = json::array();
    // Banks are pushed in index order, so a bank's place in the array equals its "index" field.
    for (std::uint32_t b = 0; b < layout::kGlobalBanks.banks; ++b)
        banks.push_back(bank_json(device, static_cast<int>(b)));
    reference::Words preamp(device, block::kPreamp);
    // Stays null when the read below throws Error, so the "volume" key is present either way.
    // Other exception types pass through to the caller, as do errors from reading the blocks,
    // which are outside the try.
    json volume = nullptr;
    try {
        volume = master_volume(endpoint.guid);
    } catch (const Error&) {
        // An endpoint whose volume can't be read still has its parameters shown.
    }
    json fold = block_json(device, block::kFold);
    // The keys are the panel's names, not the block constants': "width" comes from kStreamGain and
    // "delays" from kChannelDelay. The volume sits in an object of its own, like the effects'
    // fields.
    return {{"paramTime", param_time_json(device)},
            {"preamp", preamp.f32(word::kPreampGain)},
            {"preampOn", preamp.enabled()},
            {"banks", banks},
            {"bass", block_json(device, block::kBass)},
            {"loudness", block_json(device, block::kLoudness)},
            {"limiter", block_json(device, block::kLimiter)},
            {"delays", block_json(device, block::kChannelDelay)},
            {"width", block_json(device, block::kStreamGain)},
            {"fold", fold},
            {"volume", {{"volume", volume}}}};
}

} // namespace qxtool::panel
