#include "serve/undo_plan.h"

#include <algorithm>

#include "qxtools/reference_engine.h"

namespace qxtool::panel {

namespace {

namespace layout = riruv::layout;
namespace block = riruv::block;

// The block as the verbs call it ("limiter", "eq bank 2"); empty for one no verb names.
std::string block_label(std::uint32_t b) {
    for (const layout::BankSet s : {layout::kGlobalBanks, layout::kStreamBanks})
        if (b >= s.first && b - s.first < s.banks)
            return std::string(s.first == layout::kStreamBanks.first ? "stream " : "") +
                   "eq bank " + std::to_string(b - s.first);
    switch (b) {
    case block::kPreamp:
        return "eq preamp";
    case block::kStreamGain:
        return "width";
    case block::kChannelDelay:
        return "delay";
    case block::kBass:
        return "bass";
    case block::kFold:
        return "fold";
    case block::kLoudness:
        return "loudness";
    case block::kLimiter:
        return "limiter";
    default:
        return {};
    }
}

std::string switch_name(std::uint32_t b) {
    std::string label = block_label(b);
    return (label.empty() ? "block " + std::to_string(b) : label) + " on/off";
}

std::string data_name(std::uint32_t b) {
    return "block " + std::to_string(b) + " data";
}

// "eq bank 0 band 3 gain", "delay channel 1", "limiter ceiling"; the raw word for one the engine
// does not read.
std::string word_name(std::uint32_t b, std::uint32_t w) {
    const layout::Word* d = layout::Find(b, w);
    std::string label = block_label(b);
    if (!d || label.empty())
        return "block " + std::to_string(b) + " word " + std::to_string(w);
    std::string name = label + " ";
    if (d->count > 1) {
        const std::uint32_t i = (w - d->word) / d->stride;
        name += layout::BankOf(b) ? "band " + std::to_string(i) + " " : "channel ";
        if (!layout::BankOf(b))
            return name + std::to_string(i);
    }
    return name + std::string(d->name);
}

bool same(const store::Block& x, const store::Block& y) {
    return x.enabled() == y.enabled() && x.data == y.data;
}

// Block data read word by word: what is not stored is the engine's default.
bool in_words(const std::optional<std::vector<BYTE>>& data) {
    return !data || data->size() % 4 == 0;
}
std::uint32_t word_of(const store::Block& b, std::uint32_t w) {
    if (b.data && (w + 1) * 4 <= b.data->size())
        return store::bytes_to_words(*b.data)[w];
    return layout::DefaultWord(static_cast<std::uint32_t>(b.id), w);
}
std::size_t word_count(const store::Block& b) {
    return b.data ? b.data->size() / 4 : 0;
}

// Puts back block k's values that the change wrote and that still hold what it wrote.
void put_back(const store::Block& before, const store::Block& after, store::Block& out,
              UndoPlan& plan) {
    const auto b = static_cast<std::uint32_t>(before.id);
    // Every write of a block writes its switch and advances its counter: a switch whose value
    // moved since was written elsewhere, even to the same bit.
    if (before.enabled() != after.enabled()) {
        if (out.switch_value == after.switch_value) {
            out.switch_value = before.enabled() ? 1u : 0u;
            plan.puts_back = true;
        } else {
            plan.kept.push_back(switch_name(b));
        }
    }
    if (before.data == after.data)
        return;
    if (out.data == after.data) {
        out.data = before.data;
        plan.puts_back = true;
        return;
    }
    const bool engine_words = layout::WordCount(b) > 0 && in_words(before.data) &&
                              in_words(after.data) && in_words(out.data);
    if (!engine_words) {
        plan.kept.push_back(data_name(b)); // raw data: one value
        return;
    }
    const std::size_t n = std::max({word_count(before), word_count(after), word_count(out)});
    std::vector<std::uint32_t> words;
    bool changed = false;
    for (std::uint32_t w = 0; w < word_count(out); ++w)
        words.push_back(word_of(out, w));
    for (std::uint32_t w = 0; w < n; ++w) {
        const std::uint32_t was = word_of(before, w), wrote = word_of(after, w);
        if (was == wrote)
            continue;
        if (word_of(out, w) != wrote) {
            plan.kept.push_back(word_name(b, w));
            continue;
        }
        while (words.size() <= w)
            words.push_back(word_of(out, static_cast<std::uint32_t>(words.size())));
        words[w] = was;
        changed = true;
    }
    if (changed) {
        out.data = store::words_to_bytes(words);
        plan.puts_back = true;
    }
}

} // namespace

bool wrote_values(const UndoStep& step) {
    for (std::size_t k = 0; k < step.before.size(); ++k)
        if (!same(step.before[k], step.after.at(k)))
            return true;
    return false;
}

UndoPlan plan_undo(const UndoStep& step, const std::vector<store::Block>& now) {
    UndoPlan plan;
    plan.blocks = now;
    for (std::size_t k = 0; k < now.size(); ++k) {
        const store::Block &before = step.before.at(k), &after = step.after.at(k);
        store::Block& out = plan.blocks[k];
        if (same(before, after))
            continue;
        if (same(now[k], after) && now[k].switch_value == after.switch_value) {
            // Untouched since: the block as the change found it, absent data included.
            out = before;
            plan.puts_back = true;
            continue;
        }
        put_back(before, after, out, plan);
    }
    return plan;
}

} // namespace qxtool::panel
