/*
 * Implements the platform socket layer over POSIX descriptors held in Socket. Free functions bind,
 * connect, send, receive, wait and configure through that descriptor. Name lookup goes through
 * getaddrinfo into SocketAddress values, whose storage is handed to each call as a sockaddr.
 * Failures become tw::Error carrying the step and the system's text. The exceptions are
 * try_connect, which returns a ConnectFailure, and recv_some and send_some, which return
 * kWouldBlock when nothing is ready. Most calls interrupted by a signal are retried.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/socket_address_code.hpp"
#include "platform/socket_lookup.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

std::string os_error_text(int err) {
    // Time-outs set with SO_RCVTIMEO or SO_SNDTIMEO surface as EAGAIN or EWOULDBLOCK, so all three
    // read as one message.
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return "timed out";
    return std::system_category().message(err);
}

// The message reads "<what>: <reason>"; for example, fail("listening", EAGAIN) throws "listening:
// timed out".
[[noreturn]] void fail(std::string_view what, int err) {
    throw Error(fmt::format("{}: {}", what, os_error_text(err)));
}

int fd_of(const Socket& socket) { return static_cast<int>(socket.native_handle()); }

// Relies on storage holding a sockaddr of the family named in its first bytes, with `length`
// telling how much of it is valid.
const sockaddr* address_of(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.storage.data());
}

int open_socket(const SocketAddress& address, int type_and_flags) {
    // The family comes from the address itself, so IPv4 and IPv6 addresses each get a matching
    // socket.
    return ::socket(reinterpret_cast<const sockaddr_storage*>(address.storage.data())->ss_family, type_and_flags, 0);
}

int system_type(SocketType type) { return type == SocketType::Datagram ? SOCK_DGRAM : SOCK_STREAM; }

timeval to_timeval(std::chrono::milliseconds timeout) {
    timeval tv{};
    // Splits milliseconds into seconds and microseconds: 2500 ms gives 2 s and 500000 µs.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return tv;
}

}  // namespace

void Socket::close() noexcept {
    // The handle is reset afterwards, so a second call closes nothing.
    if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
}

std::vector<SocketAddress> detail::lookup(const std::string& host, const std::string& port, SocketType type,
                                          bool numeric_host) {
    addrinfo hints{};
    // AF_UNSPEC lets both IPv4 and IPv6 results through. AI_NUMERICSERV requires the port as
    // digits, so no service name is looked up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = system_type(type);
    hints.ai_flags = AI_NUMERICSERV | (numeric_host ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    // EAI_SYSTEM means the reason is in errno; every other code has its own text from
    // gai_strerror.
    if (rc != 0) throw Error(rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc));
    // addresses_of has to be done with the list before freeaddrinfo releases it.
    std::vector<SocketAddress> addresses = addresses_of(found);
    freeaddrinfo(found);
    return addresses;
}

Socket bind_socket(SocketType type, const SocketAddress& address) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts.
    Socket socket(open_socket(address, system_type(type) | SOCK_CLOEXEC));
    if (!socket.is_open())
        fail(type == SocketType::Datagram ? "creating UDP socket" : "creating TCP socket", errno);
    if (::bind(fd_of(socket), address_of(address), address.length) != 0)
        fail(fmt::format("binding {}", address.to_string()), errno);
    return socket;
}

void send_datagram(const Socket& socket, std::string_view data, const SocketAddress& to) {
    ssize_t sent;
    // Only EINTR is retried; any other error, including EAGAIN on a non-blocking socket, is
    // thrown.
    do {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        sent = ::sendto(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL, address_of(to), to.length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) fail(fmt::format("sending to {}", to.to_string()), errno);
    // A datagram goes out whole, so a shorter count is reported as an error and is not resent.
    if (static_cast<std::size_t>(sent) != data.size())
        throw Error(fmt::format("sending to {}: datagram cut short", to.to_string()));
}

namespace {

// Connects a new non-blocking socket: 0 or the error number.
int connect_non_blocking(const SocketAddress& address, std::chrono::milliseconds timeout, Socket& out) {
    // The socket is non-blocking from the start, so connect returns at once and the wait below
    // bounds how long it may take.
    Socket socket(open_socket(address, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.is_open()) return errno;
    if (::connect(fd_of(socket), address_of(address), address.length) != 0) {
        // EINPROGRESS means the connection is still being made, and after EINTR it goes on in the
        // background, so both cases wait for it.
        if (errno != EINPROGRESS && errno != EINTR) return errno;
        // A refused connect also makes the socket writable: SO_ERROR decides.
        if (!wait_socket(socket, true, timeout)) return ETIMEDOUT;
        int err = 0;
        socklen_t len = sizeof err;
        // SO_ERROR holds the connect result: 0 when connected, otherwise the error, such as
        // ECONNREFUSED.
        if (::getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        if (err != 0) return err;
    }
    // `out` is replaced only on success; every failure path leaves it as it was.
    out = std::move(socket);
    return 0;
}

}  // namespace

std::optional<ConnectFailure> try_connect(const SocketAddress& address, std::chrono::milliseconds timeout,
                                          Socket& out) {
    const int err = connect_non_blocking(address, timeout, out);
    if (err == 0) return std::nullopt;
    // ETIMEDOUT marks a time-out whether it came from the wait above or from the kernel's own
    // connect.
    return ConnectFailure{err == ETIMEDOUT, os_error_text(err)};
}

bool wait_socket(const Socket& socket, bool for_write, std::chrono::milliseconds timeout) {
    // A fixed deadline keeps the total wait within `timeout` even when poll is interrupted and
    // restarted.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_of(socket), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        // The remaining time is clamped to [0, INT32_MAX] ms; once the deadline has passed it is
        // 0, and poll checks once without waiting.
        const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX)));
        if (rc > 0) return true;  // ready, or an error the next call reports
        if (rc == 0) return false;
        // On EINTR the loop polls again with what is left before the deadline.
        if (errno != EINTR) fail("waiting on socket", errno);
    }
}

// Returns the byte count, 0 when the peer has closed its side, or kWouldBlock when nothing is
// ready. A receive time-out also arrives as EAGAIN and returns kWouldBlock.
std::ptrdiff_t recv_some(const Socket& socket, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(fd_of(socket), buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        throw Error(os_error_text(errno));
    }
}

std::ptrdiff_t send_some(const Socket& socket, std::string_view data) {
    for (;;) {
        // May send fewer bytes than given, and the return value tells how many went. MSG_NOSIGNAL
        // keeps a closed peer from raising SIGPIPE.
        const ssize_t n = ::send(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        throw Error(os_error_text(errno));
    }
}

void set_io_timeouts(const Socket& socket, std::chrono::milliseconds timeout) {
    // Failures to set either time-out are ignored here, whereas set_send_timeout throws.
    const timeval tv = to_timeval(timeout);
    (void)::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    if (::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        fail("setting the send time-out", errno);
}

void listen_on(const Socket& socket, int backlog) {
    if (::listen(fd_of(socket), backlog) != 0) fail("listening", errno);
}

SocketAddress local_address(const Socket& socket) {
    SocketAddress local;
    // getsockname receives the storage's full size and writes back how many bytes the address
    // took, which becomes `length`.
    socklen_t length = local.storage.size();
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(local.storage.data()), &length) != 0)
        fail("reading the socket's address", errno);
    local.length = length;
    return local;
}

Socket accept_connection(const Socket& listener) {
    for (;;) {
        // The peer's address is not requested, and accept4 sets close-on-exec in the same step as
        // accepting.
        const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno != EINTR) fail("accepting a connection", errno);
    }
}

// The result of shutdown is ignored. Both directions are shut, so later receives on this socket
// see end of stream.
void shutdown_socket(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void set_non_blocking(const Socket& socket, bool on) {
    // The current flags are read first so that only O_NONBLOCK changes; F_SETFL with that flag
    // alone would clear the others.
    const int flags = ::fcntl(fd_of(socket), F_GETFL);
    if (flags < 0 || ::fcntl(fd_of(socket), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0)
        fail("setting the socket's blocking mode", errno);
}

std::string socket_error_text(SocketErrorKind kind) {
    // ConnectionRefused maps to ECONNREFUSED and every other kind to EADDRINUSE, each giving the
    // system's text.
    return os_error_text(kind == SocketErrorKind::ConnectionRefused ? ECONNREFUSED : EADDRINUSE);
}

std::pair<Socket, Socket> connected_stream_pair() {
    int fds[2];
    // In an AF_UNIX pair, bytes written to either end are read from the other, with no network
    // address involved.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("creating a socket pair", errno);
    return {Socket(fds[0]), Socket(fds[1])};
}

}  // namespace tw::platform
