// preset save, preset load: every block of the endpoint in one JSON file.
#include "ctl_files.h"
#include "presets.h"
#include "qxtools/atomic_file.h"
#include "qxtools/tool_error.h"
#include "verbs.h"

namespace qxtool {

using nlohmann::json;

namespace {

// Shared by both subcommands, of which one runs at a time; only load offers and reads no_commit.
struct PresetOptions {
    std::string file;
    bool no_commit = false;
};

// The whole preset is built in memory before the file is touched, so a failure while reading the
// store leaves an existing file as it was.
int preset_save(const Session& s, const std::string& file) {
    std::int32_t n = s.device_number();
    json p = preset_from_store(n);
    write_file_atomically(file, p.dump(2) + "\n");
    return s.done({{"file", file}, {"blocks", p["blocks"].size()}},
                  file + ": " + std::to_string(p["blocks"].size()) + " blocks saved");
}

// Reads, parses and converts the file before the first write to the store, so text that isn't JSON
// ends the command with no block changed.
int preset_load(const Session& s, const std::string& file, bool no_commit) {
    json p;
    // Filled by read_file with the name to use in messages, which can differ from the argument
    // when the input is "-".
    std::string source;
    try {
        p = json::parse(s.read_file(file, &source));
    } catch (const json::parse_error& e) {
        throw Error(source, std::string("not JSON: ") + e.what());
    }
    auto blocks = parse_preset(p, source);
    std::int32_t n = s.device_number();
    apply_preset(n, blocks);
    json j{{"file", file}, {"blocks", blocks.size()}};
    std::string text = source + ": " + std::to_string(blocks.size()) + " blocks loaded";
    // With --no-commit the blocks are already written by now, but ParamTime keeps its old value
    // and the result has no param_time.
    if (!no_commit) {
        DWORD t = store::commit(n);
        j["param_time"] = t;
        text += ", ParamTime " + std::to_string(t);
    }
    return s.done(j, text);
}

} // namespace

void add_preset_verbs(CLI::App& app, Session& s, Verbs& verbs) {
    // Both lambdas share this object, so it lives as long as either verb does.
    auto o = std::make_shared<PresetOptions>();
    auto* preset = app.add_subcommand("preset", "save or load every block of the endpoint");
    // Exactly one of save and load must be given; a bare "preset" is a usage error.
    preset->require_subcommand(1, 1);
    auto* psave = preset->add_subcommand("save", "write the blocks to a JSON file");
    psave->add_option("FILE", o->file)->required();
    auto* pload = preset->add_subcommand("load", "write a JSON preset's blocks and commit");
    pload->add_option("FILE", o->file)->required();
    pload->add_flag("--no-commit", o->no_commit, "don't write a new ParamTime");
    verbs.push_back({psave, [&s, o] { return preset_save(s, o->file); }});
    verbs.push_back({pload, [&s, o] { return preset_load(s, o->file, o->no_commit); }});
}

} // namespace qxtool
