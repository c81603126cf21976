// The socket calls whose logic is the same on every system: host:port
// texts, connects that leave the socket blocking, and writes of every byte.
#include "platform/socket.hpp"

#include <fmt/format.h>

#include <charconv>

#include "platform/socket_lookup.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// Only whole decimal text from 0 to 65535 is accepted: "", "80x", "-1", "+80" and "70000" all
// throw, while "0" passes.
std::uint16_t parse_port(std::string_view text) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value > 65535) throw Error("invalid port value");
    return static_cast<std::uint16_t>(value);
}

}  // namespace

// Any socket this object already holds is closed before it takes the other's handle;
// self-assignment leaves both untouched.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = other.release();
    }
    return *this;
}

std::vector<SocketAddress> resolve_host_port(std::string_view host_port, SocketType type) {
    std::string host;
    std::string_view port_text;
    bool literal = false;
    // A bracketed form such as "[::1]:443" gives host "::1" and marks it as a literal; brackets
    // without a following "]:" throw.
    if (!host_port.empty() && host_port.front() == '[') {
        const auto close = host_port.find("]:");
        if (close == std::string_view::npos) throw Error("invalid socket address");
        host = host_port.substr(1, close - 1);
        port_text = host_port.substr(close + 2);
        literal = true;
    } else {
        // Otherwise the text is split at the last colon: "example.org:80" gives host "example.org"
        // and port "80", and ":80" gives an empty host.
        const auto colon = host_port.rfind(':');
        if (colon == std::string_view::npos) throw Error("invalid socket address");
        host = host_port.substr(0, colon);
        port_text = host_port.substr(colon + 1);
    }
    // The port is parsed and reprinted, so "0080" reaches the lookup as "80".
    const std::string port = std::to_string(parse_port(port_text));

    std::vector<SocketAddress> addresses;
    try {
        addresses = detail::lookup(host, port, type, literal);
    } catch (const Error& e) {
        // Lookup errors are rethrown with the caller's original host:port text in front.
        throw Error(fmt::format("resolving {}: {}", host_port, e.what()));
    }
    // An empty result is an error too, so a successful return always holds at least one address.
    if (addresses.empty()) throw Error(fmt::format("resolving {}: no addresses found", host_port));
    return addresses;
}

std::vector<SocketAddress> resolve_stream_addresses(const std::string& host, std::uint16_t port) {
    return detail::lookup(host, std::to_string(port), SocketType::Stream, false);
}

Socket bind_udp_any(AddressFamily family) {
    // The unspecified address of the chosen family with port 0 leaves the choice of local port to
    // the system.
    return bind_socket(SocketType::Datagram, *ip_literal_address(family == AddressFamily::IPv6 ? "::" : "0.0.0.0", 0));
}

Socket connect_with_timeout(const SocketAddress& address, std::chrono::milliseconds timeout) {
    Socket socket;
    // `try_connect` reports a failure as a value rather than throwing; its text is prefixed with
    // the address.
    if (const auto failure = try_connect(address, timeout, socket))
        throw Error(fmt::format("connecting to {}: {}", address.to_string(), failure->text));
    set_non_blocking(socket, false);
    return socket;
}

void send_all(const Socket& socket, std::string_view data) {
    try {
        while (!data.empty()) {
            // Each pass sends what the socket accepts and drops that many bytes from the front,
            // until nothing is left.
            const std::ptrdiff_t sent = send_some(socket, data);
            // A blocking socket gives up only when its send time-out ran out.
            if (sent == kWouldBlock) throw Error("timed out");
            data.remove_prefix(static_cast<std::size_t>(sent));
        }
    } catch (const Error& e) {
        // Every error, including the time-out, reaches the caller prefixed with "writing to
        // socket: ".
        throw Error(fmt::format("writing to socket: {}", e.what()));
    }
}

}  // namespace tw::platform
