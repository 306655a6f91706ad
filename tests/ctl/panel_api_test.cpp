// qxapo-ctl serve's API through an HTTP client, against a server on an ephemeral port of this
// test's registry: each change equal to the same typed command, every refusal, undo, the curve
// against the render report's, presets, and the meters' event stream.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ctl_process.h"
#include "qxapo/com/contract.h"
#include "meter_writer.h"
#include "qxctl/ctl_commands.h"
#include "qxctl/panel_server.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxtools/reference_engine.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace store = qxtool::store;

// The device's whole store as the effects see it: every block's switch and data, the ParamTime
// and the pending speaker requests.
json store_contents(std::int32_t n) {
    json blocks = json::array();
    for (int id = 0; id < store::kBlockCount; ++id) {
        store::Block b = store::read_block(n, id);
        blocks.push_back({b.switch_value ? json(*b.switch_value) : json(nullptr),
                          b.data ? json(*b.data) : json(nullptr)});
    }
    auto t = store::param_time(n);
    auto req = store::pending_speaker_request(n);
    return {{"blocks", blocks},
            {"param_time", t ? json(*t) : json(nullptr)},
            {"speaker", req.config ? json(*req.config) : json(nullptr)},
            {"full_range", req.full_range ? json(*req.full_range) : json(nullptr)}};
}

// The change counter of a switch advances on every write, undo's included: bit 0 of each.
json strip_counters(json blocks) {
    for (auto& b : blocks)
        if (b[0].is_number())
            b[0] = b[0].get<std::uint32_t>() & 1u;
    return blocks;
}

