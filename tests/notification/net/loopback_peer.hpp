// Scripted servers on loopback for the outbound connection tests: each
// accepted connection runs a script on its own thread, plain or TLS (from
// the first byte, or started by the script), and sees the exact bytes the
// client sent. Waits are bounded so a test never hangs on a peer.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notification/net/test_pki.hpp"
#include "platform/socket.hpp"

namespace tw {

// The server end of one accepted connection.
class PeerStream {
public:
    explicit PeerStream(platform::Socket socket);
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;

    // Runs the server side of a TLS handshake with the certificate; false
    // when it fails (the client refused it).
    bool start_tls(const TestCertificate& certificate);
    // The server name the client indicated, empty when none.
    std::string server_name() const { return server_name_; }

    // Up to and including "\n"; what there is at the end of the stream.
    std::string read_line();
    // Exactly `n` bytes, fewer at the end of the stream.
    std::string read_bytes(std::size_t n);
    // Everything up to the end of the stream.
    std::string read_to_end();
    void write(std::string_view data);
    void close();

private:
    // Some bytes, empty at the end of the stream or on an error.
    std::string read_some(std::size_t max);

    platform::Socket socket_;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    std::string buffer_;
    std::string server_name_;
};

using PeerScript = std::function<void(PeerStream&)>;

struct PeerOptions {
    int connections = 1;                           // how many to accept
    std::optional<TestCertificate> implicit_tls;  // TLS from the first byte
    bool ipv6 = false;                             // listen on ::1
};

class LoopbackPeer {
public:
    explicit LoopbackPeer(PeerScript script, PeerOptions options = {});
    ~LoopbackPeer();  // stops accepting and joins every script
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits (bounded) until `n` connections have finished their scripts.
    bool wait_finished(int n = 1);
    int finished() const { return finished_; }
    // What the scripts threw, if anything.
    std::vector<std::string> errors() const;

private:
    void accept_loop();

    PeerScript script_;
    PeerOptions options_;
    platform::Socket listener_;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> scripts_;
    std::atomic<int> finished_{0};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
};

// One HTTP request as a receiver reads it: the head up to the blank line,
// then a body of Content-Length bytes.
struct HttpRequest {
    std::string head;
    std::string body;
    std::string raw() const { return head + body; }
};
HttpRequest read_http_request(PeerStream& stream);

}  // namespace tw
