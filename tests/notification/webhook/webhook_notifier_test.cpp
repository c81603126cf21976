// The webhook's POST against receivers on loopback: the exact request, the
// judgement of the status line, TLS, and errors that never show the URL.
#include "notification/webhook/webhook_notifier.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "incident/sample_report.hpp"
#include "loopback_socket.hpp"
#include "notification/net/loopback_peer.hpp"
#include "notification/sample_alert.hpp"
#include "notification/webhook/webhook_payload.hpp"
#include "test_support.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// Two-second connect and I/O limits keep failing cases short. With no trust anchors given, the
// client falls back to its built-in roots, which the TLS test relies on.
net::NetOptions quick(std::shared_ptr<const net::TrustAnchors> trust = nullptr) {
    net::NetOptions o;
    o.connect_timeout = 2s;
    o.io_timeout = 2s;
    o.trust = std::move(trust);
    return o;
}

// A receiver that records one request and answers with `status_line`
// (nothing at all when empty).
struct Receiver {
    // request and sni are declared before peer, so they exist before the script thread writes them
    // and outlive the peer, whose destructor joins that thread. Read them only after
    // wait_finished.
    explicit Receiver(std::string status_line, PeerOptions options = {})
        : peer(
              [this, status_line](PeerStream& s) {
                  request = read_http_request(s);
                  sni = s.server_name();
                  // Content-Length: 0 ends the response right after the status line. An empty
                  // status line sends nothing, so the client sees only the connection close.
                  if (!status_line.empty()) s.write(status_line + "\r\nContent-Length: 0\r\n\r\n");
              },
              std::move(options)) {}
    HttpRequest request;
    std::string sni;
    LoopbackPeer peer;
};

// Returns the message that post_webhook throws, or empty when it succeeds, matching the case table
// below.
std::string failure_of_post(const WebhookNotificationConfig& settings, const net::NetOptions& options = quick()) {
    return failure_of([&] { post_webhook(settings, "chat", {{"type", "alert"}}, options); });
}

TEST(PostWebhook, SendsTheExactRequest) {
    Receiver receiver("HTTP/1.1 204 No Content");
    const WebhookNotificationConfig settings{
        true, fmt::format("http://127.0.0.1:{}/hooks/T0/B1?via=tarnwick", receiver.peer.port()), "slack"};
    post_webhook(settings, "caf\xC3\xA9 \u2014 alert", {}, quick());
    ASSERT_TRUE(receiver.peer.wait_finished());
    const std::string body = "{\"text\":\"caf\xC3\xA9 \u2014 alert\"}";
    // The request target keeps the path and query, Host omits the port, and the slack format wraps
    // the text as a "text" member.
    EXPECT_EQ(receiver.request.raw(), fmt::format("POST /hooks/T0/B1?via=tarnwick HTTP/1.1\r\n"
                                                  "Host: 127.0.0.1\r\n"
                                                  "User-Agent: tarnwick/0.1.7\r\n"
                                                  "Content-Type: application/json\r\n"
                                                  "Content-Length: {}\r\n"
                                                  "Connection: close\r\n\r\n{}",
                                                  body.size(), body));
    // The body is 9 bytes of {"text":", then 15 bytes of text, then 2 bytes of "}, making 26. The
    // text is only 12 characters because its two multi-byte characters take 2 and 3 bytes.
    EXPECT_EQ(body.size(), 26u) << "the length counts bytes";
}

TEST(PostWebhook, JudgesTheStatusLineAlone) {
    struct Case {
        std::string status_line;
        std::string failure;  // empty: success
    };
    // 200, 204 and 299 succeed, even with a leading sign or no reason phrase. Other codes fail
    // with the status line quoted, and a line with no number is malformed.
    const std::vector<Case> cases = {
        {"HTTP/1.1 200 OK", ""},
        {"HTTP/1.1 204 No Content", ""},
        {"HTTP/1.1 +200 OK", ""},
        {"HTTP/1.1 299", ""},
        {"HTTP/1.1 302 Found", "webhook returned HTTP/1.1 302 Found"},
        {"HTTP/1.0 500 Internal Server Error", "webhook returned HTTP/1.0 500 Internal Server Error"},
        {"HTTP/1.1 abc", "malformed HTTP response: 'HTTP/1.1 abc'"},
        {"HTTP/1.1", "malformed HTTP response: 'HTTP/1.1'"},
        {"", "malformed HTTP response: ''"},  // the receiver closed without a word
    };
    for (const auto& c : cases) {
        Receiver receiver(c.status_line);
        const WebhookNotificationConfig settings{true, fmt::format("http://127.0.0.1:{}", receiver.peer.port()),
                                                 "generic"};
        EXPECT_EQ(failure_of_post(settings), c.failure) << c.status_line;
        // Waiting for the script ensures request is read only after the script thread has written
        // it.
        ASSERT_TRUE(receiver.peer.wait_finished());
        // A URL with no path is posted to the target "/".
        EXPECT_THAT(receiver.request.head, testing::StartsWith("POST / HTTP/1.1\r\n"));
    }
}