// The status a server at the loopback port answers `request` with, sent as it is over a
// connection of its own; -1 when no answer came within a few seconds.
int raw_status(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    timeval wait{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        for (std::size_t sent = 0; sent < request.size();) {
            ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break; // refused before the end: the answer may still be there
            sent += static_cast<std::size_t>(n);
        }
        char buf[4096];
        for (ssize_t n;
             answer.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0)
        return -1;
    return std::atoi(answer.c_str() + 9);
}

// The address a qxapo-ctl serve started in `dir` printed (its output file there), once printed.
std::string printed_url(const std::string& dir) {
    for (int i = 0; i < 3000; ++i) {
        for (const auto& f : std::filesystem::directory_iterator(dir)) {
            if (f.path().extension() != ".out")
                continue;
            std::string t = ctltest::read_text(f.path().string());
            auto at = t.find("http://127.0.0.1:");
            if (at != std::string::npos && t.find('\n', at) != std::string::npos)
                return t.substr(at, t.find('\n', at) - at);
        }
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

// Two endpoints: "Panel" (device 0), changed through the API, and "Typed" (device 1), changed
// by the same commands run as qxapo-ctl runs them.
class PanelApi : public testing::Test {
  protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    static void TearDownTestSuite() { CoUninitialize(); }

    void SetUp() override {
        panel_.guid = qx::make_guid("5C0E1000-7B2C-4D3E-8F40-D0C0000000A1");
        panel_.name = u"Panel";
        panel_.format = {48000, 2, 3};
        typed_ = panel_;
        typed_.guid = qx::make_guid("5C0E1000-7B2C-4D3E-8F40-D0C0000000A2");
        typed_.name = u"Typed";
        // Device keys outlive the endpoints of earlier tests: each test starts from none.
        for (int n : {0, 1})
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, qx::from_utf8(store::device_key_path(n)).c_str());
        ASSERT_EQ(qx::devices::add(panel_), S_OK);
        ASSERT_EQ(qx::devices::add(typed_), S_OK);
        ASSERT_EQ(ctl({"device", "map", "Panel", "0"}), 0) << err_.str();
        ASSERT_EQ(ctl({"device", "map", "Typed", "1"}), 0) << err_.str();
        id_ = qxtool::guid_text(panel_.guid);
        dir_ = ctltest::scratch_dir();
        qxtool::panel::ServerOptions o;
        o.presets = dir_ + "/presets";
        server_ = std::make_unique<qxtool::panel::PanelServer>(o);
        server_->start();
    }
    void TearDown() override {
        server_.reset();
        qx::devices::remove(panel_.guid);
        qx::devices::remove(typed_.guid);
        std::filesystem::remove_all(dir_);
    }

    int ctl(const std::vector<std::string>& args) {
        out_.str("");
        err_.str("");
        return qxtool::run_ctl(args, out_, err_);
    }

    httplib::Client client() {
        httplib::Client c("127.0.0.1", server_->port());
        c.set_default_headers({{"X-QXAPO-Token", server_->token()}});
        c.set_read_timeout(20, 0);
        return c;
    }

    // A POST with the token; the answer's status and JSON body.
    std::pair<int, json> post(const std::string& path, const json& body,
                              httplib::Headers headers = {}) {
        auto c = client();
        auto r = c.Post(path, headers, body.dump(), "application/json");
        if (!r)
            return {-1, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    std::pair<int, json> get(const std::string& path) {
        auto c = client();
        auto r = c.Get(path);
        if (!r)
            return {-1, nullptr};
        return {r->status, json::parse(r->body, nullptr, false)};
    }

    json command(std::vector<std::string> args) {
        auto [status, j] = post("/api/command", {{"endpoint", id_}, {"args", args}});
        EXPECT_EQ(status, 200) << j.dump();
        return j;
    }

    qx::devices::Endpoint panel_, typed_;
    std::string id_, dir_;
    std::ostringstream out_, err_;
    std::unique_ptr<qxtool::panel::PanelServer> server_;
};

// Each change through /api/command leaves the registry as the same typed command does on the
// other endpoint: the same checks, words and commit, case after case from the same start.
TEST_F(PanelApi, EachCommandChangesTheStoreAsTheTypedCommandDoes) {
    const std::vector<std::vector<std::string>> cases = {
        {"eq", "band", "3", "--type", "peak", "--freq", "1k", "--gain", "-3dB", "--q", "1.4"},
        {"eq", "band", "3", "--gain", "2.5"},
        {"eq", "band", "0", "--bank", "2", "--type", "lowshelf", "--freq", "120Hz"},
        {"eq", "bank", "2", "--gain", "-1", "--channels", "0"},
        {"eq", "bank", "0", "--off"},
        {"eq", "preamp", "-6"},
        {"bass", "--crossover", "90", "--small", "1", "--on"},
        {"loudness", "--reference", "-20", "--max-boost", "10", "--on"},
        {"limiter", "--ceiling", "-1", "--release", "50ms", "--true-peak", "on", "--on"},
        {"delay", "1", "1.5ms"},
        {"width", "1.5", "--gain", "-2"},
        {"fold", "--centre", "-6"},
        {"block", "set", "10", "--on", "--words", "1", "2", "3"},
        {"block", "clear", "10"},
        {"limiter", "--off", "--no-commit"},
        {"commit"},
        {"speaker-config", "stereo", "--full-range", "FL,FR"},
    };
    for (const auto& args : cases) {
        std::string text;
        for (const auto& a : args)
            text += a + " ";
        SCOPED_TRACE(text);
        json answer = command(args);
        EXPECT_EQ(answer["ok"], true);
        std::vector<std::string> typed = {"--endpoint", "Typed"};
        typed.insert(typed.end(), args.begin(), args.end());
        ASSERT_EQ(ctl(typed), 0) << err_.str();
        std::string printed = out_.str();
        while (!printed.empty() && printed.back() == '\n')
            printed.pop_back();
        // The same words, but for the device they name.
        if (auto at = printed.find("device 1"); at != std::string::npos)
            printed.replace(at, 8, "device 0");
        EXPECT_EQ(answer["output"], printed);
        EXPECT_EQ(store_contents(0), store_contents(1));
        EXPECT_EQ(answer["paramTime"], store_contents(0)["param_time"]);
    }
}

// Every refusal is one line of JSON with its status, and changes nothing.
TEST_F(PanelApi, RefusesWhatItMustAndChangesNothing) {
    ASSERT_EQ(ctl({"--endpoint", "Panel", "commit"}), 0);
    const json before = store_contents(0);
    const std::string token = server_->token();
    const std::string port = std::to_string(server_->port());
    auto band = [&](std::vector<std::string> args) {
        return json{{"endpoint", id_}, {"args", args}}.dump();
    };
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        int status;
        std::string error; // a part of the error line
    };
    const std::string good = band({"eq", "preamp", "-3"});
    const httplib::Headers with_token = {{"X-QXAPO-Token", token}};
    const std::vector<Case> cases = {
        {"no token", "POST", "/api/command", {}, good, 403, "no valid token"},
        {"wrong token",
         "POST",
         "/api/command",
         {{"X-QXAPO-Token", (token[0] == '0' ? "1" : "0") + token.substr(1)}},
         good,
         403,
         "no valid token"},
        {"a token of another length",
         "GET",
         "/api/endpoints",
         {{"X-QXAPO-Token", "x"}},
         "",
         403,
         "no valid token"},
        {"wrong cookie",
         "GET",
         "/api/endpoints",
         {{"Cookie", "qxapo_token=abc"}},
         "",
         403,
         "no valid token"},
        {"foreign Host",
         "POST",
         "/api/command",
         {{"X-QXAPO-Token", token}, {"Host", "evil.example:" + port}},
         good,
         403,
         "Host \"evil.example:" + port + "\" is not this server"},
        {"loopback Host at another port",
         "GET",
         "/api/endpoints",
         {{"X-QXAPO-Token", token}, {"Host", "127.0.0.1:1"}},
         "",
         403,
         "is not this server"},
        {"foreign Origin",
         "POST",
         "/api/command",
         {{"X-QXAPO-Token", token}, {"Origin", "http://evil.example"}},
         good,
         403,
         "Origin \"http://evil.example\" is not this server's"},
        {"the Origin of an opaque page",
         "POST",
         "/api/command",
         {{"X-QXAPO-Token", token}, {"Origin", "null"}},
         good,
         403,
         "Origin \"null\" is not this server's"},
        {"Origin of another port",
         "POST",
         "/api/command",
         {{"X-QXAPO-Token", token}, {"Origin", "http://127.0.0.1:1"}},
         good,
         403,
         "is not this server's"},
        {"GET on a changing route", "GET", "/api/command", with_token, "", 405,
         "changes are POST requests"},
        {"DELETE on a changing route", "DELETE", "/api/undo", with_token, "", 405,
         "changes are POST requests"},
        {"oversized body", "POST", "/api/command", with_token, std::string((1u << 20) + 1, ' '),
         413, "over 1048576 bytes"},
        {"bad JSON", "POST", "/api/command", with_token, "{\"endpoint\": ", 400, "not JSON"},
        {"not an object", "POST", "/api/command", with_token, "[1]", 400, "not a JSON object"},
        {"args not words", "POST", "/api/command", with_token,
         json{{"endpoint", id_}, {"args", {1, 2}}}.dump(), 400, "not a list of words"},
        {"out of range", "POST", "/api/command", with_token, band({"eq", "preamp", "-99"}), 400,
         "out of range"},
        {"a band that does not exist", "POST", "/api/command", with_token,
         band({"eq", "band", "15", "--gain", "1"}), 400, "15"},
        {"verb outside the list", "POST", "/api/command", with_token,
         band({"device", "map", "Panel", "7"}), 400, "may only change parameters"},
        {"a file written", "POST", "/api/command", with_token,
         band({"preset", "save", "/tmp/x.json"}), 400, "may only change parameters"},
        {"--registry in args", "POST", "/api/command", with_token,
         band({"commit", "--registry", "/tmp/other.db"}), 400, "may not use --registry"},
        {"-e in args", "POST", "/api/command", with_token, band({"commit", "-eTyped"}), 400,
         "may not use -e"},
        {"--file in args", "POST", "/api/command", with_token,
         band({"block", "set", "3", "--file", "/etc/passwd"}), 400, "may not use --file"},
        {"an endpoint that is an option", "POST", "/api/command", with_token,
         json{{"endpoint", "--registry=/tmp/o.db"}, {"args", {"commit"}}}.dump(), 409,
         "--registry=/tmp/o.db"},
        {"preset name with ../", "POST", "/api/presets/save", with_token,
         json{{"name", "../escape"}, {"endpoint", id_}}.dump(), 400, "not a name"},
        {"preset name with a slash", "POST", "/api/presets/load", with_token,
         json{{"name", "a/b"}, {"endpoint", id_}}.dump(), 400, "not a name"},
        {"preset delete with ../", "POST", "/api/presets/delete", with_token,
         json{{"name", "../../registry"}}.dump(), 400, "not a name"},
        {"preset named as a device of Windows", "POST", "/api/presets/save", with_token,
         json{{"name", "CON"}, {"endpoint", id_}}.dump(), 400, "not a name"},
        {"a device's name in any case, with an extension", "POST", "/api/presets/save", with_token,
         json{{"name", "nul.backup"}, {"endpoint", id_}}.dump(), 400, "not a name"},
        {"a device's name with spaces before the extension", "POST", "/api/presets/save",
         with_token, json{{"name", "Com1 .x"}, {"endpoint", id_}}.dump(), 400, "not a name"},
        {"an asset outside the page", "GET", "/assets/../CMakeLists.txt", with_token, "", 404, ""},
        {"undo with nothing to undo", "POST", "/api/undo", with_token,
         json{{"endpoint", id_}}.dump(), 409, "no change of this panel left"},
        {"a profile line that does not read", "POST", "/api/eq/import", with_token,
         json{{"endpoint", id_}, {"text", "Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB\n"}}
             .dump(),
         409, "profile:2: filter 1"},
        {"a curve of a bank that does not exist", "GET", "/api/curve?endpoint=" + id_ + "&bank=8",
         with_token, "", 400, "8"},
        {"a curve of too many points", "GET", "/api/curve?endpoint=" + id_ + "&points=100000",
         with_token, "", 400, "not a whole number from 2 to 4096"},
    };
    httplib::Client c("127.0.0.1", server_->port());
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        httplib::Result r = std::string(k.method) == "GET" ? c.Get(k.path, k.headers)
                            : std::string(k.method) == "DELETE"
                                ? c.Delete(k.path, k.headers)
                                : c.Post(k.path, k.headers, k.body, "application/json");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, k.status) << r->body;
        json j = json::parse(r->body, nullptr, false);
        ASSERT_TRUE(j.is_object() && j["error"].is_string()) << r->body;
        EXPECT_NE(j["error"].get<std::string>().find(k.error), std::string::npos) << r->body;
        EXPECT_EQ(r->body.find('\n'), r->body.size() - 1) << "one line";
        EXPECT_FALSE(r->has_header("Access-Control-Allow-Origin"));
        EXPECT_EQ(store_contents(0), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/escape.json"));
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/presets")) << "no preset saved";
}

// A body is read only as far as the length it declares, so the cap holds however it is sent:
// chunked, or with no length at all, a change is refused unread (and would otherwise be read to
// its end, whatever its size).
TEST_F(PanelApi, ABodyWithoutADeclaredLengthIsRefusedUnread) {
    ASSERT_EQ(ctl({"--endpoint", "Panel", "commit"}), 0);
    const json before = store_contents(0);
    const std::string change = json{{"endpoint", id_}, {"args", {"eq", "preamp", "-3"}}}.dump();
    auto chunked = [](const std::string& body) {
        std::ostringstream c;
        c << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
        return c.str();
    };
    const std::string head =
        "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_->port()) +
        "\r\nX-QXAPO-Token: " + server_->token() + "\r\nContent-Type: application/json\r\n";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n" + chunked(change)},
        {"chunked, with a Content-Length besides",
         head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked(change)},
        {"no length, the connection kept open", head + "\r\n" + change},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_status(server_->port(), c.request), 411);
        EXPECT_EQ(store_contents(0), before);
    }
    // Over the cap, chunked as a client of the library sends a body it does not know the size of.
    const std::string big = json{{"endpoint", id_},
                                 {"args", {"eq", "preamp", "-3"}},
                                 {"pad", std::string(2u << 20, 'x')}}
                                .dump();
    auto c = client();
    auto r = c.Post(
        "/api/command",
        [&](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t n = std::min<std::size_t>(64 * 1024, big.size() - offset);
            sink.write(big.data() + offset, n);
            if (offset + n == big.size())
                sink.done();
            return true;
        },
        "application/json");
    if (r) {
        EXPECT_EQ(r->status, 411) << r->body;
    }
    EXPECT_EQ(store_contents(0), before);
}

// Two writers at once, the panel and a typed command, each changing its own band of one bank
// many times: neither loses the other's last change (each is a read-modify-write of the verbs
// under their transaction, and the server keeps no values to write back).
TEST_F(PanelApi, ChangesMadeElsewhereMeanwhileAreNotLost) {
    constexpr int kRounds = 25;
    std::thread typed([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        for (int i = 1; i <= kRounds; ++i) {
            std::ostringstream o, e;
            EXPECT_EQ(qxtool::run_ctl({"--endpoint", "Panel", "eq", "band", "2", "--type", "peak",
                                       "--gain", std::to_string(i % 20)},
                                      o, e),
                      0)
                << e.str();
        }
        CoUninitialize();
    });
    for (int i = 1; i <= kRounds; ++i)
        command({"eq", "band", "1", "--type", "notch", "--freq", std::to_string(100 * i)});
    typed.join();
    auto [status, s] = get("/api/state?endpoint=" + id_);
    ASSERT_EQ(status, 200);
    const json& bands = s["banks"][0]["bands"];
    EXPECT_EQ(bands[1]["type"], "notch");
    EXPECT_DOUBLE_EQ(bands[1]["freq"].get<double>(), 100 * kRounds);
    EXPECT_EQ(bands[2]["type"], "peak");
    EXPECT_DOUBLE_EQ(bands[2]["gain"].get<double>(), kRounds % 20);
}

// The page: refused without the token, served with it, which sets the cookie the event stream
// and every later call can use.
TEST_F(PanelApi, ThePageSetsTheTokenCookieFromItsAddress) {
    httplib::Client c("127.0.0.1", server_->port());
    auto bare = c.Get("/");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 403);
    EXPECT_EQ(bare->get_header_value("Content-Type").rfind("text/plain", 0), 0u);
    auto wrong = c.Get("/?token=nope");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 403);
    EXPECT_FALSE(wrong->has_header("Set-Cookie"));

    auto page = c.Get("/?token=" + server_->token());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    std::string cookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("qxapo_token=" + server_->token()), std::string::npos);
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    EXPECT_EQ(page->get_header_value("X-Frame-Options"), "DENY");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");

    auto list = c.Get("/api/endpoints", {{"Cookie", "qxapo_token=" + server_->token()}});
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    json j = json::parse(list->body);
    bool found = false;
    for (const auto& e : j["endpoints"])
        if (e["id"] == id_) {
            found = true;
            EXPECT_EQ(e["name"], "Panel");
            EXPECT_EQ(e["layout"], "stereo");
            EXPECT_EQ(e["rate"], 48000);
            EXPECT_EQ(e["device"], 0);
        }
    EXPECT_TRUE(found) << list->body;
    // The names the loopback goes by are all this server.
    for (std::string host : {"localhost", "[::1]", "127.0.0.1"}) {
        auto r = c.Get("/api/endpoints", {{"X-QXAPO-Token", server_->token()},
                                          {"Host", host + ":" + std::to_string(server_->port())}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << host;
    }
}

// "effects" says whether the endpoint's effects run: a GFX named, a device number, and not
// turned off as `qxapo-host endpoint effects off` turns them off.
TEST_F(PanelApi, EndpointsSayWhetherTheirEffectsRun) {
    qx::devices::remove(panel_.guid);
    panel_.gfx = CLSID_QXAPOGFX;
    ASSERT_EQ(qx::devices::add(panel_), S_OK); // again, now with the module's GFX
    auto effects = [&] {
        auto [status, j] = get("/api/endpoints");
        EXPECT_EQ(status, 200) << j.dump();
        for (const auto& e : j["endpoints"])
            if (e["id"] == id_)
                return e["effects"];
        return json(nullptr);
    };
    EXPECT_EQ(effects(), true);
    qxtool::write_property_dword(panel_.guid, PKEY_AudioEndpoint_Disable_SysFx, 1);
    EXPECT_EQ(effects(), false);
    qxtool::write_property_dword(panel_.guid, PKEY_AudioEndpoint_Disable_SysFx, 0);
    EXPECT_EQ(effects(), true);
}

// Every answer, the page's and the API's, refusals included, restricts the page to this server:
// no script, style, connection or frame from elsewhere, no inline script, no framing by others.
TEST_F(PanelApi, EveryAnswerCarriesTheContentSecurityPolicy) {
    const std::string policy = "default-src 'self'; img-src 'self' data:; base-uri 'none'; "
                               "form-action 'none'; frame-ancestors 'none'";
    const std::string token = server_->token();
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        bool with_token;
        int status;
    } cases[] = {
        {"the page", "GET", "/?token=" + token, false, 200},
        {"a page file", "GET", "/assets/panel.js", true, 200},
        {"an API answer", "GET", "/api/endpoints", true, 200},
        {"a change", "POST", "/api/undo", true, 409},
        {"no token", "GET", "/api/endpoints", false, 403},
        {"no such route", "GET", "/api/nothing", true, 404},
        {"no such page file", "GET", "/assets/nothing.js", true, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        httplib::Client client("127.0.0.1", server_->port());
        httplib::Headers h;
        if (c.with_token)
            h.emplace("X-QXAPO-Token", token);
        auto r = std::string(c.method) == "GET"
                     ? client.Get(c.path, h)
                     : client.Post(c.path, h, json{{"endpoint", id_}}.dump(), "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << r->body;
        EXPECT_EQ(r->get_header_value("Content-Security-Policy"), policy);
    }
}

TEST_F(PanelApi, StateNamesEachEffectsValuesAsItsVerbsOptions) {
    command({"eq", "band", "3", "--type", "peak", "--freq", "1k", "--gain", "-3dB", "--q", "1.4"});
    command({"bass", "--crossover", "90", "--small", "1", "--lfe-boost", "on", "--on"});
    command({"delay", "1", "2ms"});
    command({"volume", "50%"});
    auto [status, s] = get("/api/state?endpoint=" + id_);
    ASSERT_EQ(status, 200) << s.dump();
    EXPECT_EQ(s["paramTime"], store_contents(0)["param_time"]);
    const json& b = s["banks"][0]["bands"][3];
    EXPECT_EQ(b["type"], "peak");
    EXPECT_DOUBLE_EQ(b["freq"].get<double>(), 1000);
    EXPECT_DOUBLE_EQ(b["gain"].get<double>(), -3);
    EXPECT_DOUBLE_EQ(b["q"].get<double>(), 1.4);
    EXPECT_EQ(s["banks"][0]["on"], true);
    EXPECT_EQ(s["banks"][0]["channels"], "all");
    EXPECT_EQ(s["bass"]["on"], true);
    EXPECT_DOUBLE_EQ(s["bass"]["crossover"].get<double>(), 90);
    EXPECT_EQ(s["bass"]["small"], json::array({1}));
    EXPECT_EQ(s["bass"]["lfe-boost"], "on");
    EXPECT_DOUBLE_EQ(s["delays"]["delay"][1].get<double>(), 2);
    EXPECT_NEAR(s["volume"]["volume"].get<double>(), 0.5, 1e-6);
    EXPECT_TRUE(s["limiter"].contains("true-peak"));
    EXPECT_TRUE(s["loudness"].contains("max-boost"));
}

// Undo puts back what each change found, newest first, and says so when nothing is left.
TEST_F(PanelApi, UndoPutsBackTheStoreAsEachChangeFoundIt) {
    ASSERT_EQ(ctl({"--endpoint", "Panel", "eq", "preamp", "-1"}), 0);
    json start = store_contents(0)["blocks"];
    command({"eq", "preamp", "-5"});
    json middle = store_contents(0)["blocks"];
    command({"eq", "band", "2", "--type", "notch", "--freq", "3k"});
    // A refused change leaves nothing to undo, nor does a band shown and not changed.
    EXPECT_EQ(post("/api/command", {{"endpoint", id_}, {"args", {"eq", "preamp", "99"}}}).first,
              400);
    command({"eq", "band", "2"});

    auto [s1, j1] = post("/api/undo", {{"endpoint", id_}});
    ASSERT_EQ(s1, 200) << j1.dump();
    EXPECT_EQ(strip_counters(store_contents(0)["blocks"]), strip_counters(middle));
    EXPECT_EQ(j1["paramTime"], store_contents(0)["param_time"]);
    auto [s2, j2] = post("/api/undo", {{"endpoint", id_}});
    ASSERT_EQ(s2, 200) << j2.dump();
    EXPECT_EQ(strip_counters(store_contents(0)["blocks"]), strip_counters(start));
    auto [s3, j3] = post("/api/undo", {{"endpoint", id_}});
    EXPECT_EQ(s3, 409) << j3.dump();
}

// Undo takes back what the panel's last change wrote and nothing else: the endpoint ends as if
// that change had never been made, which the other endpoint shows by getting every other change
// and not that one. A value written elsewhere since is kept and named; when nothing of the change
// is left, undo says so, writes nothing and goes on to the change before it next time.
TEST_F(PanelApi, UndoTakesBackOnlyWhatItsChangeWrote) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* name;
        std::vector<Words> start; // on both endpoints
        Words panel;              // through the API, then undone
        Words elsewhere;          // typed on both endpoints after it
        int status;
        json kept;
    };
    const Words band0 = {"eq", "band", "0", "--type", "peak", "--gain", "1"};
    const Words band3 = {"eq", "band", "3", "--type", "peak", "--freq", "2k", "--gain", "-3dB"};
    const Case cases[] = {
        {"another block",
         {band0},
         band3,
         {"limiter", "--ceiling", "-3", "--on"},
         200,
         json::array()},
        {"another band of the bank",
         {band0},
         band3,
         {"eq", "band", "5", "--type", "peak", "--freq", "500", "--gain", "2"},
         200,
         json::array()},
        {"the same band's gain",
         {band0},
         band3,
         {"eq", "band", "3", "--gain", "6"},
         200,
         {"eq bank 0 band 3 gain"}},
        {"a bank the change switched on, written since",
         {},
         band3,
         {"eq", "band", "5", "--type", "peak", "--gain", "2"},
         200,
         {"eq bank 0 on/off"}},
        {"all of it",
         {},
         {"limiter", "--ceiling", "-3"},
         {"limiter", "--ceiling", "-6"},
         409,
         nullptr},
    };
    auto blocks = [](std::int32_t n) { return strip_counters(store_contents(n)["blocks"]); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::int32_t n : {0, 1})
            for (int k = 0; k < store::kBlockCount; ++k)
                store::clear_block(n, k);
        for (const auto& w : c.start)
            for (const char* e : {"Panel", "Typed"}) {
                Words args = {"--endpoint", e};
                args.insert(args.end(), w.begin(), w.end());
                ASSERT_EQ(ctl(args), 0) << err_.str();
            }
        command(c.panel);
        for (const char* e : {"Panel", "Typed"}) {
            Words args = {"--endpoint", e};
            args.insert(args.end(), c.elsewhere.begin(), c.elsewhere.end());
            ASSERT_EQ(ctl(args), 0) << err_.str();
        }
        const json before_undo = store_contents(0);
        auto [status, j] = post("/api/undo", {{"endpoint", id_}});
        EXPECT_EQ(status, c.status) << j.dump();
        EXPECT_EQ(blocks(0), blocks(1));
        if (c.status == 200) {
            EXPECT_EQ(j["kept"], c.kept) << j.dump();
            for (const auto& name : c.kept)
                EXPECT_NE(j["output"].get<std::string>().find(name.get<std::string>()),
                          std::string::npos)
                    << j.dump();
        } else {
            EXPECT_EQ(store_contents(0), before_undo) << "nothing written, ParamTime included";
            const std::string e = j["error"].get<std::string>();
            EXPECT_NE(e.find("limiter ceiling"), std::string::npos) << e;
            EXPECT_EQ(e.find('\n'), std::string::npos) << e;
        }
        // Either way the change is done with: nothing of this panel is left to undo.
        EXPECT_EQ(post("/api/undo", {{"endpoint", id_}}).first, 409);
    }
}

