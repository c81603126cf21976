// Outbound connections: connect with its address order and errors, TLS
// verification against the trust set, reading reply lines, and waits that
// end however the peer behaves.
#include "notification/net/connection.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <thread>

#include "loopback_socket.hpp"
#include "notification/net/loopback_peer.hpp"
#include "notification/net/test_pki.hpp"
#include "platform/environment.hpp"
#include "platform/path_text.hpp"
#include "system_expectations.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw::net {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// Two-second connect and I/O limits keep failing cases short. With no trust set passed, the
// connection falls back to a set that lacks the test authority, as the untrusted test CA case
// below shows.
NetOptions quick(std::shared_ptr<const TrustAnchors> trust = nullptr) {
    NetOptions o;
    o.connect_timeout = 2s;
    o.io_timeout = 2s;
    o.trust = std::move(trust);
    return o;
}

platform::SocketAddress loopback(std::uint16_t port) { return *platform::ip_literal_address("127.0.0.1", port); }

// A connection whose peer end the test writes to directly.
std::pair<Connection, platform::Socket> socket_pair() {
    // Only our end is switched to non-blocking before Connection takes it. The other end stays
    // with the test for direct writes.
    auto [ours, theirs] = platform::connected_stream_pair();
    platform::set_non_blocking(ours, true);
    return {Connection(std::move(ours), quick()), std::move(theirs)};
}

