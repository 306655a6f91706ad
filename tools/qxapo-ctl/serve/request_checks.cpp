/*
 * Makes the panel's token and judges single header values of a request. The functions keep no
 * state: the caller passes in the header text, the token and the port, and decides itself what to
 * refuse.
 */
#include "serve/request_checks.h"

#include <charconv>
#include <cstdint>

#include "qxtools/platform_seam.h"

namespace qxtool::panel {

std::string new_token() {
    unsigned char bytes[32];
    secure_random(bytes, sizeof bytes);
    static const char kHex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char b : bytes) {
        // High half first: byte 0x3F becomes "3f", and 32 bytes give 64 characters.
        t.push_back(kHex[b >> 4]);
        t.push_back(kHex[b & 15]);
    }
    return t;
}

bool same_secret(std::string_view a, std::string_view b) {
    // The loop indexes both strings by one counter, so the lengths must be equal first.
    if (a.size() != b.size())
        return false;
    // Differences are gathered with OR and looked at only after the last byte; an early exit would
    // show where the first one is.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool loopback_host(std::string_view host, int port) {
    for (std::string_view name : {"127.0.0.1", "[::1]", "localhost"}) {
        if (host.substr(0, name.size()) != name)
            continue;
        // The name matched only as a prefix: "localhost.example" leaves ".example", which is
        // refused for not starting with a colon.
        std::string_view rest = host.substr(name.size());
        if (rest.empty())
            return true;
        if (rest[0] != ':' || rest.size() < 2)
            return false;
        int p = -1;
        auto [end, ec] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), p);
        // The number must use up the rest: for port 8080, ":8080" passes, while ":8080x" stops
        // early and fails.
        return ec == std::errc() && end == rest.data() + rest.size() && p == port;
    }
    return false;
}

std::string cookie_token(std::string_view header) {
    while (!header.empty()) {
        std::size_t semi = header.find(';');
        std::string_view part = header.substr(0, semi);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        constexpr std::string_view kName = "qxapo_token=";
        if (part.substr(0, kName.size()) == kName)
            return std::string(part.substr(kName.size()));
        if (semi == std::string_view::npos)
            break;
        header.remove_prefix(semi + 1);
    }
    return {};
}

bool same_origin(std::string_view origin, std::string_view host) {
    return origin.empty() || (!host.empty() && origin == "http://" + std::string(host));
}

bool declared_length(std::string_view method, bool content_length, bool transfer_encoding) {
    // Tested first, so a request with both headers is refused too.
    if (transfer_encoding)
        return false;
    return content_length || (method != "POST" && method != "PUT" && method != "PATCH");
}

} // namespace qxtool::panel
