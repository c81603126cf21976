#include "notification/webhook/webhook_url.hpp"

#include <algorithm>

#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The digits after a host's ":" as the port; none or too many is an error.
std::uint16_t port_from_digits(std::string_view digits) {
    const auto port = parse_unsigned_decimal(digits, 65535);
    if (!port) throw Error("invalid port");
    return static_cast<std::uint16_t>(*port);
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

WebhookTarget parse_webhook_url(std::string_view url) {
    if (url.find_first_of("\r\n") != std::string_view::npos) throw Error("URL must not contain line breaks");
    WebhookTarget target;
    std::string_view rest;
    if (url.starts_with("https://")) {
        target.tls = true;
        target.port = 443;
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        target.port = 80;
        rest = url.substr(7);
    } else {
        throw Error("URL must start with http:// or https://");
    }

    // The authority ends where the path, the query or the fragment starts;
    // the request target is the rest, with the leading "/" it needs.
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, end);
    const std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    target.path = after.starts_with('/') ? std::string(after) : "/" + std::string(after);
    if (authority.find('@') != std::string_view::npos) throw Error("URL must not contain user information");

    const std::size_t bracket = authority.find(']');
    if (authority.starts_with('[') && bracket != std::string_view::npos) {
        // An IPv6 literal: brackets kept for the Host header only.
        target.host = authority.substr(1, bracket - 1);
        target.host_header = authority.substr(0, bracket + 1);
        const std::string_view after = authority.substr(bracket + 1);
        if (!after.empty()) {
            if (after.front() != ':' || !all_digits(after.substr(1))) throw Error("invalid port");
            target.port = port_from_digits(after.substr(1));
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        std::string_view host = authority;
        if (colon != std::string_view::npos && all_digits(authority.substr(colon + 1))) {
            target.port = port_from_digits(authority.substr(colon + 1));
            host = authority.substr(0, colon);
        }
        target.host = host;
        target.host_header = host;
    }
    if (target.host.empty()) throw Error("URL has no host");
    return target;
}

}  // namespace tw
