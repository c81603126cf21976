// Sockets for the agent's outbound traffic: host and "host:port"
// resolution, UDP datagrams, TCP connects bounded by a time-out, and the
// waits, reads and writes of non-blocking streams.
//
// Every socket is created close-on-exec so child processes never inherit
// it, and every send uses MSG_NOSIGNAL so a peer that went away gives an
// error instead of a SIGPIPE. Failures throw tw::Error with the system's
// text ("connecting to 127.0.0.1:514: Connection refused").
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// An owned socket descriptor; closed when destroyed.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    int release() noexcept;
    void close() noexcept;

  private:
    int fd_ = -1;
};

// One resolved address of a socket peer.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int family() const { return storage.ss_family; }
    std::uint16_t port() const;
    // "1.2.3.4:514" or "[::1]:514".
    std::string to_string() const;
};

// Resolves "host:port": an IP literal ("10.0.0.1:514", "[::1]:514") as is,
// otherwise the host part before the last ':' through the system resolver.
// Addresses come in the resolver's order. Throws on a text without a port,
// a port that is not a number in 0..65535, a failed lookup or a name
// without addresses. `socktype` is SOCK_DGRAM or SOCK_STREAM.
std::vector<SocketAddress> resolve_host_port(std::string_view host_port, int socktype);

// The address of an IP literal ("127.0.0.1", "::1", no brackets) with the
// port; nullopt for any other text. Never asks the resolver.
std::optional<SocketAddress> ip_literal_address(std::string_view host, std::uint16_t port);

// The stream addresses of a host name in the system resolver's order
// (possibly none). A failed lookup throws with the resolver's own text.
std::vector<SocketAddress> resolve_stream_addresses(const std::string& host, std::uint16_t port);

// A socket of `socktype` (SOCK_DGRAM or SOCK_STREAM) bound to `address`;
// port 0 lets the system choose one. Throws "binding 127.0.0.1:0: ...".
Socket bind_socket(int socktype, const SocketAddress& address);

// A datagram socket of the given family (AF_INET or AF_INET6) bound to the
// family's any-address with a port chosen by the system.
Socket bind_udp_any(int family);

// Sends one datagram; a short send counts as a failure.
void send_datagram(const Socket& socket, std::string_view data, const SocketAddress& to);

// Connects a stream socket, giving up after `timeout` ("timed out").
Socket connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout);

// Connects a non-blocking stream socket and leaves it non-blocking. Returns
// 0 with `out` connected, or the error number of the failure (ETIMEDOUT
// when `timeout` ran out first).
int try_connect(const SocketAddress& address, std::chrono::milliseconds timeout, Socket& out);

// The system's text for an error number; time-outs read "timed out".
std::string socket_error_text(int err);

// Waits until the socket is readable (`for_write` false) or writable, for at
// most `timeout`. False when the time ran out; throws when the wait fails.
bool wait_socket(const Socket& socket, bool for_write, std::chrono::milliseconds timeout);

// One read or write on a non-blocking socket: the number of bytes moved,
// 0 at the end of the stream (reads only), or `kWouldBlock`. Other failures
// throw "reading from socket: ..." / "writing to socket: ...".
inline constexpr std::ptrdiff_t kWouldBlock = -1;
std::ptrdiff_t recv_some(const Socket& socket, char* buffer, std::size_t size);
std::ptrdiff_t send_some(const Socket& socket, std::string_view data);

// Sets SO_RCVTIMEO and SO_SNDTIMEO; a failure is ignored.
void set_io_timeouts(const Socket& socket, std::chrono::milliseconds timeout);

// Sets SO_SNDTIMEO; a send blocked longer than this fails with "timed out".
void set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// Writes every byte, retrying after interruptions and short writes.
void send_all(const Socket& socket, std::string_view data);

}  // namespace tw::platform
