/*
 * Makes, stores and describes render endpoints for the host's commands. add_endpoint checks its
 * input, picks a GUID, random or hashed from the name, stores the endpoint and then maps a device
 * number to it, taking the endpoint out again if the mapping fails. endpoint_json reads the number
 * and the effects switch afresh on each call, and endpoint_line builds its text from that JSON, so
 * that both forms tell the same state.
 */
#include "endpoint_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include "qxtools/endpoint_access.h"
#include "qxtools/endpoints.h"
#include "qxtools/param_store.h"
#include "qxplat/strings.h"
#include "qxtools/tool_error.h"

namespace qxhost {

using qxtool::Error;

GUID new_endpoint_guid() {
    GUID g{};
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    // A short read counts as a failure too: a partly filled GUID would keep zero bytes and be less
    // unique. The descriptor is closed on either path.
    if (fd < 0 || ::read(fd, &g, sizeof g) != static_cast<ssize_t>(sizeof g)) {
        if (fd >= 0)
            ::close(fd);
        throw Error("/dev/urandom", "can't read a new GUID");
    }
    ::close(fd);
    // Only the top four bits give way: 0xABCD becomes 0x4BCD.
    g.Data3 = static_cast<unsigned short>((g.Data3 & 0x0FFF) | 0x4000); // version 4
    // The top two bits become 10, the RFC 4122 variant: 0xFF becomes 0xBF.
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

// Two 64-bit FNV-1a hashes of the name in lower case, marked as a version 8 (made by its own
// rule) GUID.
GUID endpoint_guid_for_name(const std::string& name) {
    std::uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    for (int part = 0; part < 2; ++part)
        for (unsigned char c : "qxapo endpoint " + std::to_string(part) + ":" + name) {
            // Only ASCII letters are folded, 'A' (65) to 'a' (97); the bytes of other UTF-8
            // characters are hashed as they are.
            h[part] ^= static_cast<std::uint64_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            h[part] *= 0x100000001b3ull;
        }
    GUID g{};
    // The first hash fills Data1 to Data3, less its bits 12 to 15, which the version replaces; the
    // second fills Data4, lowest byte first.
    g.Data1 = static_cast<unsigned long>(h[0] >> 32);
    g.Data2 = static_cast<unsigned short>(h[0] >> 16);
    g.Data3 = static_cast<unsigned short>((h[0] & 0x0FFF) | 0x8000); // version 8
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = static_cast<unsigned char>(h[1] >> (8 * i));
    g.Data4[0] = static_cast<unsigned char>((g.Data4[0] & 0x3F) | 0x80);
    return g;
}

qx::devices::Endpoint add_endpoint(const NewEndpoint& n) {
    if (n.name.empty())
        throw Error("endpoint", "the name is empty", qxtool::kExitUsage);
    for (const auto& e : qx::devices::list())
        if (qx::equal_nocase(e.name, qx::from_utf8(n.name)))
            throw Error("endpoint " + n.name, "exists");
    if (n.rate < 8000 || n.rate > 384000)
        throw Error("--rate " + std::to_string(n.rate), "out of range (8000 to 384000)",
                    qxtool::kExitUsage);
    const auto& layout = qxtool::layout_by_name(n.layout);
    qx::devices::Endpoint e;
    e.guid = n.guid_from_name ? endpoint_guid_for_name(n.name) : new_endpoint_guid();
    e.name = qx::from_utf8(n.name);
    e.format = {n.rate, layout.channels, layout.mask};
    if (n.attach) {
        e.gfx = kGfxClsid;
        e.lfx = kLfxClsid;
    }
    std::string id = qxtool::endpoint_id_text(e.guid);
    HRESULT hr = qx::devices::add(e);
    // The GUID was there already, as when two callers add one name with guid_from_name. do_setup
    // compares the reason with this exact "exists".
    if (hr == HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS))
        throw Error("endpoint " + n.name, "exists");
    if (FAILED(hr))
        throw Error("endpoint " + n.name, "can't add: " + qxtool::hresult_reason(hr));
    // The endpoint is stored by now, so a failure here removes it, lest it stay without a number,
    // and passes the first error on.
    try {
        // The free number found and taken in one transaction: endpoints added at once get
        // numbers of their own.
        qxtool::store::Transaction t;
        qxtool::store::map_device(id, n.device_number ? *n.device_number
                                                      : qxtool::store::free_device_number());
        t.commit();
    } catch (...) {
        qx::devices::remove(e.guid);
        throw;
    }
    return e;
}

nlohmann::json endpoint_json(const qx::devices::Endpoint& e) {
    std::string id = qxtool::endpoint_id_text(e.guid);
    auto n = qxtool::store::device_number(id);
    std::optional<DWORD> disabled;
    // An unreadable property must not hide the endpoint: disabled stays empty and "effects" below
    // comes out true, as for a stored 0.
    try {
        disabled = qxtool::read_property_dword(e.guid, PKEY_AudioEndpoint_Disable_SysFx);
    } catch (const Error&) {
    }
    const char* state = e.state == DEVICE_STATE_ACTIVE      ? "active"
                        : e.state == DEVICE_STATE_DISABLED  ? "disabled"
                        : e.state == DEVICE_STATE_UNPLUGGED ? "unplugged"
                                                            : "not present";
    return {{"name", qx::to_utf8(e.name)},
            {"guid", qxtool::guid_text(e.guid)},
            {"id", id},
            {"state", state},
            {"rate", e.format.rate},
            {"channels", e.format.channels},
            {"layout", qxtool::layout_name(e.format.mask)},
            {"gfx", e.gfx == GUID_NULL ? nlohmann::json(nullptr)
                                       : nlohmann::json(qxtool::guid_text(e.gfx))},
            {"lfx", e.lfx == GUID_NULL ? nlohmann::json(nullptr)
                                       : nlohmann::json(qxtool::guid_text(e.lfx))},
            {"effects", disabled.value_or(0) == 0},
            {"device_number", n ? nlohmann::json(*n) : nlohmann::json(nullptr)}};
}

std::string endpoint_line(const qx::devices::Endpoint& e) {
    auto j = endpoint_json(e);
    std::string s = j["guid"].get<std::string>() + "  " + j["name"].get<std::string>() + "  " +
                    j["layout"].get<std::string>() + " " + std::to_string(e.format.rate) + " Hz";
    // Nothing is added for a side without an effect; a class that isn't the module's shows as
    // (other).
    s += e.gfx == kGfxClsid ? "  GFX" : e.gfx == GUID_NULL ? "" : "  GFX(other)";
    s += e.lfx == kLfxClsid ? "  LFX" : e.lfx == GUID_NULL ? "" : "  LFX(other)";
    if (!j["effects"].get<bool>())
        s += "  effects off";
    if (!j["device_number"].is_null())
        s += "  device " + std::to_string(j["device_number"].get<int>());
    if (j["state"] != "active")
        s += "  (" + j["state"].get<std::string>() + ")";
    return s;
}

} // namespace qxhost