// The curve is the render report's response: with only bank 0 on and no preamp, the bank's
// total is the whole EQ's response the report draws.
TEST_F(PanelApi, TheCurveIsTheReportsResponse) {
    command({"eq", "band", "0", "--type", "peak", "--freq", "1k", "--gain", "6", "--q", "2"});
    command({"eq", "band", "1", "--type", "highshelf", "--freq", "8k", "--gain", "-4"});
    command({"eq", "bank", "0", "--gain", "-1.5"});
    auto [status, c] = get("/api/curve?endpoint=" + id_ + "&bank=0&points=64");
    ASSERT_EQ(status, 200) << c.dump();
    std::vector<double> freqs = c["freqs"].get<std::vector<double>>();
    ASSERT_EQ(freqs.size(), 64u);
    EXPECT_DOUBLE_EQ(freqs.front(), 10);
    EXPECT_DOUBLE_EQ(freqs.back(), 24000);
    std::vector<double> report = qxtool::reference::eq_response_db(0, false, 48000, freqs);
    std::vector<double> total = c["total"].get<std::vector<double>>();
    ASSERT_EQ(c["bands"].size(), 15u);
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        EXPECT_NEAR(total[i], report[i], 1e-9) << freqs[i] << " Hz";
        double sum = -1.5;
        for (const auto& band : c["bands"])
            sum += band[i].get<double>();
        EXPECT_NEAR(total[i], sum, 1e-9);
    }
    // The peak is where it was put, and the bank's gain is in the total.
    auto at = [&](double hz) {
        std::size_t best = 0;
        for (std::size_t i = 0; i < freqs.size(); ++i)
            if (std::abs(std::log(freqs[i] / hz)) < std::abs(std::log(freqs[best] / hz)))
                best = i;
        return best;
    };
    EXPECT_NEAR(c["bands"][0][at(1000)].get<double>(), 6, 0.5);
    EXPECT_NEAR(total[at(20)], -1.5, 0.05);
}

