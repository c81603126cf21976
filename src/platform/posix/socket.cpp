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
#include <charconv>
#include <cstring>
#include <system_error>

#include "util/error.hpp"

namespace tw::platform {

namespace {

std::string os_error_text(int err) {
    if (err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT) return "timed out";
    return std::system_category().message(err);
}

[[noreturn]] void fail(std::string_view what, int err) {
    throw Error(fmt::format("{}: {}", what, os_error_text(err)));
}

std::uint16_t parse_port(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > 65535)
        throw Error("invalid port value");
    return static_cast<std::uint16_t>(value);
}

int fd_of(const Socket& socket) { return static_cast<int>(socket.native_handle()); }

const sockaddr* address_of(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.storage.data());
}

int open_socket(const SocketAddress& address, int type_and_flags) {
    return ::socket(reinterpret_cast<const sockaddr_storage*>(address.storage.data())->ss_family, type_and_flags, 0);
}

int system_type(SocketType type) { return type == SocketType::Datagram ? SOCK_DGRAM : SOCK_STREAM; }

timeval to_timeval(std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return tv;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

void Socket::close() noexcept {
    if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
}

AddressFamily SocketAddress::family() const {
    switch (reinterpret_cast<const sockaddr_storage*>(storage.data())->ss_family) {
        case AF_INET: return AddressFamily::IPv4;
        case AF_INET6: return AddressFamily::IPv6;
        default: return AddressFamily::Other;
    }
}

std::uint16_t SocketAddress::port() const {
    if (family() == AddressFamily::IPv6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(storage.data())->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(storage.data())->sin_port);
}

std::string SocketAddress::to_string() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family() == AddressFamily::IPv6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(storage.data())->sin6_addr, text,
                  sizeof text);
        return fmt::format("[{}]:{}", text, port());
    }
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage.data())->sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, port());
}

namespace {

// Asks the resolver; throws its text on failure. May return no address.
std::vector<SocketAddress> lookup(const std::string& host, const std::string& port, SocketType type,
                                  bool numeric_host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = system_type(type);
    hints.ai_flags = AI_NUMERICSERV | (numeric_host ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) throw Error(rc == EAI_SYSTEM ? os_error_text(errno) : gai_strerror(rc));
    std::vector<SocketAddress> addresses;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        SocketAddress address;
        if (a->ai_addrlen > address.storage.size()) continue;
        std::memcpy(address.storage.data(), a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        addresses.push_back(address);
    }
    freeaddrinfo(found);
    return addresses;
}

}  // namespace

std::vector<SocketAddress> resolve_host_port(std::string_view host_port, SocketType type) {
    std::string host;
    std::string_view port_text;
    bool literal = false;
    if (!host_port.empty() && host_port.front() == '[') {
        const auto close = host_port.find("]:");
        if (close == std::string_view::npos) throw Error("invalid socket address");
        host = host_port.substr(1, close - 1);
        port_text = host_port.substr(close + 2);
        literal = true;
    } else {
        const auto colon = host_port.rfind(':');
        if (colon == std::string_view::npos) throw Error("invalid socket address");
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
    }
    const std::string port = std::to_string(parse_port(port_text));

    std::vector<SocketAddress> addresses;
    try {
        addresses = lookup(host, port, type, literal);
    } catch (const Error& e) {
        throw Error(fmt::format("resolving {}: {}", host_port, e.what()));
    }
    if (addresses.empty()) throw Error(fmt::format("resolving {}: no addresses found", host_port));
    return addresses;
}

std::optional<SocketAddress> ip_literal_address(std::string_view host, std::uint16_t port) {
    const std::string text(host);
    SocketAddress address;
    auto& in4 = *reinterpret_cast<sockaddr_in*>(address.storage.data());
    auto& in6 = *reinterpret_cast<sockaddr_in6*>(address.storage.data());
    if (inet_pton(AF_INET, text.c_str(), &in4.sin_addr) == 1) {
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port);
        address.length = sizeof in4;
        return address;
    }
    address = SocketAddress{};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port);
        address.length = sizeof in6;
        return address;
    }
    return std::nullopt;
}

std::vector<SocketAddress> resolve_stream_addresses(const std::string& host, std::uint16_t port) {
    return lookup(host, std::to_string(port), SocketType::Stream, false);
}

