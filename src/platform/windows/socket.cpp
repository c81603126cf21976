#include "platform/socket.hpp"

#include "platform/windows/win32.hpp"
// The Winsock headers after windows.h (included lean, without the old
// winsock.h).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/socket_address_code.hpp"
#include "platform/socket_lookup.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// Winsock is started once, on first use, and never stopped: sockets may
// live until the process ends.
void start_winsock() {
    static const int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (result != 0) throw Error("starting Windows Sockets: " + win::error_message(static_cast<DWORD>(result)));
}

// The system's text for a Winsock error; a blocking call that ran out of
// time reads "timed out" as on POSIX.
std::string os_error_text(int err) {
    if (err == WSAEWOULDBLOCK || err == WSAETIMEDOUT) return "timed out";
    return win::error_message(static_cast<DWORD>(err));
}

[[noreturn]] void fail(std::string_view what, int err) {
    throw Error(fmt::format("{}: {}", what, os_error_text(err)));
}

SOCKET socket_of(const Socket& socket) { return static_cast<SOCKET>(socket.native_handle()); }

Socket::Native native_of(SOCKET s) {
    return s == INVALID_SOCKET ? Socket::kInvalid : static_cast<Socket::Native>(s);
}

const sockaddr* address_of(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr*>(address.storage.data());
}

int family_of(const SocketAddress& address) {
    return reinterpret_cast<const sockaddr_storage*>(address.storage.data())->ss_family;
}

int system_type(SocketType type) { return type == SocketType::Datagram ? SOCK_DGRAM : SOCK_STREAM; }

// A new socket that no child process inherits. Overlapped, as `socket()`
// makes them: the send and receive time-outs of blocking calls need it.
Socket open_socket(int family, int type) {
    start_winsock();
    return Socket(native_of(WSASocketW(family, type, 0, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT)));
}

int clamp_int(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

void Socket::close() noexcept {
    if (handle_ != kInvalid) ::closesocket(static_cast<SOCKET>(handle_));
    handle_ = kInvalid;
}

std::vector<SocketAddress> detail::lookup(const std::string& host, const std::string& port, SocketType type,
                                          bool numeric_host) {
    start_winsock();
    // Windows reads an empty name as this machine's own addresses; POSIX
    // resolvers find nothing under it.
    if (host.empty()) throw Error(win::error_message(WSAHOST_NOT_FOUND));
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = system_type(type);
    hints.ai_flags = AI_NUMERICSERV | (numeric_host ? AI_NUMERICHOST : 0);
    ADDRINFOW* found = nullptr;
    const int rc = GetAddrInfoW(win::wide_from_utf8(host).c_str(), win::wide_from_utf8(port).c_str(), &hints, &found);
    if (rc != 0) throw Error(win::error_message(static_cast<DWORD>(rc)));
    std::vector<SocketAddress> addresses = addresses_of(found);
    FreeAddrInfoW(found);
    return addresses;
}

Socket bind_socket(SocketType type, const SocketAddress& address) {
    Socket socket = open_socket(family_of(address), system_type(type));
    if (!socket.is_open())
        fail(type == SocketType::Datagram ? "creating UDP socket" : "creating TCP socket", WSAGetLastError());
    if (::bind(socket_of(socket), address_of(address), static_cast<int>(address.length)) != 0)
        fail(fmt::format("binding {}", address.to_string()), WSAGetLastError());
    if (type == SocketType::Datagram) {
        // Windows would fail the next send or receive with "connection
        // reset" after a datagram that found no listener; POSIX ignores
        // such reports on unconnected sockets, and so do we.
        BOOL report = FALSE;
        DWORD returned = 0;
        (void)WSAIoctl(socket_of(socket), SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr,
                       nullptr);
    }
    return socket;
}

void send_datagram(const Socket& socket, std::string_view data, const SocketAddress& to) {
    const int sent = ::sendto(socket_of(socket), data.data(), clamp_int(data.size()), 0, address_of(to),
                              static_cast<int>(to.length));
    if (sent == SOCKET_ERROR) fail(fmt::format("sending to {}", to.to_string()), WSAGetLastError());
    if (static_cast<std::size_t>(sent) != data.size())
        throw Error(fmt::format("sending to {}: datagram cut short", to.to_string()));
}

namespace {

// The error a socket has recorded (a failed connect's), 0 when none.
int pending_error(const Socket& socket) {
    int err = 0;
    int len = sizeof err;
    if (::getsockopt(socket_of(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0)
        return WSAGetLastError();
    return err;
}

// Connects a new non-blocking socket: 0 or the Winsock error.
int connect_non_blocking(const SocketAddress& address, std::chrono::milliseconds timeout, Socket& out) {
    Socket socket = open_socket(family_of(address), SOCK_STREAM);
    if (!socket.is_open()) return WSAGetLastError();
    u_long on = 1;
    if (::ioctlsocket(socket_of(socket), FIONBIO, &on) != 0) return WSAGetLastError();
    if (::connect(socket_of(socket), address_of(address), static_cast<int>(address.length)) != 0) {
        const int err = WSAGetLastError();
        if (err != WSAEWOULDBLOCK && err != WSAEINPROGRESS) return err;
        // Older Windows never signals a refused connect to WSAPoll, neither
        // as writable nor as an error: wait in short slices and look at the
        // socket's error between them.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (wait_socket(socket, true, std::clamp(left, std::chrono::milliseconds(0),
                                                     std::chrono::milliseconds(100))))
                break;
            if (const int pending = pending_error(socket); pending != 0) return pending;
            if (left.count() <= 0) return WSAETIMEDOUT;
        }
        // A refused connect also wakes the wait: the socket's error decides.
        if (const int pending = pending_error(socket); pending != 0) return pending;
    }
    out = std::move(socket);
    return 0;
}

}  // namespace