// Presets by name: saved and loaded by the preset verbs (the same file the typed verb writes),
// listed, and deleted.
TEST_F(PanelApi, PresetsAreSavedListedLoadedAndDeletedByName) {
    command({"eq", "preamp", "-4"});
    command({"limiter", "--ceiling", "-2", "--on"});
    auto [s1, j1] = post("/api/presets/save", {{"name", "Late night"}, {"endpoint", id_}});
    ASSERT_EQ(s1, 200) << j1.dump();
    EXPECT_EQ(get("/api/presets").second["presets"], json::array({"Late night"}));
    ASSERT_EQ(ctl({"--endpoint", "Panel", "preset", "save", dir_ + "/typed.json"}), 0);
    EXPECT_EQ(ctltest::read_text(dir_ + "/presets/Late night.json"),
              ctltest::read_text(dir_ + "/typed.json"));

    json saved = store_contents(0)["blocks"];
    command({"eq", "preamp", "0"});
    auto [s2, j2] = post("/api/presets/load", {{"name", "Late night"}, {"endpoint", id_}});
    ASSERT_EQ(s2, 200) << j2.dump();
    ASSERT_EQ(ctl({"--endpoint", "Typed", "preset", "load", dir_ + "/typed.json"}), 0);
    EXPECT_EQ(store_contents(0)["blocks"][1][1], saved[1][1]);
    // A load is a change like any other: undo takes it back.
    ASSERT_EQ(post("/api/undo", {{"endpoint", id_}}).first, 200);
    EXPECT_NE(store_contents(0)["blocks"][1][1], saved[1][1]);

    EXPECT_EQ(post("/api/presets/delete", {{"name", "Late night"}}).first, 200);
    EXPECT_EQ(get("/api/presets").second["presets"], json::array());
    EXPECT_EQ(post("/api/presets/delete", {{"name", "Late night"}}).first, 404);
    EXPECT_EQ(post("/api/presets/load", {{"name", "Late night"}, {"endpoint", id_}}).first, 404);
}