TEST(ReadReplyLine, ReadsOneLineAndNothingAfterIt) {
    struct Case {
        std::string sent;
        std::vector<std::string> lines;  // successive reads, the last one at the end
    };
    // 70 000 bytes with no line end. One read returns at most 65 537 of them, so the remaining 70
    // 000 - 65 537 = 4 463 come on the next read.
    const std::string long_line(70'000, 'a');
    // Trailing spaces and the line end are stripped while leading spaces stay. Text cut off by the
    // end of the stream is still returned as a line.
    const std::vector<Case> cases = {
        {"220 a\r\n250 b\r\n", {"220 a", "250 b", ""}},
        {"  x \r\n", {"  x", ""}},
        {"\xC3\x28 ok\n", {"\xEF\xBF\xBD( ok", ""}},
        {long_line, {std::string(65'537, 'a'), std::string(4'463, 'a'), ""}},
        {"no line end", {"no line end", ""}},
        {"", {""}},
    };
    for (const auto& c : cases) {
        auto [connection, peer] = socket_pair();
        // The writer thread takes ownership of the raw peer socket, so the socket closes when that
        // thread's Socket goes away. The reads after the sent data then see the end of the stream,
        // which read_reply_line reports as an empty string.
        std::thread writer([&, fd = peer.release()] {
            platform::Socket s(fd);
            platform::send_all(s, c.sent);
        });
        for (const auto& expected : c.lines) EXPECT_EQ(read_reply_line(connection), expected) << c.sent.substr(0, 20);
        writer.join();
    }
}

TEST(ReadReplyLine, WorksThroughTls) {
    TestPki pki;
    LoopbackPeer peer([](PeerStream& s) { s.write("220 a\r\n250 b\r\n"); },
                      {.implicit_tls = pki.server(loopback_names())});
    Connection c = connect_tls(connect_tcp("127.0.0.1", peer.port(), quick()), "localhost", quick(pki.anchors()));
    EXPECT_EQ(read_reply_line(c), "220 a");
    EXPECT_EQ(read_reply_line(c), "250 b");
    // Once the peer's script ends, the TLS stream also reads as an empty line.
    EXPECT_EQ(read_reply_line(c), "");
}

// A failed read or write says once what it was doing, then the system's
// reason.
void expect_said_once(const std::string& error, const std::string& operation) {
    EXPECT_TRUE(error.starts_with(operation + ": ")) << error;
    EXPECT_GT(error.size(), operation.size() + 2) << error;
    // Searching from position 1 finds any second mention of the operation beyond the leading one.
    EXPECT_EQ(error.find(operation, 1), std::string::npos) << error;
}

TEST(Connection, AFailedReadNamesTheOperationOnce) {
    // A peer that closes with our bytes unread resets the stream.
    if (running_under_wine()) GTEST_SKIP() << "Wine mostly reports such a reset as the end of the stream";
    auto [connection, peer] = socket_pair();
    connection.write_all("unread\r\n");
    peer.close();
    expect_said_once(failure_of([&] { read_reply_line(connection); }), "reading from socket");
}

TEST(Connection, AFailedWriteNamesTheOperationOnce) {
    auto [connection, peer] = socket_pair();
    peer.close();
    std::string error;
    // The first write may still be taken by the system's buffer.
    for (int i = 0; i < 3 && error.empty(); ++i)
        error = failure_of([&] { connection.write_all(std::string(4096, 'x')); });
    expect_said_once(error, "writing to socket");
}

TEST(ConnectTcp, ConnectsToAnIpLiteralWithoutTheResolver) {
    for (bool ipv6 : {false, true}) {
        LoopbackPeer peer([](PeerStream& s) { s.write("hello\n"); }, {.ipv6 = ipv6});
        NetOptions o = quick();
        // Any call to the resolver fails the test, which shows that IPv4 and IPv6 literals are
        // connected to directly.
        o.resolver = [](const std::string& host, std::uint16_t) -> std::vector<platform::SocketAddress> {
            ADD_FAILURE() << "resolver asked for " << host;
            return {};
        };
        Connection c = connect_tcp(ipv6 ? "::1" : "127.0.0.1", peer.port(), o);
        EXPECT_EQ(read_reply_line(c), "hello");
    }
}

TEST(ConnectTcp, TriesTheAddressesInOrder) {
    LoopbackPeer peer([](PeerStream& s) { s.write("second\n"); });
    // A free port with no listener refuses the first address, so reading the line proves the
    // second address was tried next.
    const std::uint16_t closed = free_loopback_port();
    NetOptions o = quick();
    o.resolver = [&](const std::string& host, std::uint16_t port) {
        EXPECT_EQ(host, "two.test");
        return std::vector{loopback(closed), loopback(peer.port())};
    };
    Connection c = connect_tcp("two.test", 25, o);
    EXPECT_EQ(read_reply_line(c), "second");
}

TEST(ConnectTcp, ReportsWhatItTriedAndTheLastFailure) {
    const std::uint16_t a = free_loopback_port();
    const std::uint16_t b = free_loopback_port();
    NetOptions o = quick();
    o.resolver = [&](const std::string&, std::uint16_t) { return std::vector{loopback(a), loopback(b)}; };
    // The expected reason is the platform's own text for a refused connection, so the message
    // matches on every system.
    const std::string refused = platform::socket_error_text(platform::SocketErrorKind::ConnectionRefused);
    // The message names the host and port, the count and list of addresses tried, and then only
    // the last failure's reason.
    EXPECT_EQ(failure_of([&] { connect_tcp("two.test", 25, o); }),
              fmt::format("failed to connect to two.test:25 (tried 2 address(es): [127.0.0.1:{}, 127.0.0.1:{}]): {}",
                          a, b, refused));
    EXPECT_EQ(failure_of([&] { connect_tcp("127.0.0.1", a, quick()); }),
              fmt::format("failed to connect to 127.0.0.1:{0} (tried 1 address(es): [127.0.0.1:{0}]): {1}", a,
                          refused));

    // A resolver error is wrapped with the host and port, and an empty answer gets its own
    // message.
    o.resolver = [](const std::string&, std::uint16_t) -> std::vector<platform::SocketAddress> {
        throw Error("Name or service not known");
    };
    EXPECT_EQ(failure_of([&] { connect_tcp("nowhere.test", 587, o); }),
              "resolving nowhere.test:587: Name or service not known");
    o.resolver = [](const std::string&, std::uint16_t) { return std::vector<platform::SocketAddress>{}; };
    EXPECT_EQ(failure_of([&] { connect_tcp("nowhere.test", 587, o); }),
              "nowhere.test did not resolve to any network address");
}

TEST(ConnectTcp, GivesUpOnAnAddressThatNeverAnswers) {
    // A listener whose accept queue is full drops further handshakes, as a
    // server behind a silent firewall would.
    const LoopbackSocket listener = listen_loopback(false, 0);
    const std::uint16_t port = listener.port;

    NetOptions o = quick();
    o.connect_timeout = 200ms;
    // Connections are kept open in queued so they keep occupying the accept queue. With a backlog
    // of 0, some connect within the sixteen tries is expected to hang until the 200 ms limit.
    std::vector<Connection> queued;
    std::string failure;
    for (int i = 0; i < 16 && failure.empty(); ++i) {
        failure = failure_of([&] { queued.push_back(connect_tcp("127.0.0.1", port, o)); });
    }
    // The failure ends with the tried-address list and the timeout reason.
    EXPECT_THAT(failure, testing::EndsWith("]): connection timed out"));
}

TEST(Connection, ASilentOrTricklingPeerCannotHoldARead) {
    // Silent: nothing after the connect.
    LoopbackPeer silent([](PeerStream& s) { s.read_to_end(); });
    NetOptions o = quick();
    o.io_timeout = 200ms;
    Connection c = connect_tcp("127.0.0.1", silent.port(), o);
    const auto start = std::chrono::steady_clock::now();
    // read_to_end keeps the silent peer open without writing anything, so only the 200 ms I/O
    // limit ends the read.
    EXPECT_EQ(failure_of([&] { read_reply_line(c); }), "reading from socket: timed out");
    c.close();

    // Trickling: a byte every 50 ms, never a line end; only the
    // connection's overall limit ends it. The wait for a byte may take far
    // longer than 50 ms on a busy machine without reaching its own limit.
    std::atomic<bool> done{false};
    LoopbackPeer trickle([&](PeerStream& s) {
        for (int i = 0; i < 400 && !done; ++i) {
            s.write("x");
            std::this_thread::sleep_for(50ms);
        }
    });
    // A per-read limit of 10 s is never reached while bytes keep arriving, so the 1 s connection
    // limit must be what stops the read.
    o.io_timeout = 10s;
    o.connection_limit = 1s;
    Connection t = connect_tcp("127.0.0.1", trickle.port(), o);
    EXPECT_EQ(failure_of([&] { read_reply_line(t); }), "reading from socket: timed out (connection time limit reached)");
    // Stops the trickling script, so the peer's destructor does not wait through all 400 writes.
    done = true;
    // A loose bound over both reads, measured from before the silent one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

TEST(Connection, ASilentTlsPeerCannotHoldTheHandshake) {
    LoopbackPeer silent([](PeerStream& s) { s.read_to_end(); });
    NetOptions o = quick();
    o.io_timeout = 200ms;
    // connect_tls returns before the handshake is done. The handshake runs on the first I/O, so
    // the silent peer's timeout surfaces from the write.
    Connection c = connect_tls(connect_tcp("127.0.0.1", silent.port(), o), "localhost", o);
    EXPECT_EQ(failure_of([&] { c.write_all("EHLO x\r\n"); }), "timed out");
}

struct TlsCase {
    std::string name;
    std::optional<TestCertificate> certificate;  // none: self-signed for localhost
    std::string host;
    // False leaves the trust set unset, so the test authority is not trusted.
    bool test_ca_trusted;
    std::string failure;  // empty: the line is read
};

TEST(ConnectTls, VerifiesTheServerAgainstTheTrustSet) {
    TestPki pki;
    const TestCertificate good = pki.server(loopback_names());
    const std::vector<TlsCase> cases = {
        {"dns name", good, "localhost", true, ""},
        {"ipv4 literal", good, "127.0.0.1", true, ""},
        {"name mismatch", pki.server({{"other.test"}, {}}), "localhost", true,
         "certificate verify failed: hostname mismatch"},
        {"address mismatch", pki.server({{"localhost"}, {}}), "127.0.0.1", true,
         "certificate verify failed: IP address mismatch"},
        {"expired", pki.server(loopback_names(), true), "localhost", true,
         "certificate verify failed: certificate has expired"},
        {"test ca not built in", good, "localhost", false,
         "certificate verify failed: unable to get local issuer certificate"},
        {"self-signed", TestPki::self_signed(loopback_names()), "localhost", true,
         "certificate verify failed: self-signed certificate"},
    };
    for (const auto& c : cases) {
        std::string sni;
        LoopbackPeer peer(
            [&](PeerStream& s) {
                // sni is written on the peer thread and read only after wait_finished below.
                sni = s.server_name();
                s.write("220 ready\r\n");
            },
            {.implicit_tls = c.certificate});
        const NetOptions o = quick(c.test_ca_trusted ? pki.anchors() : nullptr);
        Connection conn = connect_tls(connect_tcp("127.0.0.1", peer.port(), o), c.host, o);
        // The handshake runs inside the first read, so a verification failure shows up as a read
        // error carrying the host and OpenSSL's reason.
        const std::string failure = failure_of([&] { EXPECT_EQ(read_reply_line(conn), "220 ready") << c.name; });
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "") << c.name;
        } else {
            EXPECT_EQ(failure, "reading from socket: TLS handshake with " + c.host + " failed: " + c.failure)
                << c.name;
        }
        conn.close();
        peer.wait_finished();
        if (c.name == "dns name") EXPECT_EQ(sni, "localhost");
        if (c.name == "ipv4 literal") EXPECT_EQ(sni, "") << "no server name indication for an address";
    }
}

