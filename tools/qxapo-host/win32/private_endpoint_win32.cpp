// The Windows build makes no private copy of an endpoint: the MMDevice API creates no endpoints.
// Its renders run on the endpoint itself (audio_commands.cpp sets live), so nothing constructs one.
#include "private_endpoint.h"

#include "qxtools/tool_error.h"

namespace qxhost {

PrivateEndpoint::PrivateEndpoint(const HostEndpoint& original) : copy_(original) {
    throw qxtool::Error("render", "the Windows build renders on the endpoint itself (--live)");
}

PrivateEndpoint::~PrivateEndpoint() = default;

void PrivateEndpoint::remove() noexcept {}

void remove_stale_private_endpoints() noexcept {}

} // namespace qxhost