// A pasted profile goes in as `eq import FILE` puts it in.
TEST_F(PanelApi, AnImportedProfileIsWrittenAsTheTypedImportWritesIt) {
    const std::string profile = "Preamp: -6.1 dB\n"
                                "Filter 1: ON PK Fc 105 Hz Gain -3.5 dB Q 0.70\n"
                                "Filter 2: ON LSC Fc 105 Hz Gain 5.5 dB Q 0.71\n"
                                "Filter 3: OFF HSC Fc 10000 Hz Gain -2 dB Q 0.7\n";
    auto [sc, jc] = post("/api/eq/import", {{"endpoint", id_}, {"text", profile}, {"check", true}});
    ASSERT_EQ(sc, 200) << jc.dump();
    EXPECT_EQ(store_contents(0)["param_time"], nullptr) << "--check writes nothing";
    EXPECT_EQ(post("/api/undo", {{"endpoint", id_}}).first, 409) << "and leaves nothing to undo";
    auto [s, j] = post("/api/eq/import", {{"endpoint", id_}, {"text", profile}});
    ASSERT_EQ(s, 200) << j.dump();
    { std::ofstream(dir_ + "/hp.txt") << profile; }
    ASSERT_EQ(ctl({"--endpoint", "Typed", "eq", "import", dir_ + "/hp.txt"}), 0) << err_.str();
    EXPECT_EQ(store_contents(0), store_contents(1));
}

