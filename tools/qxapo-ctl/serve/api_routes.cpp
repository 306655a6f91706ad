#include "serve/api_routes.h"

#include <httplib.h>

#include <cmath>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "presets.h"
#include "qxctl/ctl_commands.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxtools/parameter_words.h"
#include "qxtools/platform_seam.h"
#include "qxtools/reference_engine.h"
#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"
#include "serve/meter_stream.h"
#include "serve/page_assets.h"
#include "serve/panel_context.h"
#include "serve/preset_names.h"
#include "serve/state_reader.h"
#include "serve/undo_plan.h"

namespace qxtool::panel {

using nlohmann::json;

namespace {

// A refusal the client is told of as {"error": "..."} with its status.
struct Refusal {
    int status;
    std::string text;
};

void send_json(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n",
                    "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& text) {
    send_json(res, {{"error", escape_control(text)}}, status);
}

// "a, b, c".
std::string join(const std::vector<std::string>& names) {
    std::string s;
    for (const auto& n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The first line of what a command wrote, without its end.
std::string first_line(const std::string& s) {
    return s.substr(0, s.find('\n'));
}

// Runs work on a thread joined to COM; an error becomes a one-line JSON error, and false.
bool attempt(httplib::Response& res, const std::function<void()>& work) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool ok = false;
    try {
        work();
        ok = true;
    } catch (const Refusal& r) {
        send_error(res, r.status, r.text);
    } catch (const Error& e) {
        send_error(res, e.status() == kExitUsage ? 400 : 409, e.what());
    } catch (const json::exception& e) {
        send_error(res, 400, std::string("request: ") + e.what());
    } catch (const std::exception& e) {
        send_error(res, 500, e.what());
    }
    CoUninitialize();
    return ok;
}

void serve_json(httplib::Response& res, const std::function<json()>& handler) {
    attempt(res, [&] { send_json(res, handler()); });
}

json body_of(const httplib::Request& req) {
    try {
        json j = json::parse(req.body);
        if (!j.is_object())
            throw Refusal{400, "request body: not a JSON object"};
        return j;
    } catch (const json::parse_error& e) {
        throw Refusal{400, std::string("request body: not JSON: ") + e.what()};
    }
}

std::string string_field(const json& body, const char* name, bool required = true) {
    if (!body.contains(name)) {
        if (required)
            throw Refusal{400, std::string("request body: no \"") + name + "\""};
        return {};
    }
    if (!body[name].is_string())
        throw Refusal{400, std::string("request body: \"") + name + "\" is not a string"};
    return body[name].get<std::string>();
}

bool bool_field(const json& body, const char* name) {
    if (!body.contains(name))
        return false;
    if (!body[name].is_boolean())
        throw Refusal{400, std::string("request body: \"") + name + "\" is not true or false"};
    return body[name].get<bool>();
}

std::string param(const httplib::Request& req, const char* name, bool required = true) {
    if (!req.has_param(name)) {
        if (required)
            throw Refusal{400, std::string("no \"") + name + "\" parameter"};
        return {};
    }
    return req.get_param_value(name);
}

// A whole number from a query parameter within [lo, hi].
int int_param(const httplib::Request& req, const char* name, int fallback, int lo, int hi) {
    if (!req.has_param(name))
        return fallback;
    std::string t = req.get_param_value(name);
    std::size_t used = 0;
    long v = 0;
    try {
        v = std::stol(t, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != t.size() || v < lo || v > hi)
        throw Refusal{400, std::string("\"") + name + "\" " + shorten(escape_control(t), 40) +
                               ": not a whole number from " + std::to_string(lo) + " to " +
                               std::to_string(hi)};
    return static_cast<int>(v);
}

struct Target {
    Endpoint endpoint;
    std::string id; // as the verbs take it: the braced GUID
    std::int32_t device;
};

Target target(const std::string& text) {
    Target t;
    t.endpoint = resolve_endpoint(text);
    t.id = guid_text(t.endpoint.guid);
    t.device = store::require_device(endpoint_id_text(t.endpoint.guid));
    return t;
}

struct CommandResult {
    int status;
    std::string output, error;
};

// A qxapo-ctl command line on the endpoint, run by the tool's own code; the endpoint is given
// as one word ("--endpoint=ID"), so no text of a request is read as another option. With
// `undo`, the blocks as the change found them and as it left them, both read in its own
// transaction, are kept for undo once it commits, when it changed any.
CommandResult run_on(PanelContext& ctx, const Target& t, std::vector<std::string> words, bool undo,
                     CtlHooks hooks = {}) {
    words.insert(words.begin(), "--endpoint=" + t.id);
    std::ostringstream out, err;
    UndoStep step;
    if (undo) {
        hooks.before_change = [&](std::int32_t device) { step.before = store_blocks(device); };
        hooks.before_commit = [&](std::int32_t device) { step.after = store_blocks(device); };
    }
    int status = run_ctl(words, out, err, hooks);
    // A command that wrote nothing (a band shown, not given) leaves no step to undo.
    if (status == kExitOk && undo && wrote_values(step))
        ctx.undo.push(t.id, std::move(step));
    return {status, out.str(), err.str()};
}

CtlHooks reading(const std::string* input, const std::string& name) {
    CtlHooks hooks;
    hooks.input_text = input;
    hooks.input_name = name;
    return hooks;
}

// The result of a change, or its error as the command gave it.
json change_result(const Target& t, const CommandResult& r) {
    if (r.status != kExitOk)
        throw Refusal{r.status == kExitUsage ? 400 : 409,
                      first_line(r.error.empty() ? r.output : r.error)};
    std::string output = r.output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return {{"ok", true}, {"output", output}, {"paramTime", param_time_json(t.device)}};
}

// Whether the endpoint's effects run: a GFX named, a device number mapped, and the effects not
// turned off (Disable_SysFx, as `qxapo-host endpoint effects off` sets it). A property that can't
// be read does not say they run.
bool effects_on(const Endpoint& e, bool mapped) {
    if (e.gfx == GUID_NULL || !mapped)
        return false;
    try {
        return !read_property_dword(e.guid, PKEY_AudioEndpoint_Disable_SysFx).value_or(0);
    } catch (const Error&) {
        return false;
    }
}

json endpoints_json() {
    auto all = list_endpoints();
    auto chosen = default_endpoint(all);
    json list = json::array();
    for (const Endpoint& e : all) {
        if (private_copy_owner(e))
            continue;
        auto n = store::device_number(endpoint_id_text(e.guid));
        list.push_back({{"id", guid_text(e.guid)},
                        {"name", to_utf8(e.name)},
                        {"layout", layout_name(e.format.mask)},
                        {"channels", e.format.channels},
                        {"rate", e.format.rate},
                        {"active", e.state == DEVICE_STATE_ACTIVE},
                        {"effects", effects_on(e, n.has_value())},
                        {"device", n ? json(*n) : json(nullptr)},
                        {"default", chosen && chosen->guid == e.guid}});
    }
    return {{"endpoints", list}};
}

json curve_json(const httplib::Request& req) {
    Target t = target(param(req, "endpoint"));
    int bank = int_param(req, "bank", 0, 0, 1000);
    int points = int_param(req, "points", 256, 2, 4096);
    bool stream = req.has_param("stream") && req.get_param_value("stream") == "1";
    const double rate = t.endpoint.format.rate;
    const double lo = 10, hi = rate / 2;
    std::vector<double> freqs(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i)
        freqs[static_cast<std::size_t>(i)] = lo * std::pow(hi / lo, double(i) / (points - 1));
    reference::BankResponse r = reference::bank_response_db(t.device, bank, stream, rate, freqs);
    return {{"freqs", freqs}, {"total", r.total}, {"bands", r.bands}, {"rate", rate}};
}

json doctor_json() {
    std::ostringstream out, err;
    run_ctl({"--json", "doctor"}, out, err);
    if (out.str().empty())
        throw Refusal{409, first_line(err.str())};
    json report = json::parse(out.str());
    json findings = json::array();
    for (const auto& c : report["checks"])
        findings.push_back(
            {{"ok", c["ok"]},
             {"text", c["check"].get<std::string>() + ": " + c["detail"].get<std::string>()},
             {"fix", c["mend"]}});
    return {{"whole", report["whole"]}, {"findings", findings}};
}

void add_page(httplib::Server& server) {
    auto serve_asset = [](const std::string& name, httplib::Response& res) {
        auto a = find_asset(name);
        if (!a) {
            send_error(res, 404, "no such page file: " + shorten(escape_control(name), 80));
            return;
        }
        res.set_content(std::string(a->bytes), a->mime);
    };
    server.Get("/", [serve_asset](const httplib::Request&, httplib::Response& res) {
        serve_asset("index.html", res);
    });
    server.Get(R"(/assets/(.+))",
               [serve_asset](const httplib::Request& req, httplib::Response& res) {
                   serve_asset(req.matches[1].str(), res);
               });
}

// A route that changes something: POST only, the others told so.
void post(httplib::Server& server, const char* path, httplib::Server::Handler handler) {
    server.Post(path, std::move(handler));
    auto refuse = [](const httplib::Request& req, httplib::Response& res) {
        res.set_header("Allow", "POST");
        send_error(res, 405, req.method + " " + req.path + ": changes are POST requests");
    };
    server.Get(path, refuse);
    server.Put(path, refuse);
    server.Delete(path, refuse);
    server.Patch(path, refuse);
}

} // namespace

void add_routes(httplib::Server& server, PanelContext& ctx) {
    add_page(server);
    server.Get("/api/endpoints", [](const httplib::Request&, httplib::Response& res) {
        serve_json(res, [] { return endpoints_json(); });
    });
    server.Get("/api/state", [](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] {
            Target t = target(param(req, "endpoint"));
            // One transaction: the blocks as one moment has them, never half of a change.
            store::Transaction read;
            return read_state(t.endpoint, t.device);
        });
    });
    server.Get("/api/curve", [](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] { return curve_json(req); });
    });
    server.Get("/api/doctor", [](const httplib::Request&, httplib::Response& res) {
        serve_json(res, [] { return doctor_json(); });
    });
    server.Get("/api/presets", [&ctx](const httplib::Request&, httplib::Response& res) {
        serve_json(res, [&] { return json{{"presets", preset_names(ctx.presets)}}; });
    });

    post(server, "/api/command", [&ctx](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] {
            json body = body_of(req);
            Target t = target(string_field(body, "endpoint"));
            if (!body.contains("args") || !body["args"].is_array())
                throw Refusal{400, "request body: \"args\" is not a list of words"};
            std::vector<std::string> words;
            for (const auto& w : body["args"]) {
                if (!w.is_string())
                    throw Refusal{400, "request body: \"args\" is not a list of words"};
                words.push_back(w.get<std::string>());
            }
            if (auto problem =
                    parameter_words_problem(words, "\"args\"", "the panel", EndpointVerbs::Allowed))
                throw Refusal{400, *problem};
            std::lock_guard lock(ctx.changes);
            return change_result(t, run_on(ctx, t, words, true));
        });
    });
    post(server, "/api/eq/import", [&ctx](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] {
            json body = body_of(req);
            Target t = target(string_field(body, "endpoint"));
            std::string text = string_field(body, "text");
            std::vector<std::string> words = {"eq", "import", "-"};
            if (body.contains("bank")) {
                if (!body["bank"].is_number_integer())
                    throw Refusal{400, "request body: \"bank\" is not a whole number"};
                words.push_back("--bank=" + std::to_string(body["bank"].get<long long>()));
            }
            const bool check = bool_field(body, "check");
            if (check)
                words.push_back("--check");
            std::lock_guard lock(ctx.changes);
            // A check writes nothing: nothing to undo.
            return change_result(t, run_on(ctx, t, words, !check, reading(&text, "profile")));
        });
    });
    post(server, "/api/undo", [&ctx](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] {
            json body = body_of(req);
            Target t = target(string_field(body, "endpoint"));
            std::lock_guard lock(ctx.changes);
            auto step = ctx.undo.newest(t.id);
            if (!step)
                throw Refusal{409, "undo: no change of this panel left to undo on " +
                                       to_utf8(t.endpoint.name)};
            // What the change wrote, put back where it still holds, planned in the transaction
            // that writes it (by preset load's own code), so no writer comes in between.
            std::string preset;
            UndoPlan plan;
            CtlHooks hooks = reading(&preset, "the undo");
            hooks.before_change = [&](std::int32_t device) {
                plan = plan_undo(*step, store_blocks(device));
                if (!plan.puts_back)
                    throw Error("undo", "nothing left to put back");
                preset = preset_json(plan.blocks).dump();
            };
            CommandResult r = run_on(ctx, t, {"preset", "load", "-"}, false, hooks);
            const std::string kept = join(plan.kept);
            if (r.status != kExitOk && !plan.puts_back && !plan.kept.empty()) {
                // Everything it wrote has been changed elsewhere since: nothing of it is left.
                ctx.undo.pop(t.id);
                throw Refusal{409, "undo: nothing left of the last change to put back: " + kept +
                                       " changed elsewhere since"};
            }
            json j = change_result(t, r);
            ctx.undo.pop(t.id);
            j["kept"] = plan.kept;
            if (!plan.kept.empty())
                j["output"] =
                    j["output"].get<std::string>() + "; kept as changed elsewhere since: " + kept;
            return j;
        });
    });
    post(server, "/api/presets/save", [&ctx](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] {
            json body = body_of(req);
            std::filesystem::path file = preset_file(ctx.presets, string_field(body, "name"));
            Target t = target(string_field(body, "endpoint", false));
            std::error_code ec;
            std::filesystem::create_directories(ctx.presets, ec);
            if (ec)
                throw Refusal{409, path_text(ctx.presets) + ": " + ec.message()};
            std::lock_guard lock(ctx.changes);
            return change_result(t, run_on(ctx, t, {"preset", "save", path_text(file)}, false));
        });
    });
    post(server, "/api/presets/load", [&ctx](const httplib::Request& req, httplib::Response& res) {
        serve_json(res, [&] {
            json body = body_of(req);
            std::string name = string_field(body, "name");
            std::filesystem::path file = preset_file(ctx.presets, name);
            Target t = target(string_field(body, "endpoint"));
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec))
                throw Refusal{404, "preset \"" + name + "\": no such preset"};
            std::lock_guard lock(ctx.changes);
            return change_result(t, run_on(ctx, t, {"preset", "load", path_text(file)}, true));
        });
    });
    post(server, "/api/presets/delete",
         [&ctx](const httplib::Request& req, httplib::Response& res) {
             serve_json(res, [&] {
                 json body = body_of(req);
                 std::string name = string_field(body, "name");
                 std::filesystem::path file = preset_file(ctx.presets, name);
                 std::error_code ec;
                 std::lock_guard lock(ctx.changes);
                 if (!std::filesystem::remove(file, ec)) {
                     if (ec)
                         throw Refusal{409, "preset \"" + name + "\": " + ec.message()};
                     throw Refusal{404, "preset \"" + name + "\": no such preset"};
                 }
                 return json{{"ok", true}};
             });
         });

    server.Get("/api/events", [&ctx](const httplib::Request& req, httplib::Response& res) {
        std::optional<Target> t;
        if (!attempt(res, [&] { t = target(param(req, "endpoint")); }))
            return;
        // Counted while the stream's provider lives, however the stream ends.
        if (++ctx.event_streams > kMaxEventStreams) {
            --ctx.event_streams;
            send_error(res, 503,
                       "already " + std::to_string(kMaxEventStreams) +
                           " event streams open: close a page first");
            return;
        }
        std::shared_ptr<void> slot(nullptr, [&ctx](void*) { --ctx.event_streams; });
        auto events = std::make_shared<MeterEvents>();
        std::int32_t device = t->device;
        res.set_chunked_content_provider(
            "text/event-stream",
            [&ctx, events, device, slot](std::size_t, httplib::DataSink& sink) {
                // The server stops: the stream ends as a whole response, not cut off.
                if (ctx.stopping) {
                    sink.done();
                    return true;
                }
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                std::string e;
                try {
                    e = events->next(device, std::chrono::steady_clock::now());
                } catch (const std::exception& x) {
                    e = "event: error\ndata: " + json{{"error", escape_control(x.what())}}.dump() +
                        "\n\n";
                }
                CoUninitialize();
                if (!sink.write(e.data(), e.size()))
                    return false;
                if (!ctx.wait_for(kMeterInterval))
                    sink.done();
                return true;
            });
    });
}

} // namespace qxtool::panel
