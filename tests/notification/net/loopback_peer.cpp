/*
 * Implements the scripted loopback server used by the network tests. LoopbackPeer listens on a
 * loopback port and accepts up to the configured number of connections on a background thread. It
 * runs the same script for each connection on its own thread, first completing a server-side TLS
 * handshake when implicit TLS is requested. PeerStream wraps each accepted socket with optional
 * OpenSSL state and one read buffer shared by its line, byte-count and to-end reads, and it turns
 * errors and end of stream into empty reads. Script exceptions are collected under a mutex, and a
 * finished count lets tests wait until the scripts have ended.
 */
#include "notification/net/loopback_peer.hpp"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <stdexcept>
#include <memory>
#include <utility>

#include "loopback_socket.hpp"
#include "platform/process_setup.hpp"

namespace tw {

namespace {

using namespace std::chrono_literals;

// Bounds each peer socket read or write, and also the wait in wait_finished.
constexpr auto kPeerTimeout = 20s;

// Parses one PEM object from memory with the given OpenSSL reader. It returns null when parsing
// fails, which start_tls then reports as a load failure.
template <class T>
T* from_pem(const std::string& pem, T* (*read)(BIO*, T**, pem_password_cb*, void*)) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    T* out = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return out;
}

}  // namespace

PeerStream::PeerStream(platform::Socket socket) : socket_(std::move(socket)) {
    platform::set_io_timeouts(socket_, std::chrono::duration_cast<std::chrono::milliseconds>(kPeerTimeout));
}

PeerStream::~PeerStream() { close(); }

// Frees the SSL object before its context and nulls both, so the destructor after an explicit
// close frees nothing twice.
void PeerStream::close() {
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    ssl_ = nullptr;
    ctx_ = nullptr;
    socket_.close();
}

// Builds a new server context from the test certificate and key, then accepts the handshake on the
// existing socket. The client's server name is recorded even when the handshake fails, and a false
// result makes the caller skip the script.
bool PeerStream::start_tls(const TestCertificate& certificate) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    X509* cert = from_pem<X509>(certificate.cert_pem, PEM_read_bio_X509);
    EVP_PKEY* key = from_pem<EVP_PKEY>(certificate.key_pem, PEM_read_bio_PrivateKey);
    const bool loaded = SSL_CTX_use_certificate(ctx_, cert) == 1 && SSL_CTX_use_PrivateKey(ctx_, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) throw std::runtime_error("test peer: certificate not loaded");
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle()));
    const bool ok = SSL_accept(ssl_) == 1;
    if (const char* name = SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name)) server_name_ = name;
    // Clears this thread's OpenSSL error queue, so errors from a failed handshake are not left
    // behind for later calls.
    ERR_clear_error();
    return ok;
}

// Reads up to max bytes once. End of stream and errors both give an empty string, which every
// caller treats as the end.
std::string PeerStream::read_some(std::size_t max) {
    std::string out(max, '\0');
    std::ptrdiff_t n;
    if (ssl_) {
        std::size_t got = 0;
        n = SSL_read_ex(ssl_, out.data(), max, &got) == 1 ? static_cast<std::ptrdiff_t>(got) : 0;
        ERR_clear_error();
    } else {
        try {
            n = platform::recv_some(socket_, out.data(), max);
        } catch (const std::exception&) {
            n = -1;
        }
    }
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// Returns a line including its newline. At end of stream it returns whatever is buffered, which
// may be empty.
std::string PeerStream::read_line() {
    for (;;) {
        if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl + 1);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // Plain streams read one byte at a time, so that nothing meant for a
        // TLS handshake started afterwards is taken here.
        std::string more = read_some(ssl_ ? 4096 : 1);
        if (more.empty()) return std::exchange(buffer_, {});
        buffer_ += more;
    }
}

std::string PeerStream::read_bytes(std::size_t n) {
    while (buffer_.size() < n) {
        // Reads in chunks of at most 64 KiB until n bytes are buffered. A short result means the
        // stream ended first.
        std::string more = read_some(std::min<std::size_t>(n - buffer_.size(), 65536));
        if (more.empty()) break;
        buffer_ += more;
    }
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, out.size());
    return out;
}

std::string PeerStream::read_to_end() {
    for (std::string more; !(more = read_some(65536)).empty();) buffer_ += more;
    return std::exchange(buffer_, {});
}

void PeerStream::write(std::string_view data) {
    // TLS write failures are dropped as well, with the error queue cleared.
    if (ssl_) {
        std::size_t written = 0;
        SSL_write_ex(ssl_, data.data(), data.size(), &written);
        ERR_clear_error();
        return;
    }
    try {
        platform::send_all(socket_, data);
    } catch (const std::exception&) {
        // The client went away; its side of the test reports that.
    }
}

LoopbackPeer::LoopbackPeer(PeerScript script, PeerOptions options)
    : script_(std::move(script)), options_(std::move(options)) {
    // A client that gives up mid-write must not end the test process.
    platform::prepare_process();
    // Allows a backlog of up to 16 pending connections.
    LoopbackSocket listener = listen_loopback(options_.ipv6, 16);
    listener_ = std::move(listener.socket);
    port_ = listener.port;
    acceptor_ = std::thread([this] { accept_loop(); });
}

// Shutting the listener wakes the acceptor. The acceptor is joined before the script threads
// because it is the only thread adding to scripts_.
LoopbackPeer::~LoopbackPeer() {
    stopping_ = true;
    platform::shutdown_socket(listener_);
    acceptor_.join();
    for (auto& t : scripts_) t.join();
}

void LoopbackPeer::accept_loop() {
    for (int accepted = 0; accepted < options_.connections && !stopping_;) {
        // Polls in 100 ms steps, so stopping_ is seen soon after the destructor sets it.
        if (!platform::wait_socket(listener_, false, 100ms)) continue;
        platform::Socket accepted_socket;
        try {
            accepted_socket = platform::accept_connection(listener_);
        } catch (const std::exception&) {
            // An accept error during shutdown ends the loop; any other accept error is retried.
            if (stopping_) return;
            continue;
        }
        ++accepted;
        scripts_.emplace_back([this, socket = std::make_shared<platform::Socket>(std::move(accepted_socket))] {
            try {
                PeerStream stream{std::move(*socket)};
                if (!options_.implicit_tls || stream.start_tls(*options_.implicit_tls)) script_(stream);
            } catch (const std::exception& e) {
                std::lock_guard lock(mutex_);
                errors_.push_back(e.what());
            }
            // Counted even when the script threw, so wait_finished also returns for failed
            // scripts.
            ++finished_;
        });
    }
}

// Polls every 5 ms until n scripts have finished, and gives false after 20 s.
bool LoopbackPeer::wait_finished(int n) {
    const auto deadline = std::chrono::steady_clock::now() + kPeerTimeout;
    while (finished_ < n) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<std::string> LoopbackPeer::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

// Collects header lines into head until a blank line or the end of the stream, then reads exactly
// Content-Length body bytes, or none when that header is absent. The header name match is
// case-sensitive.
HttpRequest read_http_request(PeerStream& stream) {
    HttpRequest request;
    std::size_t length = 0;
    for (;;) {
        const std::string line = stream.read_line();
        request.head += line;
        if (line.empty() || line == "\r\n") break;
        if (line.starts_with("Content-Length: ")) length = std::stoul(line.substr(16));
    }
    request.body = stream.read_bytes(length);
    return request;
}

}  // namespace tw
