#include "ctl_commands.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "endpoint_access.h"
#include "endpoints.h"
#include "eq_text.h"
#include "param_store.h"
#include "presets.h"
#include "qxplat/regfile.h"
#include "qxplat/strings.h"
#include "tool_error.h"
#include "units.h"
#include "version.h"

namespace qxtool {

namespace {

using nlohmann::json;

std::atomic<bool> interrupted{false};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Error(path, std::strerror(errno));
    std::ostringstream s;
    s << in.rdbuf();
    if (!in && !in.eof())
        throw Error(path, "can't read the file");
    return s.str();
}

// Writes under a temporary name next to the file and renames, so a failure leaves what was there.
void write_file_atomically(const std::string& path, const std::string& bytes) {
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            throw Error(path, std::strerror(errno));
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            int e = errno;
            out.close();
            std::remove(tmp.c_str());
            throw Error(path, e ? std::strerror(e) : "can't write the file");
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        std::remove(tmp.c_str());
        throw Error(path, std::strerror(e));
    }
}

std::string hex32(DWORD v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    return buf;
}

json block_json(const store::Block& b) {
    json j{{"id", b.id}, {"enabled", b.enabled()}};
    j["switch"] = b.switch_value ? json(*b.switch_value) : json(nullptr);
    if (b.data) {
        j["bytes"] = b.data->size();
        j["data"] = to_hex(*b.data);
        json words = json::array(), floats = json::array();
        for (std::uint32_t w : store::bytes_to_words(*b.data)) {
            words.push_back(w);
            float f;
            std::memcpy(&f, &w, 4);
            floats.push_back(std::isfinite(f) ? json(f) : json(nullptr));
        }
        j["words"] = words;
        j["floats"] = floats;
    } else {
        j["data"] = nullptr;
    }
    return j;
}

void print_block(std::ostream& out, const store::Block& b) {
    out << "block " << b.id << ": " << (b.switch_value ? (b.enabled() ? "on " : "off") : "-  ")
        << "  switch " << (b.switch_value ? hex32(*b.switch_value) : std::string("none"));
    if (!b.data) {
        out << "  no data\n";
        return;
    }
    out << "  " << b.data->size() << " bytes\n";
    auto words = store::bytes_to_words(*b.data);
    for (std::size_t i = 0; i < words.size(); ++i) {
        float f;
        std::memcpy(&f, &words[i], 4);
        out << "  [" << std::setw(2) << i << "] " << hex32(words[i]) << "  " << format_number(f)
            << "\n";
    }
}

// The 80-byte meter record as twenty 32-bit words; which word means what is the engine's.
json meters_json(const std::array<BYTE, store::kMeterBytes>& m) {
    json words = json::array(), floats = json::array();
    for (std::size_t i = 0; i < m.size(); i += 4) {
        std::uint32_t w = m[i] | (m[i + 1] << 8) | (m[i + 2] << 16) |
                          (static_cast<std::uint32_t>(m[i + 3]) << 24);
        float f;
        std::memcpy(&f, &w, 4);
        words.push_back(w);
        floats.push_back(std::isfinite(f) ? json(f) : json(nullptr));
    }
    return {{"words", words}, {"floats", floats}};
}

void draw_meters(std::ostream& out, const std::optional<std::array<BYTE, store::kMeterBytes>>& m) {
    if (!m) {
        out << "no meters yet (they appear while audio flows through the GFX)\n";
        return;
    }
    json j = meters_json(*m);
    for (std::size_t i = 0; i < j["words"].size(); ++i) {
        double f = j["floats"][i].is_null() ? 0.0 : j["floats"][i].get<double>();
        int bar = static_cast<int>(std::lround(std::clamp(std::fabs(f), 0.0, 1.0) * 40));
        out << "[" << std::setw(2) << i << "] " << hex32(j["words"][i].get<DWORD>()) << " "
            << std::setw(12) << format_number(static_cast<float>(f)) << " |"
            << std::string(static_cast<std::size_t>(bar), '#')
            << std::string(static_cast<std::size_t>(40 - bar), ' ') << "|\n";
    }
}

