// Sockets on the loopback address for tests that play the peer of the
// agent: bound to 127.0.0.1 or ::1 with a port chosen by the system, and
// free loopback ports for peers that must be refused or that another
// program is to take.
#pragma once

#include <cstdint>

#include "platform/socket.hpp"

namespace tw {

struct LoopbackSocket {
    platform::Socket socket;
    std::uint16_t port = 0;

    // Starts accepting connections (stream sockets); throws when it cannot.
    void listen(int backlog) const;
};

// A socket of `type` bound to ::1 when `ipv6`, otherwise to 127.0.0.1.
// Throws tw::Error when the address cannot be bound (a host without an
// IPv6 loopback).
LoopbackSocket bind_loopback(platform::SocketType type, bool ipv6 = false);

// A stream socket bound as above and listening with `backlog`.
LoopbackSocket listen_loopback(bool ipv6 = false, int backlog = 16);

// A loopback port of `type` on 127.0.0.1 that nothing held a moment ago:
// connects to it are refused, and a server started next may take it.
std::uint16_t free_loopback_port(platform::SocketType type = platform::SocketType::Stream);

}  // namespace tw