TEST(ConnectTls, VerifiesAnIpv6LiteralAgainstTheCertificate) {
    TestPki pki;
    LoopbackPeer peer([](PeerStream& s) { s.write("220 ready\r\n"); },
                      {.implicit_tls = pki.server(loopback_names()), .ipv6 = true});
    const NetOptions o = quick(pki.anchors());
    // An IPv6 address as host is checked against the certificate's address entries rather than a
    // DNS name.
    Connection c = connect_tls(connect_tcp("::1", peer.port(), o), "::1", o);
    EXPECT_EQ(read_reply_line(c), "220 ready");
}

TEST(ConnectTls, NeverTrustsAnAnchorOfferedThroughTheEnvironment) {
    TestPki pki;
    TempDir dir;
    write_file(dir.path() / "ca.pem", pki.ca_pem());
    // Both variables point at the test authority, and the failure below shows the connection
    // ignores them.
    platform::set_environment_variable("SSL_CERT_FILE", platform::utf8_from_path(dir.path() / "ca.pem"));
    platform::set_environment_variable("SSL_CERT_DIR", platform::utf8_from_path(dir.path()));
    LoopbackPeer peer([](PeerStream& s) { s.write("220 ready\r\n"); },
                      {.implicit_tls = pki.server(loopback_names())});
    Connection c = connect_tls(connect_tcp("127.0.0.1", peer.port(), quick()), "localhost", quick());
    const std::string failure = failure_of([&] { read_reply_line(c); });
    // Cleared before the assertion, so later tests run without them.
    platform::set_environment_variable("SSL_CERT_FILE", std::nullopt);
    platform::set_environment_variable("SSL_CERT_DIR", std::nullopt);
    EXPECT_THAT(failure, HasSubstr("unable to get local issuer certificate"));
}