TEST_F(PanelApi, DoctorGivesItsFindingsWithTheirMends) {
    auto [status, d] = get("/api/doctor");
    ASSERT_EQ(status, 200) << d.dump();
    ASSERT_FALSE(d["findings"].empty());
    for (const auto& f : d["findings"]) {
        EXPECT_TRUE(f["ok"].is_boolean());
        EXPECT_TRUE(f["text"].is_string());
        if (!f["ok"].get<bool>()) {
            EXPECT_NE(f["fix"].get<std::string>(), "") << f.dump();
        }
    }
}

// The meter stream while a writer of meter records runs in the same registry, as the GFX
// writes them: at least 20 events a second of wall time, with the record's values, fresh while
// the record moves and not once it stops; a change made elsewhere shows as a new ParamTime.
TEST_F(PanelApi, MetersStreamWhileRecordsAreWritten) {
    std::atomic<bool> writing{true};
    std::atomic<std::uint32_t> sequence{0};
    std::thread writer([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (writing) {
            ctltest::write_meters(0, ++sequence, 2, 0);
            std::this_thread::sleep_for(10ms);
        }
        CoUninitialize();
    });
    std::vector<json> events;
    std::string pending;
    bool committed = false;
    const auto start = std::chrono::steady_clock::now();
    auto c = client();
    auto r = c.Get("/api/events?endpoint=" + id_, [&](const char* data, std::size_t n) {
        pending.append(data, n);
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
            std::string e = pending.substr(0, end);
            pending.erase(0, end + 2);
            EXPECT_EQ(e.rfind("data: ", 0), 0u) << e;
            events.push_back(json::parse(e.substr(6)));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!committed && elapsed > 1s) {
            // A change made elsewhere, typed.
            std::ostringstream o, e;
            EXPECT_EQ(qxtool::run_ctl({"--endpoint", "Panel", "commit"}, o, e), 0);
            committed = true;
        }
        if (writing && elapsed > 2s)
            writing = false;
        return elapsed < 4s;
    });
    writing = false;
    writer.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_GE(events.size(), 10u);
    EXPECT_GE(events.size() / seconds, 20.0) << events.size() << " events in " << seconds << " s";

    std::size_t fresh = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i + 1]["n"].get<std::uint64_t>(), events[i]["n"].get<std::uint64_t>() + 1);
    }
    bool saw_new_time = false;
    for (const json& e : events) {
        if (!e["seq"].is_number())
            continue;
        ASSERT_EQ(e["peak"].size(), 2u) << e.dump();
        EXPECT_NEAR(e["peak"][0].get<double>(), 20 * std::log10(0.5), 1e-3);
        EXPECT_NEAR(e["rms"][1].get<double>(), 20 * std::log10(0.25), 1e-3);
        fresh += e["fresh"].get<bool>();
        saw_new_time = saw_new_time || e["paramTime"] == 1;
    }
    EXPECT_GT(fresh, 10u);
    EXPECT_TRUE(saw_new_time) << "the commit made elsewhere";
    // A second and more after the writer stopped, the record is no longer fresh.
    EXPECT_FALSE(events.back()["fresh"].get<bool>()) << events.back().dump();
    EXPECT_EQ(events.back()["seq"], sequence.load());
}

