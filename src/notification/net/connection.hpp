// Outbound connections shared by the webhook and e-mail delivery: a TCP
// connect bounded per address, TLS on top of a connected socket with the
// built-in trust set, and reading one reply line without reading ahead.
//
// Every network wait is bounded: a connect attempt by `connect_timeout`, a
// peer that stays silent during a read or write by `io_timeout`, and the
// whole life of a connection by `connection_limit`, so a peer that trickles
// bytes cannot hold the caller either. Nothing is kept between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notification/net/tls_session.hpp"
#include "notification/net/trust_anchors.hpp"
#include "platform/socket.hpp"

namespace tw::net {

// Resolves a host name (never an IP literal) to addresses in order.
using Resolver =
    std::function<std::vector<platform::SocketAddress>(const std::string& host, std::uint16_t port)>;

// How connections are made. The defaults are the product's; tests shorten
// the waits, resolve names their own way or trust their own test CA.
struct NetOptions {
    Resolver resolver;  // empty: the system resolver
    std::chrono::milliseconds connect_timeout{5'000};
    std::chrono::milliseconds io_timeout{15'000};
    std::chrono::milliseconds connection_limit{300'000};
    std::shared_ptr<const TrustAnchors> trust;  // empty: the built-in roots
};

// A connected stream, plain or TLS. Closing it (or destroying it) closes
// the socket.
class Connection : private TlsTransport {
public:
    Connection(platform::Socket socket, const NetOptions& options);
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection() override;

    bool is_tls() const { return tls_ != nullptr; }

    // Writes every byte. Throws "writing to socket: ..." for a socket
    // failure or time-out, or the TLS session's error.
    void write_all(std::string_view data);
    // Reads up to `size` bytes (at least one); 0 at the end of the stream.
    // A socket failure or time-out throws with the system's text.
    std::size_t read_some(char* buffer, std::size_t size);

    void close();

private:
    friend Connection connect_tls(Connection tcp, std::string_view host, const NetOptions& options);

    void send_all(std::string_view bytes) override;
    std::size_t recv_some(char* buffer, std::size_t size) override;
    void wait(bool for_write);
    void check_deadline() const;

    platform::Socket socket_;
    std::unique_ptr<TlsSession> tls_;
    std::chrono::milliseconds io_timeout_;
    std::chrono::steady_clock::time_point deadline_;
};

// Connects to `host` (an IP literal without lookup, else through the
// resolver) trying each address in order for at most `connect_timeout`.
// Errors: "resolving {host}:{port}" around the resolver's, "{host} did not
// resolve to any network address", "failed to connect to {host}:{port}
// (tried {n} address(es): [{addresses}]): {last failure}".
Connection connect_tcp(std::string_view host, std::uint16_t port, const NetOptions& options = {});

// Puts TLS on a connected plain stream for `host`, trusting the options'
// anchors. Fails with "'{host}' is not a valid DNS name for TLS", or
// "starting TLS handshake" around the session's error; the socket is
// closed on failure. The handshake runs with the first read or write.
Connection connect_tls(Connection tcp, std::string_view host, const NetOptions& options = {});

// The longest reply line, in bytes before decoding.
inline constexpr std::size_t kMaxReplyLine = 65'537;

// Reads one line a byte at a time (nothing after it is consumed): up to and
// including "\n", at most kMaxReplyLine bytes, or up to the end of the
// stream. Returns it decoded as UTF-8 (invalid bytes as U+FFFD) without
// trailing white space. A read failure throws with the context "reading
// from socket".
std::string read_reply_line(Connection& connection);

}  // namespace tw::net