float parse_volume(const std::string& text) {
    double v = 0;
    if (!text.empty() && text.back() == '%') {
        if (!parse_number(text.substr(0, text.size() - 1), &v))
            throw Error("volume " + text, "not a number", kExitUsage);
        v /= 100.0;
    } else if (!parse_number(text, &v)) {
        throw Error("volume " + text, "not a number (use 0 to 1, or a percentage)", kExitUsage);
    }
    if (v < 0 || v > 1)
        throw Error("volume " + text, "out of range (0 to 1, or 0% to 100%)", kExitUsage);
    return static_cast<float>(v);
}

struct Options {
    std::string registry, endpoint;
    bool json_out = false;
};

class Runner {
  public:
    Runner(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    int run(const std::vector<std::string>& args) {
        CLI::App app{"Changes the effects' parameters in the parameter store.", "qxapo-ctl"};
        app.add_flag_callback(
            "--version", [] { throw CLI::CallForVersion(); }, "print the version and exit");
        app.require_subcommand(1, 1);
        app.add_option("--registry", o_.registry,
                       "the registry file (default: $QX_REGISTRY, else "
                       "$XDG_STATE_HOME/qxapo/registry.db)");
        app.add_option("-e,--endpoint", o_.endpoint,
                       "the endpoint: its name, GUID or id (default: the default endpoint)");
        app.add_flag("--json", o_.json_out, "print the result as JSON");
        app.fallthrough();

        // device
        auto* device = app.add_subcommand("device", "the endpoints' device numbers");
        device->require_subcommand(1, 1);
        std::string map_endpoint;
        std::int32_t map_number = 0;
        auto* dmap = device->add_subcommand("map", "give an endpoint its device number");
        dmap->add_option("ENDPOINT", map_endpoint, "name, GUID or id")->required();
        dmap->add_option("N", map_number, "the device number")->required();
        auto* dlist = device->add_subcommand("list", "every endpoint id with its device number");

        // block
        auto* block = app.add_subcommand("block", "raw blocks of the parameter store");
        block->require_subcommand(1, 1);
        int block_id = -1;
        auto* bshow = block->add_subcommand("show", "a block's switch and data, or all of them");
        bshow->add_option("K", block_id, "block id (0 to 40)")->check(CLI::Range(0, 40));
        auto* bset = block->add_subcommand("set", "write a block's switch or data");
        bset->add_option("K", block_id, "block id (0 to 40)")->required()->check(CLI::Range(0, 40));
        bool on = false, off = false;
        auto* fon = bset->add_flag("--on", on, "enable the block");
        bset->add_flag("--off", off, "disable the block")->excludes(fon);
        std::vector<std::string> words, floats;
        std::string data_file;
        auto* ow = bset->add_option("--words", words, "data as 32-bit words (decimal or 0x hex)");
        auto* of = bset->add_option("--floats", floats, "data as 32-bit floats")->excludes(ow);
        bset->add_option("--file", data_file, "data from a binary file")
            ->excludes(ow)
            ->excludes(of);
        bool set_commit = false;
        bset->add_flag("--commit", set_commit, "commit after writing");
        auto* bclear = block->add_subcommand("clear", "delete a block's switch and data");
        bclear->add_option("K", block_id, "block id (0 to 40)")
            ->required()
            ->check(CLI::Range(0, 40));

        auto* commit = app.add_subcommand("commit", "write a new ParamTime: the effects take "
                                                    "the changed blocks");

        bool watch = false;
        double interval = 0.2;
        int count = 0;
        auto* meters = app.add_subcommand("meters", "the meters the GFX writes back");
        meters->add_flag("--watch", watch, "redraw until interrupted");
        meters->add_option("--interval", interval, "seconds between redraws (default 0.2)")
            ->check(CLI::Range(0.01, 60.0));
        meters->add_option("--count", count, "stop after this many redraws");

        std::string layout, full_range, physical;
        auto* speakers = app.add_subcommand(
            "speaker-config", "ask for a speaker layout at the GFX's next initialization");
        speakers->add_option("LAYOUT", layout, "mono, stereo, quad, 5.1, 5.1-surround, 7.1")
            ->required();
        speakers->add_option("--physical", physical,
                             "the physical speakers (default: the layout's)");
        speakers->add_option("--full-range", full_range,
                             "the full-range speakers, e.g. FL,FR or none");

        std::string volume_text;
        auto* volume = app.add_subcommand("volume", "show or set the endpoint's master volume");
        volume->add_option("V", volume_text, "0 to 1, or a percentage such as 50%");

        std::string preset_file;
        bool no_commit = false;
        auto* preset = app.add_subcommand("preset", "save or load every block of the endpoint");
        preset->require_subcommand(1, 1);
        auto* psave = preset->add_subcommand("save", "write the blocks to a JSON file");
        psave->add_option("FILE", preset_file)->required();
        auto* pload = preset->add_subcommand("load", "write a JSON preset's blocks and commit");
        pload->add_option("FILE", preset_file)->required();
        pload->add_flag("--no-commit", no_commit, "don't write a new ParamTime");

        std::string eq_file;
        auto* eq = app.add_subcommand("eq", "the equalizer");
        eq->require_subcommand(1, 1);
        auto* eimport = eq->add_subcommand(
            "import", "read a text EQ profile (\"Preamp: -6.1 dB\", \"Filter 1: ON PK Fc 105 Hz "
                      "Gain -3.5 dB Q 0.70\")");
        eimport->add_option("FILE", eq_file)->required();
        bool check_only = false;
        eimport->add_flag("--check", check_only, "only read and show the profile");
        eimport->add_flag("--no-commit", no_commit, "don't write a new ParamTime");

        // CLI11 would only say that a command is missing.
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--registry" || a == "-e" || a == "--endpoint") {
                ++i;
                continue;
            }
            if (a.empty() || a[0] == '-')
                continue;
            bool known = false;
            for (const auto* sub : app.get_subcommands({}))
                known = known || sub->check_name(a);
            if (!known) {
                err_ << "qxapo-ctl: unknown command " << a << " (see --help)\n";
                return kExitUsage;
            }
            break;
        }
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        try {
            app.parse(reversed);
        } catch (const CLI::CallForHelp&) {
            out_ << app.help();
            return kExitOk;
        } catch (const CLI::CallForAllHelp&) {
            out_ << app.help("", CLI::AppFormatMode::All);
            return kExitOk;
        } catch (const CLI::CallForVersion&) {
            out_ << "qxapo-ctl " << kVersion << "\n";
            return kExitOk;
        } catch (const CLI::ParseError& e) {
            // Help for a subcommand comes as a CallForHelp from the subcommand's parse.
            if (e.get_exit_code() == 0) {
                out_ << app.help();
                return kExitOk;
            }
            err_ << "qxapo-ctl: " << first_line(e.what()) << " (see --help)\n";
            return kExitUsage;
        }
        if (!o_.registry.empty())
            qx::registry::use_file(o_.registry);

