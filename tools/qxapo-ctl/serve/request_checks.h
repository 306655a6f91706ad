// What every request to the panel must show before it is served: the token, a Host that names
// this server on the loopback (no DNS rebinding), and for a change an Origin that is the page's
// own (no cross-site request).
#pragma once

#include <string>
#include <string_view>

namespace qxtool::panel {

struct Access {
    std::string token;
    int port = 0;
    bool any_host = false; // --listen: the Host is not checked against the loopback names
};

// 32 bytes from the system's cryptographic random source, in hexadecimal.
std::string new_token();
// Equal, in a time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b);

// Whether a Host header names 127.0.0.1, [::1] or localhost, with no port or this one.
bool loopback_host(std::string_view host, int port);
// The qxapo_token cookie of a Cookie header; empty when it has none.
std::string cookie_token(std::string_view cookie_header);
// Whether an Origin header (empty: none sent) is the server's own origin as the Host names it.
bool same_origin(std::string_view origin, std::string_view host);
// Whether a request's body, if any, ends at a length it declares. The library caps only a body
// with a Content-Length: a chunked one, or one of a POST, PUT or PATCH without a length, it
// reads to its end whatever its size.
bool declared_length(std::string_view method, bool content_length, bool transfer_encoding);

} // namespace qxtool::panel
