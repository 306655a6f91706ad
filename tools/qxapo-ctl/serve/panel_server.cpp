// The listener and what every request must show before it reaches a route.
#include "qxctl/panel_server.h"

#include <httplib.h>

#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qxtools/platform_seam.h"
#include "qxtools/text_escape.h"
#include "qxtools/tool_error.h"
#include "serve/api_routes.h"
#include "serve/panel_context.h"

namespace qxtool::panel {

namespace {

// Request bodies are small JSON documents (a profile at most): anything larger is refused.
constexpr std::size_t kMaxBody = 1u << 20;

void refuse(httplib::Response& res, int status, const std::string& text, bool json) {
    res.status = status;
    if (json)
        res.set_content(nlohmann::json{{"error", escape_control(text)}}.dump() + "\n",
                        "application/json");
    else
        res.set_content(escape_control(text) + "\n", "text/plain; charset=utf-8");
}

// The token a request carries: the X-QXAPO-Token header, else the qxapo_token cookie.
std::string request_token(const httplib::Request& req) {
    if (req.has_header("X-QXAPO-Token"))
        return req.get_header_value("X-QXAPO-Token");
    return cookie_token(req.get_header_value("Cookie"));
}

bool changing(const std::string& method) {
    return method != "GET" && method != "HEAD";
}

// Every request: a Host that names this server (unless --listen), then the token and, for a
// body, its length; a change also needs an Origin that is the page's own when the client sends one.
// The page itself takes the token from its URL once and keeps it in a cookie that only this origin
// sends.
httplib::Server::HandlerResponse check(const PanelContext& ctx, const httplib::Request& req,
                                       httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    const bool api = req.path.rfind("/api/", 0) == 0;
    const std::string host = req.get_header_value("Host");
    if (!ctx.access.any_host && !loopback_host(host, ctx.access.port)) {
        refuse(res, 403,
               "Host \"" + shorten(host, 80) +
                   "\" is not this server (127.0.0.1, [::1] or localhost at port " +
                   std::to_string(ctx.access.port) + ")",
               api);
        return R::Handled;
    }
    if (req.path == "/" && req.has_param("token")) {
        if (!same_secret(req.get_param_value("token"), ctx.access.token)) {
            refuse(res, 403, "the token in this address is not this server's", false);
            return R::Handled;
        }
        res.set_header("Set-Cookie",
                       "qxapo_token=" + ctx.access.token + "; HttpOnly; SameSite=Strict; Path=/");
        return R::Unhandled;
    }
    if (!same_secret(request_token(req), ctx.access.token)) {
        refuse(res, 403,
               req.path == "/" ? "open the address qxapo-ctl serve printed, with its token"
                               : "no valid token (X-QXAPO-Token or the qxapo_token cookie)",
               api || req.path != "/");
        return R::Handled;
    }
    if (!declared_length(req.method, req.has_header("Content-Length"),
                         req.has_header("Transfer-Encoding"))) {
        // The body is left unread: nothing after it on this connection is a request.
        res.set_header("Connection", "close");
        refuse(res, 411, "request body: without a Content-Length (or chunked): not read", true);
        return R::Handled;
    }
    if (changing(req.method) &&
        !same_origin(req.get_header_value("Origin"), req.get_header_value("Host"))) {
        refuse(res, 403,
               "Origin \"" + shorten(req.get_header_value("Origin"), 80) +
                   "\" is not this server's: changes come from its own page",
               true);
        return R::Handled;
    }
    return R::Unhandled;
}

std::string url_host(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

} // namespace

struct PanelServer::Impl {
    PanelContext ctx;
    std::string url_address;
    std::vector<std::unique_ptr<httplib::Server>> servers;
    std::vector<std::thread> threads;
    bool stopped = false;