TEST(PostWebhook, PostsOverTlsToAVerifiedReceiver) {
    TestPki pki;
    // With implicit TLS the receiver starts the handshake at the first byte, presenting a leaf for
    // the loopback names signed by the test CA.
    Receiver receiver("HTTP/1.1 200 OK", {.implicit_tls = pki.server(loopback_names())});
    const WebhookNotificationConfig settings{true, fmt::format("https://localhost:{}/in", receiver.peer.port()),
                                             "discord"};
    post_webhook(settings, "hello", {}, quick(pki.anchors()));
    ASSERT_TRUE(receiver.peer.wait_finished());
    // The client sends the URL host both as the TLS server name and in the Host header.
    EXPECT_EQ(receiver.sni, "localhost");
    EXPECT_THAT(receiver.request.head, HasSubstr("\r\nHost: localhost\r\n"));
    EXPECT_EQ(receiver.request.body, R"({"content":"hello"})");

    // The same receiver is refused when only the built-in roots are trusted.
    Receiver untrusted("HTTP/1.1 200 OK", {.implicit_tls = pki.server(loopback_names())});
    const WebhookNotificationConfig other{true, fmt::format("https://localhost:{}/in", untrusted.peer.port()),
                                          "generic"};
    // An identical certificate fails verification against the built-in roots, and the message
    // names only the host.
    EXPECT_EQ(failure_of_post(other, quick()),
              "TLS handshake with localhost failed: certificate verify failed: unable to get local issuer "
              "certificate");
    // The handshake fails before any HTTP bytes are sent, so the receiver's request head stays
    // empty.
    EXPECT_EQ(untrusted.request.head, "") << "nothing was posted";
}

TEST(PostWebhook, FailuresNeverShowTheAddress) {
    const std::string token = "T0KEN-s3cr3t";
    // Nothing listens on the port from free_loopback_port, so the first URL fails at connect.
    const std::uint16_t closed = free_loopback_port();
    net::NetOptions o = quick();
    int lookups = 0;
    // Counts lookups and returns no addresses, so a URL that got as far as name resolution would
    // still fail.
    o.resolver = [&](const std::string&, std::uint16_t) {
        ++lookups;
        return std::vector<platform::SocketAddress>{};
    };
    // Each URL hides the token in a different place: the path of a refused connection, the user
    // information, a path followed by CR LF and a header, and an unknown scheme.
    const std::vector<std::string> urls = {
        fmt::format("http://127.0.0.1:{}/hooks/{}", closed, token),
        fmt::format("https://bot:{}@hooks.example/x", token),
        fmt::format("https://hooks.example/{}\r\nX: y", token),
        fmt::format("hxxps://hooks.example/{}", token),
    };
    for (const auto& url : urls) {
        const std::string failure = failure_of_post({true, url, "generic"}, o);
        EXPECT_NE(failure, "") << url;
        // The token must not appear in the failure message for any of the four URLs.
        EXPECT_THAT(failure, Not(HasSubstr(token)));
    }
    // lookups stays zero across all four URLs, not just the one with user information.
    EXPECT_EQ(lookups, 0) << "an address with user information never reaches the resolver";
    // An empty URL fails with a message that names the setting and the environment variable.
    EXPECT_EQ(failure_of_post({true, "", "generic"}, o),
              "notification.webhook.url is empty (or set TARNWICK_WEBHOOK_URL)");
}

TEST(WebhookNotifier, PostsIncidentsAndAlertsAsStructuredPayloads) {
    std::vector<std::string> bodies;
    // Accepts two connections, one per send; each script reads one request and answers 200 with no
    // body.
    LoopbackPeer peer(
        [&](PeerStream& s) {
            bodies.push_back(read_http_request(s).body);
            s.write("HTTP/1.1 200 OK\r\n\r\n");
        },
        {.connections = 2});
    WebhookNotifier notifier({true, fmt::format("http://127.0.0.1:{}/", peer.port()), "generic"}, quick());
    EXPECT_EQ(notifier.name(), "webhook");
    // The generic format posts the structured payload itself, so each body equals the dumped
    // payload for the report or alert, in send order.
    notifier.send_incident(full_report());
    notifier.send_alert(bare_sample_alert());
    ASSERT_TRUE(peer.wait_finished(2));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], dump_json(incident_payload(full_report())));
    EXPECT_EQ(bodies[1], dump_json(alert_payload(bare_sample_alert())));
}

}  // namespace
}  // namespace tw
