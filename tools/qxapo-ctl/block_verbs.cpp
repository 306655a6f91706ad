// block show/set/clear and commit: the parameter store's raw blocks, for any engine.
#include "ctl_files.h"
#include "ctl_render.h"
#include "qxtools/param_store.h"
#include "qxtools/tool_error.h"
#include "qxtools/units.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

struct BlockOptions {
    int id = -1;
    bool on = false, off = false, commit = false;
    std::vector<std::string> words, floats;
    std::string file;
};

int block_show(const Session& s, int id) {
    std::int32_t n = s.device_number();
    std::vector<store::Block> shown;
    for (int k = 0; k < store::kBlockCount; ++k) {
        if (id >= 0 && k != id)
            continue;
        store::Block b = store::read_block(n, k);
        if (id < 0 && !b.switch_value && !b.data)
            continue;
        shown.push_back(b);
    }
    if (s.json_out) {
        json all = json::array();
        for (const auto& b : shown)
            all.push_back(block_json(b));
        s.out << json{{"device", n},
                      {"param_time", json(store::param_time(n).value_or(0))},
                      {"blocks", all}}
                     .dump(2)
              << "\n";
        return kExitOk;
    }
    s.out << "device " << n << ", ParamTime " << store::param_time(n).value_or(0) << "\n";
    if (shown.empty())
        s.out << "no blocks\n";
    for (const auto& b : shown)
        print_block(s.out, b);
    return kExitOk;
}

std::vector<std::uint32_t> parse_words(const std::vector<std::string>& words) {
    std::vector<std::uint32_t> w;
    for (const auto& t : words) {
        std::size_t used = 0;
        unsigned long long v = 0;
        try {
            v = std::stoull(t, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        if (used != t.size() || t.empty() || t[0] == '-' || v > 0xFFFFFFFFull)
            throw Error("word " + t, "not a 32-bit number", kExitUsage);
        w.push_back(static_cast<std::uint32_t>(v));
    }
    return w;
}

std::vector<float> parse_floats(const std::vector<std::string>& floats) {
    std::vector<float> f;
    for (const auto& t : floats) {
        double v = 0;
        if (!parse_number(t, &v))
            throw Error("float " + t, "not a number", kExitUsage);
        f.push_back(static_cast<float>(v));
    }
    return f;
}

int block_set(const Session& s, const BlockOptions& o) {
    // The data first: a file may be standard input, read before the store is touched.
    std::optional<std::vector<BYTE>> data;
    if (!o.words.empty()) {
        data = store::words_to_bytes(parse_words(o.words));
    } else if (!o.floats.empty()) {
        data = store::floats_to_bytes(parse_floats(o.floats));
    } else if (!o.file.empty()) {
        // Block data is binary and at most 256 bytes: anything longer is refused unread.
        InputLimits cap;
        cap.max_bytes = cap.max_line = store::kMaxBlockBytes;
        std::string bytes = slurp(o.file, cap);
        data = std::vector<BYTE>(bytes.begin(), bytes.end());
    }
    std::int32_t n = s.device_number();
    if (!o.on && !o.off && !data)
        throw Error("block set",
                    "nothing to write (give --on, --off, --words, --floats or "
                    "--file)",
                    kExitUsage);
    // What is not given stays as stored; the change counter advances so the effects send the
    // block again even when its switch stays on.
    store::Block old = store::read_block(n, o.id);
    store::put_block(n, o.id, o.on || (!o.off && old.enabled()), data ? data : old.data);
    json j = block_json(store::read_block(n, o.id));
    std::string text = "block " + std::to_string(o.id) + " written";
    if (o.commit) {
        DWORD t = store::commit(n);
        j["param_time"] = t;
        text += ", ParamTime " + std::to_string(t);
    }
    return s.done(j, text);
}

int do_commit(const Session& s) {
    std::int32_t n = s.device_number();
    DWORD t = store::commit(n);
    return s.done({{"device", n}, {"param_time", t}},
                  "device " + std::to_string(n) + ": ParamTime " + std::to_string(t));
}

} // namespace

void add_block_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    auto o = std::make_shared<BlockOptions>();
    auto* block = app.add_subcommand("block", "raw blocks of the parameter store");
    block->require_subcommand(1, 1);
    auto* bshow = block->add_subcommand("show", "a block's switch and data, or all of them");
    bshow->add_option("K", o->id, "block id (0 to 40)")->check(CLI::Range(0, 40));
    auto* bset = block->add_subcommand("set", "write a block's switch or data");
    bset->add_option("K", o->id, "block id (0 to 40)")->required()->check(CLI::Range(0, 40));
    auto* fon = bset->add_flag("--on", o->on, "enable the block");
    bset->add_flag("--off", o->off, "disable the block")->excludes(fon);
    auto* ow = bset->add_option("--words", o->words, "data as 32-bit words (decimal or 0x hex)");
    auto* of = bset->add_option("--floats", o->floats, "data as 32-bit floats")->excludes(ow);
    bset->add_option("--file", o->file, "data from a binary file")->excludes(ow)->excludes(of);
    bset->add_flag("--commit", o->commit, "commit after writing");
    auto* bclear = block->add_subcommand("clear", "delete a block's switch and data");
    bclear->add_option("K", o->id, "block id (0 to 40)")->required()->check(CLI::Range(0, 40));

    auto* commit = app.add_subcommand("commit", "write a new ParamTime: the effects take "
                                                "the changed blocks");

    verbs.push_back({bshow, [&s, o] { return block_show(s, o->id); }});
    verbs.push_back({bset, [&s, o] { return block_set(s, *o); }});
    verbs.push_back({bclear, [&s, o] {
                         store::clear_block(s.device_number(), o->id);
                         return s.done({{"cleared", o->id}});
                     }});
    verbs.push_back({commit, [&s] { return do_commit(s); }});
}

} // namespace qxtool
