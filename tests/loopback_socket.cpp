/*
 * Binds sockets to a loopback address on port 0, so the system picks the port, then reads the
 * assigned port back from the bound socket. Listening goes through with_context, so a failure
 * names the port.
 */
#include "loopback_socket.hpp"

#include <string>

#include "util/error.hpp"

namespace tw {

void LoopbackSocket::listen(int backlog) const {
    with_context("listening on loopback port " + std::to_string(port), [&] { platform::listen_on(socket, backlog); });
}

LoopbackSocket bind_loopback(platform::SocketType type, bool ipv6) {
    LoopbackSocket bound;
    bound.socket = platform::bind_socket(type, *platform::ip_literal_address(ipv6 ? "::1" : "127.0.0.1", 0));
    bound.port = platform::local_address(bound.socket).port();
    return bound;
}

LoopbackSocket listen_loopback(bool ipv6, int backlog) {
    LoopbackSocket listener = bind_loopback(platform::SocketType::Stream, ipv6);
    listener.listen(backlog);
    return listener;
}

// Only the port survives. The bound socket is a temporary that ends with this statement, so the
// port is held only briefly.
std::uint16_t free_loopback_port(platform::SocketType type) { return bind_loopback(type).port; }

}  // namespace tw