TEST(ConnectTls, RefusesAHostThatIsNoServerNameAndClosesTheSocket) {
    // Starts as unset, so an empty result shows the script ran and read a connection closed
    // without data.
    std::string seen = "unset";
    LoopbackPeer peer([&](PeerStream& s) { seen = s.read_to_end(); });
    Connection tcp = connect_tcp("127.0.0.1", peer.port(), quick());
    // The host is checked before any handshake bytes are sent, and the TCP connection moved in is
    // closed on refusal.
    EXPECT_EQ(failure_of([&] { connect_tls(std::move(tcp), "bad host", quick()); }),
              "'bad host' is not a valid DNS name for TLS");
    ASSERT_TRUE(peer.wait_finished());
    EXPECT_EQ(seen, "") << "the peer saw the connection closed without data";
}

TEST(TlsServerName, AcceptsAddressesAndDnsNamesOnly) {
    // Underscores, a trailing dot, punycode labels and bare IPv4 or IPv6 addresses are accepted.
    for (const char* ok : {"localhost", "mail.example.com", "a-b.example", "_dmarc.example.com", "example.com.",
                           "127.0.0.1", "::1", "xn--bcher-kva.example"})
        EXPECT_TRUE(is_tls_server_name(ok)) << ok;
    // One byte over the 63-byte DNS label limit.
    const std::string long_label(64, 'a');
    // Grows in ten-byte chunks until it passes 253 bytes: 26 chunks make 260 bytes, and the added
    // x gives 261.
    std::string long_name;
    while (long_name.size() < 254) long_name += "abcdefghi.";
    // Rejects empty names, spaces, hyphens at label edges, empty labels, over-long labels and
    // names, bracketed addresses, wildcards, ports and user parts.
    for (const std::string bad : {std::string(""), std::string("bad host"), std::string("-a.example"),
                                  std::string("a-.example"), std::string("a..example"), long_label + ".example",
                                  std::string("[::1]"), std::string("*.example.com"), long_name + "x",
                                  std::string("host:25"), std::string("user@host")})
        EXPECT_FALSE(is_tls_server_name(bad)) << bad;
}

TEST(TrustAnchors, TheBuiltInSetIsASetOfSelfSignedAuthorities) {
    const auto& anchors = builtin_trust_anchors()->certificates();
    EXPECT_EQ(anchors.size(), builtin_root_pems().size());
    // The built-in set holds one certificate per embedded root PEM, and there are more than a
    // hundred of them.
    EXPECT_GT(anchors.size(), 100u);
    for (X509* cert : anchors) {
        EXPECT_EQ(X509_check_ca(cert), 1);
        // Each anchor must be a CA that verifies as issued by itself.
        EXPECT_EQ(X509_check_issued(cert, cert), X509_V_OK);
    }
    // Text that is not a PEM certificate throws instead of giving an empty set.
    EXPECT_THROW(TrustAnchors::from_pem("not a certificate"), Error);
}

}  // namespace
}  // namespace tw::net
