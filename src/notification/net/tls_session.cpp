/*
 * Builds OpenSSL client contexts that trust only the anchors given, checks host names for use as a
 * server name, and runs a client session over two memory BIOs. The session never touches a socket.
 * drive() calls an SSL operation, sends whatever it produced through the transport, and on
 * want-read feeds bytes from transport.recv_some into from_network_, repeating until the operation
 * succeeds or fails. fail() turns the library state into one message, worded by whether the
 * handshake had finished. Context build failures end the process; session failures throw.
 */
#include "notification/net/tls_session.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "core/process_exit.hpp"
#include "platform/socket.hpp"
#include "util/error.hpp"

namespace tw::net {

namespace {

// The port is irrelevant; only whether the text parses as an address matters.
bool is_ip_literal(std::string_view host) { return platform::ip_literal_address(host, 0).has_value(); }

bool is_dns_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

[[noreturn]] void fatal(const char* what) {
    abort_with_message(std::string("fatal error: building the TLS client configuration: ") + what);
}

// The reason of the oldest queued library error, or empty.
std::string library_reason() {
    // Peeking leaves the queue intact; callers clear it afterwards.
    const unsigned long code = ERR_peek_error();
    if (code == 0) return {};
    const char* reason = ERR_reason_error_string(code);
    return reason ? reason : fmt::format("error {:x}", code);
}

}  // namespace

void SslCtxFree::operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }

TlsClientConfig tls_client_config(const TrustAnchors& anchors) {
    TlsClientConfig ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx) fatal("SSL_CTX_new");
    // Anything older than TLS 1.2 is refused; there is no upper bound.
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1) fatal("protocol versions");
    // A peer that closes without a TLS close message ends the stream like
    // a TCP close; the protocols above judge complete lines only.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Without a callback, a failed chain or name check stops the handshake, and fail() reads the
    // reason from the verify result.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Only the anchors given: the default verify paths (system store,
    // SSL_CERT_FILE, SSL_CERT_DIR) are never loaded.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    for (X509* cert : anchors.certificates()) {
        if (X509_STORE_add_cert(store, cert) != 1) {
            // The same certificate twice is harmless.
            if (ERR_GET_REASON(ERR_peek_last_error()) != X509_R_CERT_ALREADY_IN_HASH_TABLE)
                fatal("adding a trust anchor");
            // Clears the duplicate's error so a later library_reason does not report it.
            ERR_clear_error();
        }
    }
    return ctx;
}

bool is_tls_server_name(std::string_view host) {
    if (is_ip_literal(host)) return true;
    // Example: "mail.example.com." loses its dot, then "mail", "example" and "com" are checked in
    // turn. "." becomes empty and fails, and "a.." leaves an empty last label that fails.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host.empty() || host.size() > 253) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        // For the last label, npos as the length takes the rest of the text.
        const std::string_view label = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!is_dns_label_char(c)) return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// host_ is kept as a std::string so c_str() gives the NUL-terminated text the OpenSSL calls below
// need.
TlsSession::TlsSession(const TlsClientConfig& config, std::string_view host) : host_(host) {
    // Clears stale errors so library_reason reports only this constructor's.
    ERR_clear_error();
    ssl_ = SSL_new(config.get());
    from_network_ = BIO_new(BIO_s_mem());
    to_network_ = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || from_network_ == nullptr || to_network_ == nullptr) {
        BIO_free(from_network_);
        BIO_free(to_network_);
        SSL_free(ssl_);
        ssl_ = nullptr;
        throw Error(fmt::format("creating the TLS session: {}", library_reason()));
    }
    // From here ssl_ owns both BIOs, so SSL_free in the destructor releases them too.
    SSL_set_bio(ssl_, from_network_, to_network_);
    // Client role: the first SSL_read or SSL_write starts the handshake.
    SSL_set_connect_state(ssl_);
    bool ok;
    if (is_ip_literal(host_)) {
        // No server name indication for addresses; the certificate must
        // name the address.
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host_.c_str()) == 1;
    } else {
        // Wildcards may match only a whole label, so "*.example.com" can match but
        // "w*.example.com" cannot.
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set_tlsext_host_name(ssl_, host_.c_str()) == 1 && SSL_set1_host(ssl_, host_.c_str()) == 1;
    }
    if (!ok) {
        const std::string reason = library_reason();
        SSL_free(ssl_);
        ssl_ = nullptr;
        throw Error(fmt::format("setting the TLS server name: {}", reason));
    }
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

