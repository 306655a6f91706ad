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
#include <map>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "doctor.h"
#include "endpoint_access.h"
#include "endpoints.h"
#include "eq_text.h"
#include "param_store.h"
#include "presets.h"
#include "reference_engine.h"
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

json raw_meters_json(const std::array<BYTE, store::kMeterBytes>& m);

// The 80-byte meter record as twenty 32-bit words, and as the reference engine reads it.
json meters_json(const std::array<BYTE, store::kMeterBytes>& m) {
    json r = raw_meters_json(m);
    r["reference_engine"] = reference::decode_meters(m);
    return r;
}

json raw_meters_json(const std::array<BYTE, store::kMeterBytes>& m) {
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

// The reference engine's reading of the record: clips, gain reduction, per channel peak and RMS
// as bars from -60 to 0 dBFS.
void draw_meters(std::ostream& out, const std::optional<std::array<BYTE, store::kMeterBytes>>& m) {
    if (!m) {
        out << "no meters yet (they appear while audio flows through the GFX)\n";
        return;
    }
    json d = reference::decode_meters(*m);
    out << "read " << d["sequence"].get<std::uint32_t>() << ", clipped "
        << d["clipped"].get<std::uint32_t>() << ", limiter "
        << format_number(std::round(d["gain_reduction_db"].get<double>() * 10) / 10) << " dB\n";
    for (std::size_t c = 0; c < 8; ++c) {
        std::string label = "ch" + std::to_string(c);
        if (c >= d["per_channel"].size()) {
            out << label << "  " << std::string(48, ' ') << "\n";
            continue;
        }
        const json& ch = d["per_channel"][c];
        auto bar = [](const json& v) {
            double db = v.is_null() ? -60.0 : std::clamp(v.get<double>(), -60.0, 0.0);
            return static_cast<std::size_t>(std::lround((db + 60) / 60 * 30));
        };
        std::size_t rms = bar(ch["rms_dbfs"]), peak = bar(ch["peak_dbfs"]);
        std::string line(30, ' ');
        for (std::size_t i = 0; i < rms; ++i)
            line[i] = '#';
        if (peak > 0)
            line[peak - 1] = '|';
        char db[32];
        std::snprintf(db, sizeof db, "%6.1f dBFS",
                      ch["peak_dbfs"].is_null() ? -120.0 : ch["peak_dbfs"].get<double>());
        out << label << "  [" << line << "] " << db << "\n";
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

        auto* doctor = app.add_subcommand(
            "doctor", "check that the installation is whole and say how to mend what is not");

        // The effect verbs, in the reference engine's terms (docs/engine-blocks.md).
        std::string eq_file;
        int bank = 0, band = 0;
        bool stream = false, fx_on = false, fx_off = false;
        std::map<std::string, std::string> v; // option name -> text
        auto effect_opts = [&](CLI::App* c) {
            auto* o1 = c->add_flag("--on", fx_on, "switch the effect on");
            c->add_flag("--off", fx_off, "switch the effect off")->excludes(o1);
            c->add_flag("--no-commit", no_commit, "don't write a new ParamTime");
        };
        auto value = [&](CLI::App* c, const std::string& name, const std::string& help) {
            c->add_option("--" + name, v[name], help);
        };
        auto* eq = app.add_subcommand("eq", "the equalizer banks (reference engine)");
        eq->require_subcommand(1, 1);
        auto eq_target = [&](CLI::App* c) {
            c->add_option("--bank", bank, "the bank (global 0 to 7, streams' 0 to 3; default 0)");
            c->add_flag("--stream", stream, "the streams' banks (LFX) instead of the global ones");
        };
        auto* eband = eq->add_subcommand("band", "set one band of a bank (and switch the bank on)");
        eband->add_option("N", band, "the band, 0 to 14")->required()->check(CLI::Range(0, 14));
        eq_target(eband);
        value(eband, "type", "peak, lowshelf, highshelf, lowpass, highpass, notch, bandpass, off");
        value(eband, "freq", "frequency, e.g. 1k or 250Hz (10 Hz to 24 kHz)");
        value(eband, "gain", "gain, e.g. -3dB (-24 to +24)");
        value(eband, "q", "Q (0.1 to 20)");
        eband->add_flag("--no-commit", no_commit, "don't write a new ParamTime");
        auto* ebank = eq->add_subcommand("bank", "a bank's gain, channels and switch");
        ebank->add_option("B", bank, "the bank")->required();
        ebank->add_flag("--stream", stream, "the streams' banks (LFX)");
        value(ebank, "gain", "the bank's gain in dB (-24 to +24)");
        value(ebank, "channels", "channels it applies to: a list such as 0,1 or a mask; all");
        effect_opts(ebank);
        auto* epre = eq->add_subcommand("preamp", "the gain before the EQ, every channel");
        std::string preamp;
        epre->add_option("GAIN", preamp, "e.g. -6dB (-24 to +24)")->required();
        epre->add_flag("--no-commit", no_commit, "don't write a new ParamTime");
        auto* eshow = eq->add_subcommand("show", "a bank's bands");
        eq_target(eshow);
        auto* eimport = eq->add_subcommand(
            "import", "write a text EQ profile (\"Preamp: -6.1 dB\", \"Filter 1: ON PK Fc 105 "
                      "Hz Gain -3.5 dB Q 0.70\") into a bank");
        eimport->add_option("FILE", eq_file)->required();
        eq_target(eimport);
        bool check_only = false;
        eimport->add_flag("--check", check_only, "only read and show the profile");
        eimport->add_flag("--no-commit", no_commit, "don't write a new ParamTime");

        auto* bass = app.add_subcommand("bass", "bass management: crossover into the LFE");
        value(bass, "crossover", "crossover frequency (20 to 300 Hz)");
        value(bass, "level", "level of the redirected bass in dB (-24 to +12)");
        value(bass, "small", "channels that are not full-range: a list such as 6,7 or a mask");
        effect_opts(bass);
        auto* loud = app.add_subcommand("loudness", "loudness compensation at low volume");
        value(loud, "reference", "volume in dB at which nothing is added (-40 to 0)");
        value(loud, "low-freq", "low shelf frequency (20 to 500 Hz)");
        value(loud, "high-freq", "high shelf frequency (2 k to 16 kHz)");
        value(loud, "low-boost", "low boost per dB of attenuation (0 to 1)");
        value(loud, "high-boost", "high boost per dB of attenuation (0 to 1)");
        value(loud, "max-boost", "largest boost in dB (0 to 24)");
        effect_opts(loud);
        auto* lim = app.add_subcommand("limiter", "the look-ahead limiter on the output");
        value(lim, "ceiling", "ceiling in dBFS (-30 to 0)");
        value(lim, "release", "release time, e.g. 100ms (1 to 2000 ms)");
        value(lim, "true-peak", "on or off: keep the points between samples under the ceiling");
        effect_opts(lim);
        auto* delay = app.add_subcommand("delay", "a channel's delay (speaker distance)");
        int delay_channel = 0;
        std::string delay_text;
        delay->add_option("CHANNEL", delay_channel, "0 to 7")->required()->check(CLI::Range(0, 7));
        delay->add_option("TIME", delay_text, "e.g. 1.5ms, or a distance nearer such as 0.4m")
            ->required();
        effect_opts(delay);
        auto* width = app.add_subcommand("width", "the streams' stereo width and gain (LFX)");
        std::string width_text;
        width->add_option("W", width_text, "0 mono, 1 unchanged, 2 twice as wide");
        value(width, "gain", "the streams' gain in dB (-60 to +24)");
        effect_opts(width);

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
            if (doctor->parsed())
                return do_doctor();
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
            std::optional<bool> sw;
            if (fx_on || fx_off)
                sw = fx_on;
            if (eimport->parsed())
                return eq_import(eq_file, bank, stream, check_only, no_commit);
            if (eband->parsed())
                return eq_band(bank, stream, band, v, no_commit);
            if (ebank->parsed())
                return eq_bank(bank, stream, v, sw, no_commit);
            if (epre->parsed())
                return eq_preamp(preamp, no_commit);
            if (eshow->parsed())
                return eq_show(bank, stream);
            if (bass->parsed())
                return effect_bass(v, sw, no_commit);
            if (loud->parsed())
                return effect_loudness(v, sw, no_commit);
            if (lim->parsed())
                return effect_limiter(v, sw, no_commit);
            if (delay->parsed())
                return effect_delay(delay_channel, delay_text, sw, no_commit);
            if (width->parsed())
                return effect_width(width_text, v, sw, no_commit);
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
                    out_ << "\x1b[" << (m ? 9 : 1) << "A"; // back to the first line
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

    int eq_import(const std::string& file, int bank_no, bool streams, bool check_only,
                  bool no_commit) {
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
        if (!check_only) {
            std::int32_t n = device_number();
            reference::apply_profile(n, p, bank_no, streams, file);
            int block = reference::eq_block(bank_no, streams);
            j["block"] = block;
            text << "\nwritten to block " << block;
            commit_unless(no_commit, n, &j, &text);
        }
        return done(j, text.str());
    }

    int do_doctor() {
        auto checks = run_doctor();
        json all = json::array();
        std::ostringstream text;
        std::vector<std::string> mends;
        bool whole = true;
        for (const auto& c : checks) {
            all.push_back(
                {{"check", c.what}, {"ok", c.ok}, {"detail", c.detail}, {"mend", c.mend}});
            text << (c.ok ? "ok       " : "BROKEN   ") << c.what << ": " << c.detail << "\n";
            whole = whole && c.ok;
            if (!c.ok && !c.mend.empty() &&
                std::find(mends.begin(), mends.end(), c.mend) == mends.end())
                mends.push_back(c.mend);
        }
        if (whole) {
            text << "the installation is whole";
        } else {
            text << "to mend it, run:";
            for (const auto& m : mends)
                text << "\n  " << m;
        }
        done({{"whole", whole}, {"checks", all}, {"mend", mends}}, text.str());
        return whole ? kExitOk : kExitBroken;
    }

    // Shared by the effect verbs ------------------------------------------------------------

    void commit_unless(bool no_commit, std::int32_t n, json* j, std::ostringstream* text) {
        if (no_commit)
            return;
        DWORD t = store::commit(n);
        (*j)["param_time"] = t;
        *text << " (ParamTime " << t << ")";
    }

    enum class Unit { Plain, Hz, Db, Ms };

    // The value of an option when given, read with its unit and checked against the range.
    std::optional<float> number_option(const std::map<std::string, std::string>& v,
                                       const std::string& name, Unit unit, double lo, double hi) {
        auto it = v.find(name);
        if (it == v.end() || it->second.empty())
            return std::nullopt;
        return number_text(it->second, "--" + name, unit, lo, hi);
    }

    float number_text(const std::string& t, const std::string& what, Unit unit, double lo,
                      double hi) {
        double x = 0;
        bool ok = false;
        switch (unit) {
        case Unit::Plain:
            ok = parse_number(t, &x);
            break;
        case Unit::Hz:
            ok = parse_frequency(t, &x);
            break;
        case Unit::Db:
            ok = parse_decibels(t, &x);
            break;
        case Unit::Ms: {
            double s = 0;
            ok = parse_seconds(t, &s);
            if (!ok && parse_number(t, &s)) {
                ok = true;
                s /= 1000;
            }
            x = s * 1000;
            if (ok && t.find('s') == std::string::npos)
                x = s; // a plain number is in milliseconds already
            break;
        }
        }
        if (!ok)
            throw Error(what + " " + t, "not a number with that unit", kExitUsage);
        if (x < lo || x > hi)
            throw Error(what + " " + t,
                        "out of range (" + format_number(lo) + " to " + format_number(hi) + ")",
                        kExitUsage);
        return static_cast<float>(x);
    }

    static std::uint32_t channel_mask(const std::string& t) {
        if (t == "all")
            return 0xFFFFFFFFu;
        if (t.rfind("0x", 0) == 0 || t.rfind("0X", 0) == 0)
            return parse_speaker_mask(t);
        std::uint32_t mask = 0;
        std::stringstream in(t);
        for (std::string item; std::getline(in, item, ',');) {
            double c = 0;
            if (!parse_number(item, &c) || c < 0 || c > 31 || c != std::floor(c))
                throw Error("channel " + item, "not a channel number (0 to 31)", kExitUsage);
            mask |= 1u << static_cast<unsigned>(c);
        }
        return mask;
    }

    int finish_effect(reference::Words& w, std::optional<bool> sw, bool no_commit, std::int32_t n,
                      int block, const std::string& label, json j) {
        w.store(sw);
        std::ostringstream text;
        text << label << ": " << (w.enabled() ? "on" : "off");
        if (j.contains("summary"))
            text << ", " << j["summary"].get<std::string>();
        j["block"] = block;
        j["enabled"] = w.enabled();
        commit_unless(no_commit, n, &j, &text);
        return done(j, text.str());
    }

    // The verbs ---------------------------------------------------------------------------

    int eq_band(int bank_no, bool streams, int band_no, const std::map<std::string, std::string>& v,
                bool no_commit) {
        std::int32_t n = device_number();
        int block = reference::eq_block(bank_no, streams);
        reference::Words w(n, block);
        std::size_t at = 2 + 4 * static_cast<std::size_t>(band_no);
        if (auto it = v.find("type"); it != v.end() && !it->second.empty()) {
            FilterType t{};
            if (it->second == "off")
                w.set_u32(at, 0);
            else if (!parse_filter_type(it->second, &t) || !reference::engine_filter_type(t))
                throw Error("--type " + it->second,
                            "unknown (peak, lowshelf, highshelf, lowpass, highpass, notch, "
                            "bandpass, off)",
                            kExitUsage);
            else
                w.set_u32(at, *reference::engine_filter_type(t));
        } else if (w.u32(at) == 0) {
            w.set_u32(at, 1); // a band given values without a type is a peak
        }
        if (auto f = number_option(v, "freq", Unit::Hz, 10, 24000))
            w.set_f32(at + 1, *f);
        if (auto g = number_option(v, "gain", Unit::Db, -24, 24))
            w.set_f32(at + 2, *g);
        if (auto q = number_option(v, "q", Unit::Plain, 0.1, 20))
            w.set_f32(at + 3, *q);
        static const char* names[] = {"off",     "peak",     "lowshelf", "highshelf",
                                      "lowpass", "highpass", "notch",    "bandpass"};
        std::uint32_t type = w.u32(at);
        json j{{"bank", bank_no},       {"stream", streams},
               {"band", band_no},       {"type", type < 8 ? names[type] : "?"},
               {"freq", w.f32(at + 1)}, {"gain_db", w.f32(at + 2)},
               {"q", w.f32(at + 3)}};
        j["summary"] = "band " + std::to_string(band_no) + " " + j["type"].get<std::string>() +
                       " " + format_number(w.f32(at + 1)) + " Hz " + format_number(w.f32(at + 2)) +
                       " dB Q " + format_number(w.f32(at + 3));
        return finish_effect(
            w, true, no_commit, n, block,
            std::string(streams ? "stream " : "") + "eq bank " + std::to_string(bank_no), j);
    }

    int eq_bank(int bank_no, bool streams, const std::map<std::string, std::string>& v,
                std::optional<bool> sw, bool no_commit) {
        std::int32_t n = device_number();
        int block = reference::eq_block(bank_no, streams);
        reference::Words w(n, block);
        if (auto g = number_option(v, "gain", Unit::Db, -24, 24))
            w.set_f32(1, *g);
        if (auto it = v.find("channels"); it != v.end() && !it->second.empty())
            w.set_u32(0, channel_mask(it->second));
        json j{{"bank", bank_no}, {"gain_db", w.f32(1)}, {"channels", w.u32(0)}};
        j["summary"] = "gain " + format_number(w.f32(1)) + " dB";
        return finish_effect(
            w, sw, no_commit, n, block,
            std::string(streams ? "stream " : "") + "eq bank " + std::to_string(bank_no), j);
    }

    int eq_preamp(const std::string& text, bool no_commit) {
        std::int32_t n = device_number();
        reference::Words w(n, reference::kPreampBlock);
        w.set_f32(0, number_text(text, "preamp", Unit::Db, -24, 24));
        json j{{"preamp_db", w.f32(0)}, {"summary", format_number(w.f32(0)) + " dB"}};
        return finish_effect(w, true, no_commit, n, reference::kPreampBlock, "preamp", j);
    }

    int eq_show(int bank_no, bool streams) {
        std::int32_t n = device_number();
        int block = reference::eq_block(bank_no, streams);
        reference::Words w(n, block);
        static const char* names[] = {"off",     "peak",     "lowshelf", "highshelf",
                                      "lowpass", "highpass", "notch",    "bandpass"};
        json bands = json::array();
        std::ostringstream text;
        text << (streams ? "stream " : "") << "eq bank " << bank_no << " (block " << block
             << "): " << (w.enabled() ? "on" : "off") << ", gain " << format_number(w.f32(1))
             << " dB, channels 0x" << std::hex << w.u32(0) << std::dec;
        for (int b = 0; b < reference::kBandsPerBank; ++b) {
            std::size_t at = 2 + 4 * static_cast<std::size_t>(b);
            std::uint32_t type = w.u32(at);
            const char* name = type < 8 ? names[type] : "?";
            bands.push_back({{"band", b},
                             {"type", name},
                             {"freq", w.f32(at + 1)},
                             {"gain_db", w.f32(at + 2)},
                             {"q", w.f32(at + 3)}});
            if (type != 0)
                text << "\n  " << b << ": " << name << " " << format_number(w.f32(at + 1)) << " Hz "
                     << format_number(w.f32(at + 2)) << " dB Q " << format_number(w.f32(at + 3));
        }
        return done({{"block", block},
                     {"enabled", w.enabled()},
                     {"gain_db", w.f32(1)},
                     {"channels", w.u32(0)},
                     {"bands", bands}},
                    text.str());
    }

    int effect_bass(const std::map<std::string, std::string>& v, std::optional<bool> sw,
                    bool no_commit) {
        std::int32_t n = device_number();
        reference::Words w(n, reference::kBassBlock);
        if (auto f = number_option(v, "crossover", Unit::Hz, 20, 300))
            w.set_f32(0, *f);
        if (auto g = number_option(v, "level", Unit::Db, -24, 12))
            w.set_f32(1, *g);
        if (auto it = v.find("small"); it != v.end() && !it->second.empty())
            w.set_u32(2, it->second == "none" ? 0 : channel_mask(it->second));
        json j{{"crossover_hz", w.f32(0)}, {"level_db", w.f32(1)}, {"small_channels", w.u32(2)}};
        j["summary"] = "crossover " + format_number(w.f32(0)) + " Hz, level " +
                       format_number(w.f32(1)) + " dB";
        return finish_effect(w, sw, no_commit, n, reference::kBassBlock, "bass", j);
    }

    int effect_loudness(const std::map<std::string, std::string>& v, std::optional<bool> sw,
                        bool no_commit) {
        std::int32_t n = device_number();
        reference::Words w(n, reference::kLoudnessBlock);
        if (auto x = number_option(v, "reference", Unit::Db, -40, 0))
            w.set_f32(0, *x);
        if (auto x = number_option(v, "low-freq", Unit::Hz, 20, 500))
            w.set_f32(1, *x);
        if (auto x = number_option(v, "high-freq", Unit::Hz, 2000, 16000))
            w.set_f32(2, *x);
        if (auto x = number_option(v, "low-boost", Unit::Plain, 0, 1))
            w.set_f32(3, *x);
        if (auto x = number_option(v, "high-boost", Unit::Plain, 0, 1))
            w.set_f32(4, *x);
        if (auto x = number_option(v, "max-boost", Unit::Db, 0, 24))
            w.set_f32(5, *x);
        json j{{"reference_db", w.f32(0)}, {"low_hz", w.f32(1)},     {"high_hz", w.f32(2)},
               {"low_boost", w.f32(3)},    {"high_boost", w.f32(4)}, {"max_boost_db", w.f32(5)}};
        j["summary"] = "reference " + format_number(w.f32(0)) + " dB";
        return finish_effect(w, sw, no_commit, n, reference::kLoudnessBlock, "loudness", j);
    }

    int effect_limiter(const std::map<std::string, std::string>& v, std::optional<bool> sw,
                       bool no_commit) {
        std::int32_t n = device_number();
        reference::Words w(n, reference::kLimiterBlock);
        if (auto x = number_option(v, "ceiling", Unit::Db, -30, 0))
            w.set_f32(0, *x);
        if (auto x = number_option(v, "release", Unit::Ms, 1, 2000))
            w.set_f32(1, *x);
        if (auto it = v.find("true-peak"); it != v.end() && !it->second.empty()) {
            if (it->second != "on" && it->second != "off")
                throw Error("--true-peak " + it->second, "on or off", kExitUsage);
            w.set_u32(2, it->second == "on" ? 1 : 0);
        }
        json j{{"ceiling_dbfs", w.f32(0)}, {"release_ms", w.f32(1)}, {"true_peak", w.u32(2) != 0}};
        j["summary"] = "ceiling " + format_number(w.f32(0)) + " dBFS, release " +
                       format_number(w.f32(1)) + " ms, true peak " + (w.u32(2) ? "on" : "off");
        return finish_effect(w, sw, no_commit, n, reference::kLimiterBlock, "limiter", j);
    }

    int effect_delay(int channel, const std::string& text, std::optional<bool> sw, bool no_commit) {
        std::int32_t n = device_number();
        reference::Words w(n, reference::kDelayBlock);
        float ms = 0;
        if (!text.empty() && text.back() == 'm' && text.find("ms") == std::string::npos) {
            // A distance: sound travels 0.343 m per millisecond.
            double metres = 0;
            if (!parse_number(text.substr(0, text.size() - 1), &metres) || metres < 0)
                throw Error("distance " + text, "not a distance in metres", kExitUsage);
            ms = static_cast<float>(metres / 0.343);
            if (ms > 100)
                throw Error("distance " + text, "more than 100 ms of delay", kExitUsage);
        } else {
            ms = number_text(text, "delay", Unit::Ms, 0, 100);
        }
        w.set_f32(static_cast<std::size_t>(channel), ms);
        json j{{"channel", channel}, {"ms", ms}};
        j["summary"] = "channel " + std::to_string(channel) + " " + format_number(ms) + " ms";
        return finish_effect(w, sw ? sw : std::optional<bool>(true), no_commit, n,
                             reference::kDelayBlock, "delay", j);
    }

    int effect_width(const std::string& text, const std::map<std::string, std::string>& v,
                     std::optional<bool> sw, bool no_commit) {
        std::int32_t n = device_number();
        reference::Words w(n, reference::kStreamBlock);
        if (!text.empty())
            w.set_f32(1, number_text(text, "width", Unit::Plain, 0, 2));
        if (auto g = number_option(v, "gain", Unit::Db, -60, 24))
            w.set_f32(0, *g);
        json j{{"width", w.f32(1)}, {"gain_db", w.f32(0)}};
        j["summary"] =
            "width " + format_number(w.f32(1)) + ", gain " + format_number(w.f32(0)) + " dB";
        return finish_effect(w, sw ? sw : std::optional<bool>(true), no_commit, n,
                             reference::kStreamBlock, "width", j);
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
