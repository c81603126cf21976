/*
 * Wraps a connected socket as a byte stream, optionally with a TLS session on top, and bounds
 * every wait by both a per-operation idle timeout and a whole-connection deadline fixed when the
 * socket is wrapped. connect_tcp resolves and connects, and connect_tls attaches a TlsSession.
 * That session then moves its bytes through the connection's private send_all and recv_some.
 * read_reply_line pulls one byte at a time, so nothing past the line leaves the stream. Every
 * socket wait goes through wait(), which picks whichever limit ends first and names that limit in
 * the error.
 */
#include "notification/net/connection.hpp"

#include <utility>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::net {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Shared by check_deadline and wait, so the message says the overall limit ran out rather than the
// idle timeout.
constexpr const char* kTimeLimitReached = "timed out (connection time limit reached)";

// Joins the tried addresses for the connect failure message; two addresses give "a, b", and none
// give an empty string.
std::string address_list(const std::vector<platform::SocketAddress>& addresses) {
    std::string out;
    for (const auto& address : addresses) {
        if (!out.empty()) out += ", ";
        out += address.to_string();
    }
    return out;
}

}  // namespace

// The deadline starts here, so connection_limit covers the TLS handshake and every later read and
// write, not just one call.
Connection::Connection(platform::Socket socket, const NetOptions& options)
    : socket_(std::move(socket)),
      io_timeout_(options.io_timeout),
      deadline_(SteadyClock::now() + options.connection_limit) {}

Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

// The session goes first because it works through this socket; afterwards write_all and read_some
// throw because the socket is no longer open.
void Connection::close() {
    tls_.reset();
    socket_.close();
}

void Connection::check_deadline() const {
    if (SteadyClock::now() >= deadline_) throw Error(kTimeLimitReached);
}

// Example: with io_timeout 15 s and 4 s left before the deadline, it waits at most 4 s and a
// time-out reports the limit. With 60 s left, it waits 15 s and reports "timed out".
void Connection::wait(bool for_write) {
    check_deadline();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - SteadyClock::now());
    const bool limit_first = left < io_timeout_;
    if (!platform::wait_socket(socket_, for_write, limit_first ? left : io_timeout_))
        throw Error(limit_first ? kTimeLimitReached : "timed out");
}

// send_some may take only part of the bytes, so the loop drops what was sent and retries, waiting
// for writability on would-block. Deadline, wait and platform errors all get the same prefix.
void Connection::send_all(std::string_view bytes) {
    try {
        while (!bytes.empty()) {
            check_deadline();
            const std::ptrdiff_t n = platform::send_some(socket_, bytes);
            if (n == platform::kWouldBlock) {
                wait(true);
                continue;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    } catch (const Error& e) {
        throw Error(fmt::format("writing to socket: {}", e.what()));
    }
}

// Loops only on would-block; any other result, including 0 at the end of the stream, is returned
// as is, with no prefix added.
std::size_t Connection::recv_some(char* buffer, std::size_t size) {
    for (;;) {
        check_deadline();
        const std::ptrdiff_t n = platform::recv_some(socket_, buffer, size);
        if (n != platform::kWouldBlock) return static_cast<std::size_t>(n);
        wait(false);
    }
}

// With TLS, the session encrypts and calls back into send_all for the raw bytes.
void Connection::write_all(std::string_view data) {
    if (!socket_.is_open()) throw Error("writing to socket: connection closed");
    if (tls_) {
        tls_->write_all(*this, data);
    } else {
        send_all(data);
    }
}

std::size_t Connection::read_some(char* buffer, std::size_t size) {
    if (!socket_.is_open()) throw Error("connection closed");
    return tls_ ? tls_->read(*this, buffer, size) : recv_some(buffer, size);
}

Connection connect_tcp(std::string_view host, std::uint16_t port, const NetOptions& options) {
    std::vector<platform::SocketAddress> addresses;
    // An IP literal is used directly, so the resolver is never asked about one.
    if (auto literal = platform::ip_literal_address(host, port)) {
        addresses.push_back(*literal);
    } else {
        addresses = with_context(fmt::format("resolving {}:{}", host, port), [&] {
            const std::string name(host);
            return options.resolver ? options.resolver(name, port)
                                    : platform::resolve_stream_addresses(name, port);
        });
    }
    if (addresses.empty()) throw Error(fmt::format("{} did not resolve to any network address", host));

    // Only the last address's failure text is reported; earlier addresses appear only in the list.
    std::string last_failure;
    for (const auto& address : addresses) {
        platform::Socket socket;
        const std::optional<platform::ConnectFailure> failure =
            platform::try_connect(address, options.connect_timeout, socket);
        if (!failure) {
            platform::set_io_timeouts(socket, options.io_timeout);
            return Connection(std::move(socket), options);
        }
        last_failure = failure->timed_out ? "connection timed out" : failure->text;
    }
    throw Error(fmt::format("failed to connect to {}:{} (tried {} address(es): [{}]): {}", host, port,
                            addresses.size(), address_list(addresses), last_failure));
}

Connection connect_tls(Connection tcp, std::string_view host, const NetOptions& options) {
    // The name is checked before any TLS object exists. On either failure, the socket is closed
    // before throwing.
    if (!is_tls_server_name(host)) {
        tcp.close();
        throw Error(fmt::format("'{}' is not a valid DNS name for TLS", host));
    }
    try {
        // Trust anchors from the options replace the built-in set entirely. No handshake happens
        // here; it starts with the first read or write.
        const TlsClientConfig config = tls_client_config(options.trust ? *options.trust : *builtin_trust_anchors());
        tcp.tls_ = std::make_unique<TlsSession>(config, host);
    } catch (...) {
        tcp.close();
        rethrow_with_context("starting TLS handshake");
    }
    return tcp;
}

std::string read_reply_line(Connection& connection) {
    std::string bytes;
    with_context("reading from socket", [&] {
        char c;
        // One byte per read, so bytes after '\n' stay unread for the next call. The loop stops at
        // '\n', at kMaxReplyLine bytes, or when a read returns 0.
        while (bytes.size() < kMaxReplyLine && connection.read_some(&c, 1) == 1) {
            bytes += c;
            if (c == '\n') break;
        }
    });
    // Decoding and trimming come after the loop, so the cap counts raw bytes, and the trailing
    // "\r\n" is removed here.
    return std::string(trim_unicode_whitespace_end(to_valid_utf8(bytes)));
}

}  // namespace tw::net
