#include "loopback_socket.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "util/error.hpp"

namespace tw {

void LoopbackSocket::listen(int backlog) const {
    if (::listen(socket.fd(), backlog) != 0)
        throw Error("listening on loopback port " + std::to_string(port) + ": " + std::strerror(errno));
}

LoopbackSocket bind_loopback(int type, bool ipv6) {
    LoopbackSocket bound;
    bound.socket = platform::bind_socket(type, *platform::ip_literal_address(ipv6 ? "::1" : "127.0.0.1", 0));
    platform::SocketAddress local;
    local.length = sizeof local.storage;
    if (::getsockname(bound.socket.fd(), reinterpret_cast<sockaddr*>(&local.storage), &local.length) != 0)
        throw Error(std::string("reading the bound loopback port: ") + std::strerror(errno));
    bound.port = local.port();
    return bound;
}

LoopbackSocket listen_loopback(bool ipv6, int backlog) {
    LoopbackSocket listener = bind_loopback(SOCK_STREAM, ipv6);
    listener.listen(backlog);
    return listener;
}

std::uint16_t free_loopback_port(int type) { return bind_loopback(type).port; }

}  // namespace tw