// The meters of a real GFX: qxapo-host plays a sine of amplitude 0.5 through the module on an
// endpoint of this registry, and the stream carries the records it writes, fresh while it plays.
TEST_F(PanelApi, MetersStreamWhileTheHostPlaysThroughTheEffects) {
    auto setup = ctltest::CtlProcess({"setup"}, dir_, "/dev/null", "", "qxapo-host").wait();
    ASSERT_EQ(setup.status, 0) << setup.err;
    auto [status, list] = get("/api/endpoints");
    ASSERT_EQ(status, 200);
    std::string speakers;
    for (const auto& e : list["endpoints"])
        if (e["name"] == "Speakers")
            speakers = e["id"];
    ASSERT_FALSE(speakers.empty()) << list.dump();
    ctltest::CtlProcess play(
        {"-q", "play", "sine:1k", "--duration", "4s", "--sink", "null", "-e", "Speakers"}, dir_,
        "/dev/null", "", "qxapo-host");
    std::vector<json> fresh;
    std::size_t events = 0;
    std::string pending;
    std::chrono::steady_clock::time_point first{}, last{};
    auto c = client();
    c.Get("/api/events?endpoint=" + speakers, [&](const char* data, std::size_t n) {
        pending.append(data, n);
        for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
            json e = json::parse(pending.substr(6, end - 6));
            pending.erase(0, end + 2);
            if (!e["fresh"].get<bool>())
                continue;
            last = std::chrono::steady_clock::now();
            if (fresh.empty())
                first = last;
            fresh.push_back(e);
        }
        ++events;
        return fresh.size() < 40 && events < 2000;
    });
    ASSERT_EQ(fresh.size(), 40u) << "fresh events while the host played";
    const double seconds = std::chrono::duration<double>(last - first).count();
    EXPECT_GE((fresh.size() - 1) / seconds, 20.0) << seconds << " s";
    for (const json& e : fresh) {
        ASSERT_EQ(e["peak"].size(), 2u) << e.dump();
        EXPECT_NEAR(e["peak"][0].get<double>(), 20 * std::log10(0.5), 0.1) << e.dump();
        EXPECT_NEAR(e["rms"][1].get<double>(), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.1);
    }
    EXPECT_EQ(play.wait().status, 0);
}

