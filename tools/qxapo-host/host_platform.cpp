// The host on Linux: endpoints are the platform's device model.
#include "host_platform.h"

#include <chrono>
#include <thread>

#include "qxplat/checks.h"
#include "qxplat/strings.h"
#include "qxplat/timed_waits.h"
#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"

namespace qxhost {

HostEndpoint find_endpoint(const std::string& text) {
    return qxtool::resolve_endpoint(text);
}

bool read_mix_format(REFGUID endpoint, MixFormat* format) {
    qx::devices::Endpoint now;
    // Only S_OK counts; on any other result *format is left as it was.
    if (qx::devices::get(endpoint, &now) != S_OK)
        return false;
    *format = now.format;
    return true;
}

std::u16string service_name(REFGUID endpoint) {
    return qx::from_utf8(qxtool::guid_text(endpoint));
}

void clear_endpoint_property(REFGUID endpoint, REFPROPERTYKEY key) {
    qxtool::clear_property(endpoint, key);
}

// One wake may find the worker busy, so wait_for_param_time and take_meter_point call this in a
// loop; the pause lets the woken thread run and keeps their polling from spinning.
void hurry_timed_waits() {
    qx::kernel::wake_timed_waits();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

void flush_notifications() {
    qx::devices::flush_notifications();
}

// Copied into CheckerEntry, so that callers don't depend on the platform's own type.
std::vector<CheckerEntry> realtime_checker_record() {
    std::vector<CheckerEntry> r;
    for (const auto& e : qx::rt::record())
        r.push_back({e.what, e.thread});
    return r;
}

} // namespace qxhost
