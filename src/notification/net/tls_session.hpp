// TLS client sessions on OpenSSL over a byte transport we drive ourselves.
//
// The session reads and writes through memory buffers; every network wait
// happens in the transport (the connection, with its time-outs), so a
// silent or slow peer can never keep a TLS call spinning. The handshake
// runs with the first read or write.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "notification/net/trust_anchors.hpp"

namespace tw::net {

struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const;
};
using TlsClientConfig = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A fresh client configuration trusting exactly `anchors`: TLS 1.2 and 1.3
// with the library's default suites and groups, server verification on
// (chain to an anchor, validity period, name), no client certificate.
// Nothing is read from the system store or the environment. A failure to
// build it cannot come from input and ends the program.
TlsClientConfig tls_client_config(const TrustAnchors& anchors);

// An IP address literal (without brackets) or a syntactically valid DNS
// name: labels of letters, digits, '-' and '_', 1 to 63 bytes, not
// starting or ending with '-', at most 253 bytes in all (one trailing dot
// allowed).
bool is_tls_server_name(std::string_view host);

// The raw bytes under a session.
class TlsTransport {
public:
    virtual ~TlsTransport() = default;
    virtual void send_all(std::string_view bytes) = 0;
    // Some bytes (at least one), or 0 at the end of the stream.
    virtual std::size_t recv_some(char* buffer, std::size_t size) = 0;
};

class TlsSession {
public:
    // A client session for `host`: server name indication and a name check
    // for a DNS name, an address check for an IP literal. Throws when the
    // session cannot be created.
    TlsSession(const TlsClientConfig& config, std::string_view host);
    ~TlsSession();
    TlsSession(const TlsSession&) = delete;
    TlsSession& operator=(const TlsSession&) = delete;

    // Failures throw "TLS handshake with {host} failed: {reason}" before the
    // handshake has completed and "TLS error: {reason}" after it.
    void write_all(TlsTransport& transport, std::string_view data);
    // Up to `size` bytes of application data; 0 at the end of the stream.
    std::size_t read(TlsTransport& transport, char* buffer, std::size_t size);

private:
    template <class Op>
    int drive(TlsTransport& transport, Op op);
    void flush(TlsTransport& transport);
    [[noreturn]] void fail(int ssl_error);

    SSL* ssl_ = nullptr;
    BIO* from_network_ = nullptr;  // owned by ssl_
    BIO* to_network_ = nullptr;    // owned by ssl_
    std::string host_;
    bool peer_closed_ = false;
};

}  // namespace tw::net