// Each open stream holds one of the server's threads: beyond the cap a stream is refused, and
// the API still answers; a stream closed gives its place back.
TEST_F(PanelApi, EventStreamsBeyondTheCapAreRefusedAndTheApiStillAnswers) {
    constexpr int kCap = 16;
    std::atomic<bool> hold{true};
    std::atomic<int> open{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < kCap; ++i)
        readers.emplace_back([&] {
            auto c = client();
            bool counted = false;
            c.Get("/api/events?endpoint=" + id_, [&](const char*, std::size_t) {
                if (!counted)
                    ++open;
                counted = true;
                return hold.load();
            });
        });
    while (open < kCap)
        std::this_thread::sleep_for(5ms);
    auto c = client();
    auto refused = c.Get("/api/events?endpoint=" + id_);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503) << refused->body;
    EXPECT_EQ(get("/api/endpoints").first, 200);
    hold = false;
    for (auto& t : readers)
        t.join();
    // The server sees a stream closed at its next event.
    bool streamed = false;
    for (int i = 0; i < 500 && !streamed; ++i) {
        auto r = c.Get("/api/events?endpoint=" + id_, [&](const char* data, std::size_t n) {
            streamed = std::string(data, n).rfind("data: ", 0) == 0;
            return false;
        });
        if (!streamed)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(streamed);
}

// Stopping the server ends an open event stream as a whole response, and stop() returns.
TEST_F(PanelApi, StoppingEndsTheEventStreamCleanly) {
    std::atomic<int> received{0};
    httplib::Result result{nullptr, httplib::Error::Unknown};
    std::thread reader([&] {
        auto c = client();
        result = c.Get("/api/events?endpoint=" + id_, [&](const char*, std::size_t) {
            ++received;
            return true;
        });
    });
    while (received < 3)
        std::this_thread::sleep_for(5ms);
    server_->stop();
    reader.join();
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/event-stream");
}

// The program: prints its address with the token, serves it, and SIGTERM or Ctrl-C stop it
// with status 0.
TEST_F(PanelApi, TheProgramPrintsItsAddressAndStopsOnASignalWithStatusZero) {
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ctltest::CtlProcess p({"serve", "--port", "0", "--presets", dir_ + "/p"}, dir_);
        std::string url = printed_url(dir_);
        ASSERT_FALSE(url.empty());
        std::string rest = url.substr(std::string("http://127.0.0.1:").size());
        int port = std::stoi(rest);
        std::string token = rest.substr(rest.find("?token=") + 7);
        EXPECT_EQ(token.size(), 64u);
        httplib::Client c("127.0.0.1", port);
        auto r = c.Get("/api/endpoints", {{"X-QXAPO-Token", token}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // A preset read by the server waits for signals of its own while it reads: the server's
        // stop on a signal must survive it.
        const httplib::Headers h = {{"X-QXAPO-Token", token}};
        const std::string preset = json{{"name", "kept"}, {"endpoint", id_}}.dump();
        ASSERT_EQ(c.Post("/api/presets/save", h, preset, "application/json")->status, 200);
        auto loaded = c.Post("/api/presets/load", h, preset, "application/json");
        ASSERT_EQ(loaded->status, 200) << loaded->body;
        auto v6 = httplib::Client("::1", port).Get("/api/endpoints", {{"X-QXAPO-Token", token}});
        if (v6) {
            EXPECT_EQ(v6->status, 200);
        }
        p.signal(sig);
        ctltest::Outcome o = p.wait();
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_NE(o.out.find("stopped"), std::string::npos) << o.out;
    }
}

// --open starts the desktop's opener with the address as its one argument (a stand-in xdg-open
// here, found first on PATH, that writes down what it was given).
TEST_F(PanelApi, OpenHandsTheAddressToTheDesktopsOpenerAsOneArgument) {
    const std::string bin = dir_ + "/fake-bin";
    std::filesystem::create_directories(bin);
    {
        std::ofstream script(bin + "/xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << dir_ << "/opened.txt'\n";
    }
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    ctltest::CtlProcess p({"serve", "--open"}, dir_);
    setenv("PATH", old_path.c_str(), 1);
    std::string url = printed_url(dir_);
    ASSERT_FALSE(url.empty());
    std::string opened;
    for (int i = 0; i < 3000 && opened.find('\n', 2) == std::string::npos; ++i) {
        opened = ctltest::read_text(dir_ + "/opened.txt");
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(opened, "1\n" + url + "\n");
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait().status, 0);
}

// --listen: a warning, and the Host is no longer held to the loopback names; the token and the
// Origin still are.
TEST_F(PanelApi, ListenWarnsAndStillNeedsTheTokenAndTheOrigin) {
    qxtool::panel::ServerOptions o;
    o.listen = "127.0.0.1";
    qxtool::panel::PanelServer wide(o);
    wide.start();
    httplib::Client c("127.0.0.1", wide.port());
    auto named =
        c.Get("/api/endpoints", {{"X-QXAPO-Token", wide.token()}, {"Host", "panel.lan:8440"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 200);
    EXPECT_EQ(c.Get("/api/endpoints", {{"Host", "panel.lan:8440"}})->status, 403);
    auto foreign = c.Post("/api/undo",
                          {{"X-QXAPO-Token", wide.token()},
                           {"Host", "panel.lan:8440"},
                           {"Origin", "http://evil.example"}},
                          json{{"endpoint", id_}}.dump(), "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    auto own = c.Post("/api/undo",
                      {{"X-QXAPO-Token", wide.token()},
                       {"Host", "panel.lan:8440"},
                       {"Origin", "http://panel.lan:8440"}},
                      json{{"endpoint", id_}}.dump(), "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 409) << own->body; // through the checks: nothing to undo

    ctltest::CtlProcess p({"serve", "--listen", "127.0.0.1"}, dir_);
    ASSERT_FALSE(printed_url(dir_).empty());
    p.signal(SIGTERM);
    ctltest::Outcome out = p.wait();
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_NE(out.err.find("warning: listening on 127.0.0.1"), std::string::npos) << out.err;
}

} // namespace
