// Sockets for the agent's outbound traffic: host and "host:port"
// resolution, UDP datagrams, TCP connects bounded by a time-out, and the
// waits, reads and writes of non-blocking streams; and the few server-side
// calls the tests' loopback peers need (listen, accept, a connected pair).
//
// No child process ever inherits a socket, and a peer that went away gives
// a write error instead of ending the process. Failures throw tw::Error
// with the system's text ("connecting to 127.0.0.1:514: Connection
// refused"). Sockets are descriptors on POSIX and Winsock sockets on
// Windows (Winsock is started on first use).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::platform {

enum class SocketType { Datagram, Stream };
enum class AddressFamily { IPv4, IPv6, Other };

// An owned socket; closed when destroyed.
class Socket {
  public:
    // The system's own socket value (a descriptor, or a Winsock SOCKET).
    using Native = std::intptr_t;
    static constexpr Native kInvalid = -1;

    Socket() = default;
    explicit Socket(Native handle) : handle_(handle) {}
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    Native native_handle() const { return handle_; }
    bool is_open() const { return handle_ != kInvalid; }
    Native release() noexcept { return std::exchange(handle_, kInvalid); }
    void close() noexcept;

  private:
    Native handle_ = kInvalid;
};

// One resolved address of a socket peer (the system's socket address
// structure, kept as bytes).
struct SocketAddress {
    alignas(8) std::array<unsigned char, 128> storage{};
    std::uint32_t length = 0;

    AddressFamily family() const;
    std::uint16_t port() const;
    // "1.2.3.4:514" or "[::1]:514".
    std::string to_string() const;
};

// Resolves "host:port": an IP literal ("10.0.0.1:514", "[::1]:514") as is,
// otherwise the host part before the last ':' through the system resolver.
// Addresses come in the resolver's order. Throws on a text without a port,
// a port that is not a number in 0..65535, a failed lookup or a name
// without addresses.
std::vector<SocketAddress> resolve_host_port(std::string_view host_port, SocketType type);

// The address of an IP literal ("127.0.0.1", "::1", no brackets) with the
// port; nullopt for any other text. Never asks the resolver.
std::optional<SocketAddress> ip_literal_address(std::string_view host, std::uint16_t port);

// The stream addresses of a host name in the system resolver's order
// (possibly none). A failed lookup throws with the resolver's own text.
std::vector<SocketAddress> resolve_stream_addresses(const std::string& host, std::uint16_t port);

// A socket of `type` bound to `address`; port 0 lets the system choose
// one. Throws "binding 127.0.0.1:0: ...".
Socket bind_socket(SocketType type, const SocketAddress& address);

// A datagram socket of the given family bound to the family's any-address
// with a port chosen by the system.
Socket bind_udp_any(AddressFamily family);

// Sends one datagram; a short send counts as a failure.
void send_datagram(const Socket& socket, std::string_view data, const SocketAddress& to);

// Connects a stream socket, giving up after `timeout` ("timed out").
Socket connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout);

// Why a connect failed.
struct ConnectFailure {
    bool timed_out = false;
    std::string text;  // the system's text ("Connection refused")
};

// Connects a non-blocking stream socket and leaves it non-blocking: nothing
// with `out` connected, or why it failed (`timed_out` when `timeout` ran
// out first).
std::optional<ConnectFailure> try_connect(const SocketAddress& address, std::chrono::milliseconds timeout,
                                          Socket& out);

// Waits until the socket is readable (`for_write` false) or writable, for at
// most `timeout`. False when the time ran out; throws when the wait fails.
bool wait_socket(const Socket& socket, bool for_write, std::chrono::milliseconds timeout);

// One read or write on a socket: the number of bytes moved, 0 at the end of
// the stream (reads only), or `kWouldBlock` (non-blocking sockets). Other
// failures throw the system's text alone ("Connection reset by peer"):
// callers say what they were doing.
inline constexpr std::ptrdiff_t kWouldBlock = -1;
std::ptrdiff_t recv_some(const Socket& socket, char* buffer, std::size_t size);
std::ptrdiff_t send_some(const Socket& socket, std::string_view data);

// Sets the receive and send time-outs of blocking calls; a failure is
// ignored.
void set_io_timeouts(const Socket& socket, std::chrono::milliseconds timeout);

// Sets the send time-out; a send blocked longer than this fails with
// "timed out".
void set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout);

// Writes every byte, retrying after interruptions and short writes
// ("writing to socket: ...").
void send_all(const Socket& socket, std::string_view data);

// ---- server side, for loopback peers ----

// Starts listening on a bound stream socket.
void listen_on(const Socket& socket, int backlog);
// The address a socket is bound to.
SocketAddress local_address(const Socket& socket);
// Waits for and accepts one connection (blocking).
Socket accept_connection(const Socket& listener);
// Ends both directions of a stream (a blocked accept or read returns).
void shutdown_socket(const Socket& socket);
// Switches a socket between blocking and non-blocking calls.
void set_non_blocking(const Socket& socket, bool on);
// Two stream sockets connected to each other (over loopback where the
// system has no socket pairs), both blocking.
std::pair<Socket, Socket> connected_stream_pair();

// The system's own text for the failures loopback peers provoke, as the
// calls above report them ("Connection refused" on Linux).
enum class SocketErrorKind { ConnectionRefused, AddressInUse };
std::string socket_error_text(SocketErrorKind kind);

}  // namespace tw::platform