Socket bind_socket(SocketType type, const SocketAddress& address) {
    Socket socket(open_socket(address, system_type(type) | SOCK_CLOEXEC));
    if (!socket.is_open())
        fail(type == SocketType::Datagram ? "creating UDP socket" : "creating TCP socket", errno);
    if (::bind(fd_of(socket), address_of(address), address.length) != 0)
        fail(fmt::format("binding {}", address.to_string()), errno);
    return socket;
}

Socket bind_udp_any(AddressFamily family) {
    return bind_socket(SocketType::Datagram,
                       *ip_literal_address(family == AddressFamily::IPv6 ? "::" : "0.0.0.0", 0));
}

void send_datagram(const Socket& socket, std::string_view data, const SocketAddress& to) {
    ssize_t sent;
    do {
        sent = ::sendto(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL, address_of(to), to.length);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) fail(fmt::format("sending to {}", to.to_string()), errno);
    if (static_cast<std::size_t>(sent) != data.size())
        throw Error(fmt::format("sending to {}: datagram cut short", to.to_string()));
}

namespace {

// Connects a new non-blocking socket: 0 or the error number.
int connect_non_blocking(const SocketAddress& address, std::chrono::milliseconds timeout, Socket& out) {
    Socket socket(open_socket(address, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.is_open()) return errno;
    if (::connect(fd_of(socket), address_of(address), address.length) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return errno;
        // A refused connect also makes the socket writable: SO_ERROR decides.
        if (!wait_socket(socket, true, timeout)) return ETIMEDOUT;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd_of(socket), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        if (err != 0) return err;
    }
    out = std::move(socket);
    return 0;
}

}  // namespace

std::optional<ConnectFailure> try_connect(const SocketAddress& address, std::chrono::milliseconds timeout,
                                          Socket& out) {
    const int err = connect_non_blocking(address, timeout, out);
    if (err == 0) return std::nullopt;
    return ConnectFailure{err == ETIMEDOUT, os_error_text(err)};
}

Socket connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
    const std::string what = fmt::format("connecting to {}", address.to_string());
    Socket socket;
    if (const int err = connect_non_blocking(address, timeout, socket); err != 0) fail(what, err);
    set_non_blocking(socket, false);
    return socket;
}

bool wait_socket(const Socket& socket, bool for_write, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_of(socket), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
        const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX)));
        if (rc > 0) return true;  // ready, or an error the next call reports
        if (rc == 0) return false;
        if (errno != EINTR) fail("waiting on socket", errno);
    }
}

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
        const ssize_t n = ::send(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        throw Error(os_error_text(errno));
    }
}

void set_io_timeouts(const Socket& socket, std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    (void)::setsockopt(fd_of(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    const timeval tv = to_timeval(timeout);
    if (::setsockopt(fd_of(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        fail("setting the send time-out", errno);
}

void send_all(const Socket& socket, std::string_view data) {
    while (!data.empty()) {
        const ssize_t sent = ::send(fd_of(socket), data.data(), data.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            fail("writing to socket", errno);
        }
        data.remove_prefix(static_cast<std::size_t>(sent));
    }
}

void listen_on(const Socket& socket, int backlog) {
    if (::listen(fd_of(socket), backlog) != 0) fail("listening", errno);
}

SocketAddress local_address(const Socket& socket) {
    SocketAddress local;
    socklen_t length = local.storage.size();
    if (::getsockname(fd_of(socket), reinterpret_cast<sockaddr*>(local.storage.data()), &length) != 0)
        fail("reading the socket's address", errno);
    local.length = length;
    return local;
}

Socket accept_connection(const Socket& listener) {
    for (;;) {
        const int fd = ::accept4(fd_of(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return Socket(fd);
        if (errno != EINTR) fail("accepting a connection", errno);
    }
}

void shutdown_socket(const Socket& socket) { ::shutdown(fd_of(socket), SHUT_RDWR); }

void set_non_blocking(const Socket& socket, bool on) {
    const int flags = ::fcntl(fd_of(socket), F_GETFL);
    if (flags < 0 || ::fcntl(fd_of(socket), F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) != 0)
        fail("setting the socket's blocking mode", errno);
}

std::pair<Socket, Socket> connected_stream_pair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) fail("creating a socket pair", errno);
    return {Socket(fds[0]), Socket(fds[1])};
}

}  // namespace tw::platform
