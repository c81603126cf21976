// What each system's socket implementation lends the socket code both
// systems share (src/platform/socket.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/socket.hpp"

namespace tw::platform::detail {

// Asks the system resolver for `host` (taken only as an IP literal when
// `numeric_host`) with `port` in digits. Throws tw::Error with the
// resolver's own text; may return no address.
std::vector<SocketAddress> lookup(const std::string& host, const std::string& port, SocketType type,
                                  bool numeric_host);

}  // namespace tw::platform::detail
