// The webhook address: where a POST goes and how.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

struct WebhookTarget {
    bool tls = false;
    std::string host;         // for connecting (an IPv6 literal without brackets)
    std::string host_header;  // for the Host header (an IPv6 literal in brackets)
    std::uint16_t port = 0;
    std::string path;         // the request target, query included
};

// Splits "http[s]://authority[/path][?query]". The scheme is lower case;
// the authority ends at the first "/", "?" or "#" and the request target is
// what follows it, a "/" put before it when it has none ("http://h?x=1"
// posts "/?x=1" to h); the authority is cut at its last
// ":" when only digits follow, else the whole authority is the host and the
// scheme's port applies; "[...]" is an IPv6 literal with an optional port.
// Errors: "URL must start with http:// or https://", "invalid port", "URL
// has no host", and, for addresses that could carry a secret where it would
// leak or inject, "URL must not contain user information" (an "@" in the
// authority) and "URL must not contain line breaks". No error echoes the
// URL: webhook addresses carry tokens.
WebhookTarget parse_webhook_url(std::string_view url);

}  // namespace tw
