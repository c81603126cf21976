// Windows sockets: no child process inherits one.
#include "platform/socket.hpp"

#include "platform/windows/win32.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "loopback_socket.hpp"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

// Reports whether the socket's handle is marked inheritable by children; a failed query leaves
// flags at 0 and is recorded as its own failure.
bool inheritable(const Socket& socket) {
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(socket.native_handle()), &flags)) << GetLastError();
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(WindowsSocket, NoChildInheritsASocket) {
    // Covers each way a socket comes into being here: bound listener, outgoing connect, accepted
    // connection, and both ends of a pair.
    const LoopbackSocket listener = listen_loopback();
    EXPECT_FALSE(inheritable(listener.socket)) << "bound";
    const Socket connected = connect_with_timeout(*ip_literal_address("127.0.0.1", listener.port), 2s);
    EXPECT_FALSE(inheritable(connected)) << "connected";
    EXPECT_FALSE(inheritable(accept_connection(listener.socket))) << "accepted";
    const auto [a, b] = connected_stream_pair();
    EXPECT_FALSE(inheritable(a)) << "pair";
    EXPECT_FALSE(inheritable(b)) << "pair";
}

}  // namespace
}  // namespace tw::platform