        try {
            if (dmap->parsed())
                return device_map(map_endpoint, map_number);
            if (dlist->parsed())
                return device_list();
            if (bshow->parsed())
                return block_show(block_id);
            if (bset->parsed())
                return block_set(block_id, on, off, words, floats, data_file, set_commit);
            if (bclear->parsed()) {
                store::clear_block(device_number(), block_id);
                return done({{"cleared", block_id}});
            }
            if (commit->parsed())
                return do_commit();
            if (meters->parsed())
                return show_meters(watch, interval, count);
            if (speakers->parsed())
                return speaker_config(layout, physical, full_range);
            if (volume->parsed())
                return do_volume(volume_text);
            if (psave->parsed())
                return preset_save(preset_file);
            if (pload->parsed())
                return preset_load(preset_file, no_commit);
            if (eimport->parsed())
                return eq_import(eq_file, check_only, no_commit);
        } catch (const Error& e) {
            err_ << "qxapo-ctl: " << e.what() << "\n";
            return e.status();
        }
        return kExitUsage;
    }

  private:
    static std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

    int done(const json& j, const std::string& text = "") {
        if (o_.json_out)
            out_ << j.dump(2) << "\n";
        else if (!text.empty())
            out_ << text << "\n";
        return kExitOk;
    }

    qx::devices::Endpoint endpoint() { return resolve_endpoint(o_.endpoint); }
    std::int32_t device_number() {
        return store::require_device(endpoint_id_text(endpoint().guid));
    }

    int device_map(const std::string& which, std::int32_t n) {
        auto e = resolve_endpoint(which);
        std::string id = endpoint_id_text(e.guid);
        store::map_device(id, n);
        return done({{"endpoint", id}, {"device", n}},
                    qx::to_utf8(e.name) + " (" + id + ") is device " + std::to_string(n));
    }

    int device_list() {
        json all = json::array();
        std::ostringstream text;
        for (const auto& [id, n] : store::device_map()) {
            all.push_back({{"endpoint", id}, {"device", n}});
            text << std::setw(4) << n << "  " << id << "\n";
        }
        std::string t = text.str();
        if (!t.empty())
            t.pop_back();
        return done(all, t.empty() ? "no device numbers" : t);
    }

    int block_show(int id) {
        std::int32_t n = device_number();
        std::vector<store::Block> shown;
        for (int k = 0; k < store::kBlockCount; ++k) {
            if (id >= 0 && k != id)
                continue;
            store::Block b = store::read_block(n, k);
            if (id < 0 && !b.switch_value && !b.data)
                continue;
            shown.push_back(b);
        }
        if (o_.json_out) {
            json all = json::array();
            for (const auto& b : shown)
                all.push_back(block_json(b));
            out_ << json{{"device", n},
                         {"param_time", json(store::param_time(n).value_or(0))},
                         {"blocks", all}}
                        .dump(2)
                 << "\n";
            return kExitOk;
        }
        out_ << "device " << n << ", ParamTime " << store::param_time(n).value_or(0) << "\n";
        if (shown.empty())
            out_ << "no blocks\n";
        for (const auto& b : shown)
            print_block(out_, b);
        return kExitOk;
    }

    int block_set(int id, bool on, bool off, const std::vector<std::string>& words,
                  const std::vector<std::string>& floats, const std::string& file,
                  bool commit_after) {
        std::int32_t n = device_number();
        store::Block b;
        b.id = id;
        store::Block old = store::read_block(n, id);
        if (on || off)
            b.switch_value = (old.switch_value.value_or(0) & ~1u) | (on ? 1u : 0u);
        if (!words.empty()) {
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
            b.data = store::words_to_bytes(w);
        } else if (!floats.empty()) {
            std::vector<float> f;
            for (const auto& t : floats) {
                double v = 0;
                if (!parse_number(t, &v))
                    throw Error("float " + t, "not a number", kExitUsage);
                f.push_back(static_cast<float>(v));
            }
            b.data = store::floats_to_bytes(f);
        } else if (!file.empty()) {
            std::string bytes = slurp(file);
            b.data = std::vector<BYTE>(bytes.begin(), bytes.end());
        }
        if (!b.switch_value && !b.data)
            throw Error("block set",
                        "nothing to write (give --on, --off, --words, --floats or "
                        "--file)",
                        kExitUsage);
        store::write_block(n, b);
        json j = block_json(store::read_block(n, id));
        std::string text = "block " + std::to_string(id) + " written";
        if (commit_after) {
            DWORD t = store::commit(n);
            j["param_time"] = t;
            text += ", ParamTime " + std::to_string(t);
        }
        return done(j, text);
    }

    int do_commit() {
        std::int32_t n = device_number();
        DWORD t = store::commit(n);
        return done({{"device", n}, {"param_time", t}},
                    "device " + std::to_string(n) + ": ParamTime " + std::to_string(t));
    }

    int show_meters(bool watch, double interval, int count) {
        std::int32_t n = device_number();
        if (!watch) {
            auto m = store::meters(n);
            if (o_.json_out) {
                out_ << (m ? meters_json(*m) : json(nullptr)).dump(2) << "\n";
                return kExitOk;
            }
            draw_meters(out_, m);
            return kExitOk;
        }
        bool terminal = &out_ == &std::cout && ::isatty(1);
        interrupted = false;
        auto previous = std::signal(SIGINT, [](int) { interrupted = true; });
        for (int i = 0; !interrupted && (count <= 0 || i < count); ++i) {
            auto m = store::meters(n);
            if (o_.json_out) {
                out_ << (m ? meters_json(*m) : json(nullptr)).dump() << "\n";
            } else {
                if (terminal && i > 0)
                    out_ << "\x1b[" << (m ? 20 : 1) << "A"; // back to the first bar
                draw_meters(out_, m);
            }
            out_.flush();
            if (count > 0 && i + 1 == count)
                break;
            std::this_thread::sleep_for(std::chrono::duration<double>(interval));
        }
        std::signal(SIGINT, previous);
        return kExitOk;
    }

    int speaker_config(const std::string& layout_text, const std::string& physical_text,
                       const std::string& full_range_text) {
        const Layout& l = layout_by_name(layout_text);
        DWORD physical = physical_text.empty() ? l.mask : parse_speaker_mask(physical_text);
        std::int32_t n = device_number();
        store::request_speaker_config(n, l.mask, physical);
        json j{{"device", n}, {"channel_mask", l.mask}, {"physical_mask", physical}};
        std::string text = "device " + std::to_string(n) + ": " + l.name +
                           " requested for the GFX's next initialization";
        if (!full_range_text.empty()) {
            DWORD fr = parse_speaker_mask(full_range_text);
            store::request_full_range(n, fr);
            j["full_range_mask"] = fr;
        }
        return done(j, text);
    }

    int do_volume(const std::string& text) {
        auto e = endpoint();
        if (!text.empty())
            set_master_volume(e.guid, parse_volume(text));
        float v = master_volume(e.guid);
        return done({{"endpoint", endpoint_id_text(e.guid)}, {"volume", v}},
                    qx::to_utf8(e.name) + ": volume " + format_number(std::round(v * 1000) / 10) +
                        "%");
    }

    int preset_save(const std::string& file) {
        std::int32_t n = device_number();
        json p = preset_from_store(n);
        write_file_atomically(file, p.dump(2) + "\n");
        return done({{"file", file}, {"blocks", p["blocks"].size()}},
                    file + ": " + std::to_string(p["blocks"].size()) + " blocks saved");
    }

    int preset_load(const std::string& file, bool no_commit) {
        json p;
        try {
            p = json::parse(slurp(file));
        } catch (const json::parse_error& e) {
            throw Error(file, std::string("not JSON: ") + e.what());
        }
        auto blocks = parse_preset(p, file);
        std::int32_t n = device_number();
        apply_preset(n, blocks);
        json j{{"file", file}, {"blocks", blocks.size()}};
        std::string text = file + ": " + std::to_string(blocks.size()) + " blocks loaded";
        if (!no_commit) {
            DWORD t = store::commit(n);
            j["param_time"] = t;
            text += ", ParamTime " + std::to_string(t);
        }
        return done(j, text);
    }

    int eq_import(const std::string& file, bool check_only, bool no_commit) {
        EqProfile p = parse_eq_text(slurp(file), file);
        json filters = json::array();
        std::ostringstream text;
        text << "preamp " << format_number(p.preamp_db) << " dB, " << p.filters.size()
             << " filters";
        for (const auto& f : p.filters) {
            filters.push_back({{"number", f.number},
                               {"on", f.on},
                               {"type", filter_type_name(f.type)},
                               {"freq", f.freq},
                               {"gain_db", f.gain_db},
                               {"q", f.q}});
            text << "\n  " << f.number << ": " << (f.on ? "on " : "off") << " "
                 << filter_type_name(f.type) << " " << format_number(f.freq) << " Hz "
                 << format_number(f.gain_db) << " dB Q " << format_number(f.q);
        }
        json j{{"preamp_db", p.preamp_db}, {"filters", filters}};
        if (!check_only)
            throw Error("eq import", "this build has no block map of the reference engine; "
                                     "--check reads the profile only");
        (void)no_commit;
        return done(j, text.str());
    }

    std::ostream& out_;
    std::ostream& err_;
    Options o_;
};

} // namespace

int run_ctl(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return Runner(out, err).run(args);
}

} // namespace qxtool