    std::unique_ptr<httplib::Server> make_server() {
        auto s = std::make_unique<httplib::Server>();
        s->set_payload_max_length(kMaxBody);
        // Where the system lets another program bind the same port, it may not (in place of the
        // library's own options, which ask for sharing).
        if (auto option = exclusive_address_option())
            s->set_socket_options([option = *option](socket_t sock) {
                int yes = 1;
                setsockopt(sock, option.first, option.second, reinterpret_cast<const char*>(&yes),
                           sizeof yes);
            });
        s->set_keep_alive_timeout(2);
        s->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
        // No other site may frame the page, nor learn its address (with the token) as a referrer;
        // the page loads and sends nothing beyond this server (its icon is a data: URL), so a
        // script slipped into it runs nowhere and reaches no one; answers are not kept by caches,
        // and their types are not guessed.
        s->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"X-Frame-Options", "DENY"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; base-uri 'none'; "
                                 "form-action 'none'; frame-ancestors 'none'"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Cache-Control", "no-store"}});
        s->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            return check(ctx, req, res);
        });
        // Errors of the library's own (no route, a body over the cap) as one line too.
        s->set_error_handler([](const httplib::Request& req, httplib::Response& res) {
            if (!res.body.empty())
                return;
            std::string text = res.status == 413
                                   ? "request body: over " + std::to_string(kMaxBody) + " bytes"
                               : res.status == 404 ? "no such route: " + req.path
                                                   : "HTTP status " + std::to_string(res.status);
            refuse(res, res.status, text, true);
        });
        s->set_exception_handler(
            [](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
                std::string text = "internal error";
                try {
                    std::rethrow_exception(ep);
                } catch (const std::exception& e) {
                    text = e.what();
                } catch (...) {
                }
                refuse(res, 500, text, true);
            });
        add_routes(*s, ctx);
        return s;
    }
};

PanelServer::PanelServer(const ServerOptions& o) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.ctx.presets = o.presets;
    m.ctx.access.token = new_token();
    m.ctx.access.any_host = !o.listen.empty();
    if (o.port < 0 || o.port > 65535)
        throw Error("--port " + std::to_string(o.port), "not a port (0 to 65535)", kExitUsage);
    auto bind = [&](const std::string& address, int port) {
        auto s = m.make_server();
        int got = port;
        if (port == 0)
            got = s->bind_to_any_port(address);
        else if (!s->bind_to_port(address, port))
            got = -1;
        if (got > 0)
            m.servers.push_back(std::move(s));
        return got;
    };
    if (!o.listen.empty()) {
        int port = bind(o.listen, o.port);
        if (port <= 0)
            throw Error("serve", "can't listen on " + o.listen + " port " + std::to_string(o.port) +
                                     " (in use, or not an address of this machine)");
        m.ctx.access.port = port;
        m.url_address = url_host(o.listen);
        return;
    }
    // Both loopback addresses on one port; a free port is one both have free.
    for (int attempt = 0; attempt < 20; ++attempt) {
        m.servers.clear();
        int port = bind("127.0.0.1", o.port);
        if (port <= 0)
            throw Error("serve",
                        "can't listen on 127.0.0.1 port " + std::to_string(o.port) + " (in use?)");
        m.ctx.access.port = port;
        m.url_address = "127.0.0.1";
        if (bind("::1", port) > 0 || o.port != 0)
            return;
    }
}

PanelServer::~PanelServer() {
    stop();
}

int PanelServer::port() const {
    return impl_->ctx.access.port;
}

const std::string& PanelServer::token() const {
    return impl_->ctx.access.token;
}

std::string PanelServer::url() const {
    return "http://" + impl_->url_address + ":" + std::to_string(port()) + "/?token=" + token();
}

void PanelServer::start() {
    for (auto& s : impl_->servers)
        impl_->threads.emplace_back([server = s.get()] { server->listen_after_bind(); });
    // Running before start returns, so that a stop() right after it is not missed.
    for (auto& s : impl_->servers)
        while (!s->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PanelServer::stop() {
    Impl& m = *impl_;
    if (m.stopped)
        return;
    m.stopped = true;
    {
        std::lock_guard lock(m.ctx.wake_mutex);
        m.ctx.stopping = true;
    }
    m.ctx.wake.notify_all();
    for (auto& s : m.servers)
        s->stop();
    for (auto& t : m.threads)
        t.join();
}

} // namespace qxtool::panel