// The bytes are copied before BIO_reset because the reset discards the memory `data` points into.
void TlsSession::flush(TlsTransport& transport) {
    char* data = nullptr;
    const long pending = BIO_get_mem_data(to_network_, &data);
    if (pending <= 0) return;
    const std::string bytes(data, static_cast<std::size_t>(pending));
    (void)BIO_reset(to_network_);
    transport.send_all(bytes);
}

template <class Op>
int TlsSession::drive(TlsTransport& transport, Op op) {
    // Clears the queue so fail() sees only errors from this operation.
    ERR_clear_error();
    for (;;) {
        const int rc = op();
        // Whatever the session produced (handshake messages, records, an
        // alert) goes out before anything else happens.
        flush(transport);
        if (rc > 0) return rc;
        const int error = SSL_get_error(ssl_, rc);
        // After end of stream, setting the memory EOF return to 0 makes the empty BIO report end
        // of data instead of asking for a retry. The next attempt therefore ends in an error
        // rather than another want-read.
        if (error == SSL_ERROR_WANT_READ && !peer_closed_) {
            // 16 KiB, the largest TLS record payload, so one full record fits in a single read.
            char buffer[16 * 1024];
            const std::size_t n = transport.recv_some(buffer, sizeof buffer);
            if (n == 0) {
                peer_closed_ = true;
                BIO_set_mem_eof_return(from_network_, 0);
            } else {
                BIO_write(from_network_, buffer, static_cast<int>(n));
            }
            continue;
        }
        // A close from the peer after the handshake is a normal end of stream; before it, it is a
        // failure.
        if (error == SSL_ERROR_ZERO_RETURN && SSL_is_init_finished(ssl_)) return 0;
        fail(error);
    }
}

// The reason is chosen in this order: a certificate verification failure, then a queued library
// error, then a peer close, and otherwise the bare error number.
void TlsSession::fail(int ssl_error) {
    std::string reason;
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) {
        reason = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    } else if (std::string library = library_reason(); !library.empty()) {
        reason = std::move(library);
    } else if (peer_closed_ || ssl_error == SSL_ERROR_ZERO_RETURN || ssl_error == SSL_ERROR_SYSCALL) {
        reason = "connection closed by the peer";
    } else {
        reason = fmt::format("TLS library error {}", ssl_error);
    }
    ERR_clear_error();
    if (SSL_is_init_finished(ssl_)) throw Error(fmt::format("TLS error: {}", reason));
    throw Error(fmt::format("TLS handshake with {} failed: {}", host_, reason));
}

void TlsSession::write_all(TlsTransport& transport, std::string_view data) {
    while (!data.empty()) {
        std::size_t written = 0;
        // drive returns 0 only when the peer closed after the handshake, and writing then is an
        // error. Otherwise the loop drops what SSL_write_ex reports written.
        if (drive(transport, [&] { return SSL_write_ex(ssl_, data.data(), data.size(), &written); }) == 0)
            throw Error("TLS error: connection closed by the peer");
        data.remove_prefix(written);
    }
}

std::size_t TlsSession::read(TlsTransport& transport, char* buffer, std::size_t size) {
    std::size_t got = 0;
    // 0 from drive means the peer closed cleanly, reported to the caller as the end of the stream.
    if (drive(transport, [&] { return SSL_read_ex(ssl_, buffer, size, &got); }) == 0) return 0;
    return got;
}

}  // namespace tw::net