std::optional<ConnectFailure> try_connect(const SocketAddress& address, std::chrono::milliseconds timeout,
                                          Socket& out) {
    const int err = connect_non_blocking(address, timeout, out);
    if (err == 0) return std::nullopt;
    return ConnectFailure{err == WSAETIMEDOUT, os_error_text(err)};
}

bool wait_socket(const Socket& socket, bool for_write, std::chrono::milliseconds timeout) {
    // An error or hang-up is always reported and counts as ready: the next
    // call says what happened.
    WSAPOLLFD p{};
    p.fd = socket_of(socket);
    p.events = static_cast<SHORT>(for_write ? POLLOUT : POLLIN);
    const int rc = ::WSAPoll(&p, 1, static_cast<INT>(std::clamp<std::int64_t>(timeout.count(), 0, INT_MAX)));
    if (rc == SOCKET_ERROR) fail("waiting on socket", WSAGetLastError());
    return rc > 0;
}

std::ptrdiff_t recv_some(const Socket& socket, char* buffer, std::size_t size) {
    const int n = ::recv(socket_of(socket), buffer, clamp_int(size), 0);
    if (n >= 0) return n;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return kWouldBlock;
    throw Error(os_error_text(err));
}

std::ptrdiff_t send_some(const Socket& socket, std::string_view data) {
    // Windows has no SIGPIPE: a peer that went away is an error here.
    const int n = ::send(socket_of(socket), data.data(), clamp_int(data.size()), 0);
    if (n >= 0) return n;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return kWouldBlock;
    throw Error(os_error_text(err));
}

namespace {

// A time-out as the socket options take it: milliseconds, 0 for none.
DWORD timeout_option(std::chrono::milliseconds timeout) {
    return static_cast<DWORD>(std::clamp<std::int64_t>(timeout.count(), 0, MAXDWORD));
}

int set_timeout_option(const Socket& socket, int option, std::chrono::milliseconds timeout) {
    const DWORD value = timeout_option(timeout);
    return ::setsockopt(socket_of(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

void set_io_timeouts(const Socket& socket, std::chrono::milliseconds timeout) {
    (void)set_timeout_option(socket, SO_RCVTIMEO, timeout);
    (void)set_timeout_option(socket, SO_SNDTIMEO, timeout);
}

void set_send_timeout(const Socket& socket, std::chrono::milliseconds timeout) {
    if (set_timeout_option(socket, SO_SNDTIMEO, timeout) != 0) fail("setting the send time-out", WSAGetLastError());
}

void listen_on(const Socket& socket, int backlog) {
    if (::listen(socket_of(socket), backlog) != 0) fail("listening", WSAGetLastError());
}

SocketAddress local_address(const Socket& socket) {
    SocketAddress local;
    int length = static_cast<int>(local.storage.size());
    if (::getsockname(socket_of(socket), reinterpret_cast<sockaddr*>(local.storage.data()), &length) != 0)
        fail("reading the socket's address", WSAGetLastError());
    local.length = static_cast<std::uint32_t>(length);
    return local;
}

namespace {

// Accepts one connection and gives the peer's address.
Socket accept_from(const Socket& listener, SocketAddress& peer) {
    int length = static_cast<int>(peer.storage.size());
    Socket accepted(native_of(::accept(socket_of(listener), reinterpret_cast<sockaddr*>(peer.storage.data()), &length)));
    if (!accepted.is_open()) fail("accepting a connection", WSAGetLastError());
    peer.length = static_cast<std::uint32_t>(length);
    // An accepted socket takes the listener's attributes; make sure no
    // child inherits it and that it blocks, as on POSIX.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket_of(accepted)), HANDLE_FLAG_INHERIT, 0);
    set_non_blocking(accepted, false);
    return accepted;
}

bool same_endpoint(const SocketAddress& a, const SocketAddress& b) {
    return a.length == b.length && std::memcmp(a.storage.data(), b.storage.data(), a.length) == 0;
}

}  // namespace

Socket accept_connection(const Socket& listener) {
    SocketAddress peer;
    return accept_from(listener, peer);
}

void shutdown_socket(const Socket& socket) { ::shutdown(socket_of(socket), SD_BOTH); }

void set_non_blocking(const Socket& socket, bool on) {
    u_long mode = on ? 1 : 0;
    if (::ioctlsocket(socket_of(socket), FIONBIO, &mode) != 0)
        fail("setting the socket's blocking mode", WSAGetLastError());
}

std::string socket_error_text(SocketErrorKind kind) {
    return os_error_text(kind == SocketErrorKind::ConnectionRefused ? WSAECONNREFUSED : WSAEADDRINUSE);
}

std::pair<Socket, Socket> connected_stream_pair() {
    // Windows has no socket pairs: connect to a listener on loopback and
    // accept exactly that connection, recognised by its address and port.
    return with_context("creating a socket pair", [] {
        const Socket listener = bind_socket(SocketType::Stream, *ip_literal_address("127.0.0.1", 0));
        listen_on(listener, 1);
        Socket ours = connect_with_timeout(local_address(listener), std::chrono::seconds(10));
        const SocketAddress expected = local_address(ours);
        for (;;) {
            if (!wait_socket(listener, false, std::chrono::seconds(10)))
                throw Error("the loopback connection did not arrive");
            SocketAddress peer;
            Socket theirs = accept_from(listener, peer);
            if (same_endpoint(peer, expected)) return std::pair<Socket, Socket>(std::move(ours), std::move(theirs));
            // Another program's connection to our port: refuse it and wait on.
        }
    });
}

}  // namespace tw::platform
