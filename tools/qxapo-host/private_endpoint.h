// A private copy of an endpoint for one offline render: its effects, properties (speaker setup,
// Disable_SysFx, ...), master volume and parameter-store blocks copied to a new endpoint with a
// device number of its own, and removed again when the render ends, however it ends. Renders in
// parallel then never share an engine's parameters, and nothing a scenario changes outlives it.
#pragma once

#include <cstdint>
#include <optional>

#include "host_platform.h"

namespace qxhost {

class PrivateEndpoint {
  public:
    // Copies `original`; throws qxtool::Error (with nothing left behind).
    explicit PrivateEndpoint(const HostEndpoint& original);
    ~PrivateEndpoint(); // removes the copy, its device number and its device key
    PrivateEndpoint(const PrivateEndpoint&) = delete;
    PrivateEndpoint& operator=(const PrivateEndpoint&) = delete;

    const HostEndpoint& endpoint() const { return copy_; }
    std::optional<std::int32_t> device_number() const { return device_; }

  private:
    void remove() noexcept;
    HostEndpoint copy_;
    std::optional<std::int32_t> device_;
    bool added_ = false;
};

// Removes the copies whose process has ended without removing them (killed).
void remove_stale_private_endpoints() noexcept;

} // namespace qxhost
