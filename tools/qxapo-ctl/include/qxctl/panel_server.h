// The control panel's HTTP server (qxapo-ctl serve): one page and a JSON API on the loopback
// addresses, every change made through qxapo-ctl's own commands (docs/panel.md).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace qxtool::panel {

struct ServerOptions {
    std::string listen;            // empty: 127.0.0.1 and ::1 only
    int port = 0;                  // 0: a free port
    std::filesystem::path presets; // the folder of the named presets
};

class PanelServer {
  public:
    // Binds the addresses and draws the token. Throws Error (a port in use, an address that is
    // not this machine's).
    explicit PanelServer(const ServerOptions& options);
    ~PanelServer(); // stop()
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    int port() const;
    const std::string& token() const;
    // The page's address with the token: http://127.0.0.1:PORT/?token=...
    std::string url() const;
    // Serves on threads of its own until stop().
    void start();
    // Ends every request, the event streams included, and returns once they have ended.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qxtool::panel
