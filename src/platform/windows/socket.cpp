// Stand-in until the Windows sockets are written.
#include "platform/socket.hpp"

#include "util/error.hpp"

namespace tw::platform {

namespace {
// Each call below that needs a working socket throws this Error, all with the same text.
[[noreturn]] void pending() { throw Error("not available on Windows yet"); }
}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    handle_ = other.release();
    return *this;
}
void Socket::close() noexcept { handle_ = kInvalid; }
// An address reports no family, port zero and empty text.
AddressFamily SocketAddress::family() const { return AddressFamily::Other; }
std::uint16_t SocketAddress::port() const { return 0; }
std::string SocketAddress::to_string() const { return {}; }
std::vector<SocketAddress> resolve_host_port(std::string_view, SocketType) { pending(); }
// No text is recognised as an IP literal; the answer is always nothing.
std::optional<SocketAddress> ip_literal_address(std::string_view, std::uint16_t) { return std::nullopt; }
std::vector<SocketAddress> resolve_stream_addresses(const std::string&, std::uint16_t) { pending(); }
Socket bind_socket(SocketType, const SocketAddress&) { pending(); }
Socket bind_udp_any(AddressFamily) { pending(); }
void send_datagram(const Socket&, std::string_view, const SocketAddress&) { pending(); }
Socket connect_with_timeout(const SocketAddress&, std::chrono::milliseconds) { pending(); }
// Reports failure through the return value, with the same text pending() throws, instead of
// throwing. The Socket argument is left untouched.
std::optional<ConnectFailure> try_connect(const SocketAddress&, std::chrono::milliseconds, Socket&) {
    return ConnectFailure{false, "not available on Windows yet"};
}
bool wait_socket(const Socket&, bool, std::chrono::milliseconds) { pending(); }
std::ptrdiff_t recv_some(const Socket&, char*, std::size_t) { pending(); }
std::ptrdiff_t send_some(const Socket&, std::string_view) { pending(); }
// Accepted and ignored, so setting both timeouts at once does not throw, while set_send_timeout
// alone does.
void set_io_timeouts(const Socket&, std::chrono::milliseconds) {}
void set_send_timeout(const Socket&, std::chrono::milliseconds) { pending(); }
void send_all(const Socket&, std::string_view) { pending(); }
void listen_on(const Socket&, int) { pending(); }
SocketAddress local_address(const Socket&) { pending(); }
Socket accept_connection(const Socket&) { pending(); }
// Ignored rather than throwing, like set_io_timeouts.
void shutdown_socket(const Socket&) {}
void set_non_blocking(const Socket&, bool) { pending(); }
std::pair<Socket, Socket> connected_stream_pair() { pending(); }

}  // namespace tw::platform
