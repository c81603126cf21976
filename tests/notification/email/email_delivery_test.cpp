// E-mail delivery against peers on loopback: Debian's aiosmtpd for the real
// dialogue (STARTTLS, TLS from the first byte, AUTH, refusal of plain
// text), a scripted SMTP peer for replies a real server will not give, and
// a TLS peer standing in for the HTTP e-mail service.
#include "notification/email/email_delivery.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "notification/email/aiosmtpd_server.hpp"
#include "notification/net/loopback_peer.hpp"
#include "test_support.hpp"
#include "util/base64.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Gives every delivery a 5 s connect limit and a 10 s I/O limit so a hung peer fails the test
// rather than stalling it, and makes the host name unknown so the client greets with the loopback
// literal that SmtpEhlo expects for std::nullopt.
EmailDeliveryOptions test_options(std::shared_ptr<const net::TrustAnchors> trust) {
    EmailDeliveryOptions o;
    o.net.connect_timeout = 5s;
    o.net.io_timeout = 10s;
    o.net.trust = std::move(trust);
    o.host_name = [] { return std::optional<std::string>(); };
    return o;
}

// Plain SMTP settings aimed at a loopback peer on `port`, with one recipient and no credentials,
// so no AUTH is attempted unless a test sets a user name.
EmailNotificationConfig smtp_settings(std::uint16_t port) {
    EmailNotificationConfig s;
    s.enabled = true;
    s.smtp_host = "localhost";
    s.smtp_port = port;
    s.from_address = "tarnwick@corp.example";
    s.to_addresses = {"ops@corp.example"};
    return s;
}

// --- reply lines ------------------------------------------------------------

TEST(SmtpReplyLine, CodeAndContinuation) {
    struct Case {
        std::string line;
        int code;
        bool continued;
    };
    // A bare three-digit code counts as a final line; a '-' right after the code marks a
    // continuation line of a multi-line reply.
    for (const auto& c : std::vector<Case>{{"250 ok", 250, false},
                                           {"250-SIZE 1000", 250, true},
                                           {"250", 250, false},
                                           {"354 go ahead", 354, false}}) {
        const SmtpReplyLine r = parse_smtp_reply_line(c.line);
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.continued, c.continued) << c.line;
    }
    struct Bad {
        std::string line;
        std::string error;
    };
    // Lines too short to hold a code, and bare three-character lines that are not a number, fail
    // as a malformed reply; longer lines whose first three characters are not all digits fail on
    // the status code.
    for (const auto& c : std::vector<Bad>{{"", "malformed SMTP reply: ''"},
                                          {"25", "malformed SMTP reply: '25'"},
                                          {"abc", "malformed SMTP reply: 'abc'"},
                                          {"abc d", "malformed SMTP status code in 'abc d'"},
                                          {"2x0 ok", "malformed SMTP status code in '2x0 ok'"},
                                          // A code is three digits; no sign, no blank.
                                          {"+50 odd", "malformed SMTP status code in '+50 odd'"},
                                          {"+99-more", "malformed SMTP status code in '+99-more'"},
                                          {"+25", "malformed SMTP reply: '+25'"},
                                          {" 25 ok", "malformed SMTP status code in ' 25 ok'"}}) {
        EXPECT_EQ(failure_of([&] { parse_smtp_reply_line(c.line); }), c.error) << c.line;
    }
}

TEST(SmtpEhlo, FromTheHostName) {
    // A missing host name or a single label such as "web01" falls back to the loopback address
    // literal; an IPv4 address is bracketed as a literal; only a dotted name is sent as it is.
    EXPECT_EQ(ehlo_command(std::nullopt), "EHLO [127.0.0.1]");
    EXPECT_EQ(ehlo_command("web01"), "EHLO [127.0.0.1]");
    EXPECT_EQ(ehlo_command("10.0.0.5"), "EHLO [10.0.0.5]");
    EXPECT_EQ(ehlo_command("web01.corp.example"), "EHLO web01.corp.example");
}

// --- a scripted SMTP server -------------------------------------------------

// Answers each command by its verb and records every line it received
// (the message after DATA as one entry "<data>" with the raw text kept).
struct ScriptedSmtp {
    std::string greeting = "220 scripted ready";
    std::string ehlo_reply = "250-scripted\r\n250-SIZE 1000\r\n250 AUTH LOGIN";
    // Replaces the reply to a line when it returns one.
    std::function<std::optional<std::string>(const std::string& line)> override_reply;
    std::optional<TestCertificate> starttls;
    std::vector<std::string> lines;
    std::string data;

    // Each recorded line has its line ending stripped, so tests compare bare commands; AUTH lines
    // are kept as sent, which is how the base64 user name and password become visible to the test.
    void serve(PeerStream& s) {
        s.write(greeting + "\r\n");
        int auth_step = 0;
        for (;;) {
            std::string line = s.read_line();
            // An empty read carries no line ending, so it can only mean the client closed the
            // connection.
            if (line.empty()) return;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            lines.push_back(line);
            // An override is consulted before any built-in handling, so it can refuse even EHLO,
            // DATA or QUIT; a refused DATA never enters the message-reading branch.
            if (override_reply) {
                if (auto reply = override_reply(line)) {
                    s.write(*reply + "\r\n");
                    continue;
                }
            }
            // AUTH LOGIN takes two more lines: the user name raises auth_step from 1 to 2 and gets
            // a 334 prompt, and the password raises it to 3, gets 235, and resets the step so
            // later lines go back to the verb dispatch.
            if (auth_step > 0) {
                s.write(++auth_step == 3 ? "235 welcome\r\n" : "334 UGFzc3dvcmQ6\r\n");
                if (auth_step == 3) auth_step = 0;
            } else if (line.starts_with("EHLO")) {
                s.write(ehlo_reply + "\r\n");
            } else if (line == "STARTTLS") {
                if (!starttls) {
                    s.write("454 TLS not available\r\n");
                    continue;
                }
                s.write("220 go ahead\r\n");
                // The handshake runs on the same stream; if it fails there is no secure channel to
                // go on with, so the session ends.
                if (!s.start_tls(*starttls)) return;
            } else if (line == "AUTH LOGIN") {
                auth_step = 1;
                s.write("334 VXNlcm5hbWU6\r\n");
            } else if (line == "DATA") {
                s.write("354 end with .\r\n");
                // The message text is kept raw, with its CRLFs and any dot-stuffing, up to the
                // lone "." line; an empty read ends the loop too, so a client that closes
                // mid-message does not hang the peer.
                for (std::string d; (d = s.read_line()) != ".\r\n" && !d.empty();) data += d;
                lines.push_back("<data>");
                s.write("250 queued\r\n");
            } else if (line == "QUIT") {
                s.write("221 bye\r\n");
                return;
            } else {
                s.write("250 ok\r\n");
            }
        }
    }
};

TEST(SmtpDelivery, TlsFromTheFirstByteWithAuth) {
    TestPki pki;
    ScriptedSmtp smtp;
    // The peer does TLS from the first byte, so the scripted server itself is never asked for
    // STARTTLS.
    LoopbackPeer peer([&](PeerStream& s) { smtp.serve(s); }, {.implicit_tls = pki.server(loopback_names())});
    EmailDeliveryOptions o = test_options(pki.anchors());
    // Setting the implicit-TLS port to the peer's own port makes the client start TLS on connect
    // instead of issuing STARTTLS.
    o.implicit_tls_port = peer.port();
    EmailNotificationConfig s = smtp_settings(peer.port());
    s.smtp_username = "mailer";
    s.smtp_password = "app-password";
    s.to_addresses = {"a@corp.example", "b@corp.example", "c@corp.example"};
    // The body starts with a dot and uses a bare LF, so the raw DATA should show the dot doubled
    // and the line ending turned into CRLF.
    send_email(s, "Subject", ".hidden line\nend", {}, o);
    ASSERT_TRUE(peer.wait_finished());
    // The peer's TLS handshake succeeded on the first bytes: no STARTTLS.
    EXPECT_THAT(smtp.lines, ElementsAre("EHLO [127.0.0.1]", "AUTH LOGIN", base64_encode("mailer"),
                                        base64_encode("app-password"), "MAIL FROM:<tarnwick@corp.example>",
                                        "RCPT TO:<a@corp.example>", "RCPT TO:<b@corp.example>",
                                        "RCPT TO:<c@corp.example>", "DATA", "<data>", "QUIT"));
    // All recipients appear in one To header, joined by ", ", while each still gets its own RCPT
    // TO.
    EXPECT_THAT(smtp.data, HasSubstr("\r\nTo: a@corp.example, b@corp.example, c@corp.example\r\n"));
    EXPECT_THAT(smtp.data, HasSubstr("\r\n\r\n..hidden line\r\nend\r\n"));
}

TEST(SmtpDelivery, StopsAtTheFirstRefusal) {
    TestPki pki;
    struct Case {
        std::string name;
        std::string greeting;
        std::function<std::optional<std::string>(const std::string&)> reply;
        std::string failure;
        std::string last_line;  // the last command the server saw
    };
    // The greeting case expects an empty last line because the client sends nothing after a
    // refused greeting.
    const std::vector<Case> cases = {
        {"greeting", "554 go away", nullptr, "SMTP server rejected connection greeting (got 554, expected 220)", ""},
        {"second recipient",
         "220 ok",
         [](const std::string& l) -> std::optional<std::string> {
             if (l == "RCPT TO:<b@corp.example>") return "550 no such user";
             return std::nullopt;
         },
         "SMTP server rejected RCPT TO (got 550, expected 250)", "RCPT TO:<b@corp.example>"},
        {"message body",
         "220 ok",
         [](const std::string& l) -> std::optional<std::string> {
             if (l == "DATA") return "554 no thanks";
             return std::nullopt;
         },
         "SMTP server rejected DATA (got 554, expected 354)", "DATA"},
    };
    for (const auto& c : cases) {
        ScriptedSmtp smtp;
        smtp.greeting = c.greeting;
        smtp.override_reply = c.reply;
        // STARTTLS is offered so the client gets past it and reaches the step each case refuses.
        smtp.starttls = pki.server(loopback_names());
        LoopbackPeer peer([&](PeerStream& s) { smtp.serve(s); });
        EmailNotificationConfig s = smtp_settings(peer.port());
        s.to_addresses = {"a@corp.example", "b@corp.example", "c@corp.example"};
        // The client's error names the refused command with the code received and the one
        // expected.
        EXPECT_EQ(failure_of([&] { send_email(s, "x", "y", {}, test_options(pki.anchors())); }), c.failure) << c.name;
        ASSERT_TRUE(peer.wait_finished()) << c.name;
        // The refused command being the last line recorded shows the client sent nothing after it:
        // no further RCPT, no DATA and no QUIT.
        EXPECT_EQ(smtp.lines.empty() ? "" : smtp.lines.back(), c.last_line) << c.name;
    }
}

TEST(SmtpDelivery, AMisbehavingServerFailsInBoundedTimeNamingTheStep) {
    struct Case {
        std::string name;
        std::function<void(PeerStream&)> script;
        std::string failure;
    };
    // Shared with the peer thread of the endless-reply case, whose write loop only stops when this
    // is set.
    std::atomic<bool> stop{false};
    const std::vector<Case> cases = {
        {"silent", [](PeerStream& s) { s.read_to_end(); },
         "SMTP connection greeting: reading from socket: timed out"},
        {"line without end",
         [](PeerStream& s) {
             s.write("220 " + std::string(100, 'x'));
             s.read_to_end();
         },
         "SMTP connection greeting: reading from socket: timed out"},
        {"closes mid-reply",
         [](PeerStream& s) {
             s.write("220 ok\r\n");
             s.read_line();
             // The peer returns right after writing the partial "25", closing the connection, so
             // the client's last reply line is those two bytes and it fails on parsing them, not
             // on a timeout.
             s.write("250-first\r\n25");
         },
         "SMTP EHLO: malformed SMTP reply: '25'"},
        {"endless reply",
         [&](PeerStream& s) {
             s.write("220 ok\r\n");
             s.read_line();
             const std::string lines = [] {
                 std::string out;
                 // About 18 KB per write, repeated until stop is set, so only the client's
                 // reply-size cap can end the EHLO read.
                 for (int i = 0; i < 1000; ++i) out += "250-more and more\r\n";
                 return out;
             }();
             while (!stop) s.write(lines);
         },
         "SMTP EHLO: reply longer than 131074 bytes"},
    };
    for (const auto& c : cases) {
        // Reset for each case so a previous case's true does not end the next peer's script at
        // once.
        stop = false;
        LoopbackPeer peer(c.script);
        // No trust anchors are needed: every case fails before STARTTLS.
        EmailDeliveryOptions o = test_options(nullptr);
        // A short I/O limit keeps the timeout cases fast; the failure text must still name the
        // step that timed out.
        o.net.io_timeout = 300ms;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(failure_of([&] { send_email(smtp_settings(peer.port()), "x", "y", {}, o); }), c.failure) << c.name;
        // Generous: the point is that the wait ends, also on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << c.name;
        // Lets the endless writer leave its loop so its connection can wind down before the next
        // case.
        stop = true;
    }
}

// --- a real SMTP server -----------------------------------------------------

class WithAiosmtpd : public testing::Test {
protected:
    void SetUp() override {
        // Skips the whole fixture where the Python SMTP package is missing, instead of failing.
        if (!AiosmtpdServer::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    }
    TestPki pki;
};

// Turns every CRLF into LF so content read back by the mail parser compares with the expected LF
// text whatever line ending the parser keeps; a bare CR left by the builder would stay visible and
// break the comparison.
std::string joined_lf(std::string text) {
    for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.replace(at, 2, "\n");
    return text;
}

TEST_F(WithAiosmtpd, RefusesToDeliverWithoutStarttls) {
    AiosmtpdServer server;  // offers no STARTTLS
    EmailNotificationConfig s = smtp_settings(server.port());
    s.smtp_username = "mailer";
    s.smtp_password = "pw";
    // Credentials are configured, yet the refused STARTTLS must end delivery before any AUTH or
    // MAIL is sent.
    EXPECT_EQ(failure_of([&] { send_email(s, "x", "y", {}, test_options(pki.anchors())); }),
              "SMTP server rejected STARTTLS (got 454, expected 220)");
    EXPECT_THAT(server.events(), IsEmpty()) << "nothing was sent in plain text";
}

TEST_F(WithAiosmtpd, DeliversOverStarttlsAndOverTlsFromTheFirstByteWithAuth) {
    // 1990 'L's plus a blank and a three-byte word make a 1996-byte line, past the 998-byte limit
    // for 8bit text, so the text part must go out quoted-printable.
    const std::string long_line = std::string(1990, 'L') + " \xC3\xA9nd";
    // The body mixes a line starting with a dot, a bare CR and trailing empty lines; each must
    // come back as written, with the bare CR read as a line break.
    const std::string body = "Alert for jdoe\n.starts with a dot\nbare\rcarriage return\n" + long_line + "\n\n\n";
    const std::vector<EmailAttachment> attachments = {
        {"INC-1.html", "text/html; charset=utf-8", "<html><body>caf\xC3\xA9</body></html>"},
        {"INC-1.json", "application/json", "{\"incident_id\": \"INC-1\"}"},
    };
    // false delivers over STARTTLS on a plain port, true over TLS from the first byte; both must
    // log in and arrive encrypted.
    for (bool implicit : {false, true}) {
        AiosmtpdServer server({.tls = pki.server(loopback_names()), .implicit_tls = implicit,
                               .auth = std::pair<std::string, std::string>{"mailer", "app-password"}});
        EmailNotificationConfig s = smtp_settings(server.port());
        s.smtp_username = "mailer";
        s.smtp_password = "app-password";
        s.to_addresses = {"a@corp.example", "b@corp.example", "c@corp.example"};
        EmailDeliveryOptions o = test_options(pki.anchors());
        if (implicit) o.implicit_tls_port = server.port();
        send_email(s, "Incident \u2014 CPU", body, attachments, o);

        const auto messages = server.messages();
        ASSERT_EQ(messages.size(), 1u) << implicit;
        const auto& m = messages[0];
        EXPECT_TRUE(m["tls"].get<bool>()) << implicit;
        EXPECT_EQ(m["login"], "mailer");
        EXPECT_EQ(m["mail_from"], "tarnwick@corp.example");
        EXPECT_EQ(m["rcpt_tos"], nlohmann::json({"a@corp.example", "b@corp.example", "c@corp.example"}));
        EXPECT_EQ(m["headers"]["Subject"], "Incident \u2014 CPU");
        const auto& parts = m["parts"];
        // The text part followed by the two attachments in their given order.
        ASSERT_EQ(parts.size(), 3u);
        EXPECT_EQ(parts[0]["transfer_encoding"], "quoted-printable");
        EXPECT_EQ(joined_lf(parts[0]["content"]),
                  "Alert for jdoe\n.starts with a dot\nbare\ncarriage return\n" + long_line + "\n\n\n");
        EXPECT_EQ(parts[1]["filename"], "INC-1.html");
        // The parser reports the content type without its charset parameter.
        EXPECT_EQ(parts[1]["content_type"], "text/html");
        EXPECT_EQ(parts[1]["content"], attachments[0].content);
        EXPECT_EQ(parts[2]["filename"], "INC-1.json");
        EXPECT_EQ(parts[2]["content"], attachments[1].content);
        // Every CR on the wire ends a line.
        const std::string raw = m["raw"];
        // Scans every CR in the raw message; a CR not followed by LF would fail here.
        for (std::size_t at = raw.find('\r'); at != std::string::npos; at = raw.find('\r', at + 1))
            ASSERT_EQ(raw[at + 1], '\n') << "bare CR at " << at;
    }
}

// Long subjects and recipient lists go out folded, within the line limits,
// and a real mail parser reads them back as they were.
TEST_F(WithAiosmtpd, LongHeadersAreFoldedAndReadBackWhole) {
    // No auth is configured, so the client sends no credentials and only STARTTLS is exercised.
    AiosmtpdServer server({.tls = pki.server(loopback_names())});
    EmailNotificationConfig s = smtp_settings(server.port());
    s.to_addresses.clear();
    std::string joined;
    for (int i = 0; i < 40; ++i) {
        s.to_addresses.push_back("operator" + std::to_string(i) + "@operations.corp.example");
        joined += (i ? ", " : "") + s.to_addresses.back();
    }
    // A 400-character name has no blank to fold at, so a plain-text subject holding it cannot keep
    // within 78 characters.
    const std::string host = "srv-" + std::string(400, 'h') + ".corp.example";
    const std::vector<std::string> subjects = {
        "[Tarnwick] HIGH security alert on " + host + " \u2014 caf\u00e9 \u20ac\u20ac\u20ac " + std::string(100, 't'),
        "[Tarnwick] Test Notification from " + host + " with words to fold",
        "[Tarnwick] Test Notification from " + std::string(1200, 'x'),
    };
    for (const std::string& subject : subjects) send_email(s, subject, "body", {}, test_options(pki.anchors()));

    // Waits for all three messages rather than only the first.
    const auto messages = server.messages(subjects.size());
    ASSERT_EQ(messages.size(), subjects.size());
    for (std::size_t i = 0; i < subjects.size(); ++i) {
        const auto& m = messages[i];
        EXPECT_EQ(m["headers"]["Subject"], subjects[i]);
        EXPECT_EQ(m["headers"]["To"], joined);
        EXPECT_EQ(m["rcpt_tos"].size(), 40u);
        const std::string raw = m["raw"];
        const std::string head = raw.substr(0, raw.find("\r\n\r\n"));
        std::size_t start = 0;
        // Walks every header line; start moves past each CRLF, and the piece after the last CRLF
        // is measured to the end of the head.
        for (std::size_t end = 0; end != std::string::npos; start = end + 2) {
            end = head.find("\r\n", start);
            const std::size_t length = (end == std::string::npos ? head.size() : end) - start;
            // Only the second subject, plain ASCII with one word longer than 78 characters, is
            // allowed the 998-byte hard limit; the first has non-ASCII text and the third a
            // 1200-byte word, so both go out as encoded words within 78 per line.
            EXPECT_LE(length, i == 1 ? 998u : 78u) << head.substr(start, 100);
        }
    }
}

TEST_F(WithAiosmtpd, WrongPasswordAndNoUser) {
    AiosmtpdServer server({.tls = pki.server(loopback_names()),
                           .auth = std::pair<std::string, std::string>{"mailer", "right"}});
    EmailNotificationConfig s = smtp_settings(server.port());
    s.smtp_username = "mailer";
    s.smtp_password = "wrong";
    EXPECT_EQ(failure_of([&] { send_email(s, "x", "y", {}, test_options(pki.anchors())); }),
              "SMTP server rejected AUTH password (check your app password / SMTP credentials) (got 535, expected 235)");
    // The only event is the AUTH attempt: after the 535 no MAIL or RCPT follows.
    EXPECT_THAT(server.events(), ElementsAre("AUTH LOGIN"));

    AiosmtpdServer open_relay({.tls = pki.server(loopback_names())});
    // smtp_settings has no user name, so this delivery must succeed without any AUTH.
    send_email(smtp_settings(open_relay.port()), "x", "y", {}, test_options(pki.anchors()));
    EXPECT_THAT(open_relay.events(), ElementsAre("MAIL tarnwick@corp.example", "RCPT ops@corp.example"))
        << "no AUTH without a user name";
}

TEST_F(WithAiosmtpd, RefusesAServerItCannotVerify) {
    // Run over STARTTLS and over TLS from the first byte, since verification happens at a
    // different step in each.
    for (bool implicit : {false, true}) {
        AiosmtpdServer server({.tls = pki.server(loopback_names()), .implicit_tls = implicit});
        EmailNotificationConfig s = smtp_settings(server.port());
        s.smtp_username = "mailer";
        s.smtp_password = "pw";
        EmailDeliveryOptions o = test_options(nullptr);  // the built-in roots only
        if (implicit) o.implicit_tls_port = server.port();
        // The test CA is not among the built-in roots, so the server's chain cannot be verified.
        const std::string reason =
            "TLS handshake with localhost failed: certificate verify failed: unable to get local issuer certificate";
        EXPECT_EQ(failure_of([&] { send_email(s, "x", "y", {}, o); }),
                  implicit ? "SMTP connection greeting: reading from socket: " + reason
                           : "SMTP post-STARTTLS EHLO: " + reason);
        EXPECT_THAT(server.events(), IsEmpty());
    }
}

// --- settings refused before any connection ---------------------------------

TEST(EmailDelivery, UnusableSettingsFailBeforeConnecting) {
    struct Case {
        std::string name;
        std::function<void(EmailNotificationConfig&)> change;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"provider", [](auto& s) { s.provider = "Resend"; },
         "unknown notification.email.provider 'Resend' (expected \"smtp\" or \"resend\")"},
        {"host", [](auto& s) { s.smtp_host = ""; }, "notification.email.smtp_host is empty"},
        {"from", [](auto& s) { s.from_address = "a@x>\r\nRCPT TO:<victim@y"; },
         "notification.email.from_address must not contain a line break"},
        {"to", [](auto& s) { s.to_addresses.push_back("b@y\nBcc: z@w"); },
         "notification.email.to_addresses must not contain a line break"},
        {"long from", [](auto& s) { s.from_address = std::string(243, 'a') + "@corp.example"; },
         "notification.email.from_address must not be longer than 254 bytes"},
        {"long to", [](auto& s) { s.to_addresses.push_back(std::string(243, 'b') + "@corp.example"); },
         "notification.email.to_addresses must not hold an address longer than 254 bytes"},
        {"key", [](auto& s) { s.provider = "resend"; s.resend_api_key = "re_123\r\nX-Evil: 1"; },
         "notification.email.resend_api_key must not contain a line break"},
        {"empty key", [](auto& s) { s.provider = "resend"; }, "notification.email.resend_api_key is empty"},
    };
    for (const auto& c : cases) {
        // Starts from valid settings on a host that only the stub resolver below could look up, so
        // each case changes exactly one thing.
        EmailNotificationConfig s = smtp_settings(25);
        s.smtp_host = "smtp.test";
        c.change(s);
        EmailDeliveryOptions o = test_options(nullptr);
        int lookups = 0;
        // Counts lookups: every case must be refused before name resolution, so the count stays
        // zero.
        o.net.resolver = [&](const std::string&, std::uint16_t) {
            ++lookups;
            return std::vector<platform::SocketAddress>{};
        };
        EXPECT_EQ(failure_of([&] { send_email(s, "x", "y", {}, o); }), c.failure) << c.name;
        EXPECT_EQ(lookups, 0) << c.name;
    }
}

// --- the HTTP e-mail service ------------------------------------------------

struct EmailService {
    // The peer answers with TLS from the first byte, records the one HTTP request it reads and
    // replies with the canned response.
    EmailService(const TestPki& pki, std::string response)
        : peer(
              [this, response](PeerStream& s) {
                  request = read_http_request(s);
                  s.write(response);
              },
              {.implicit_tls = pki.server(loopback_names())}) {}
    // request is declared before peer, so it is built before peer's constructor can start serving
    // into it, and it is destroyed only after peer.
    HttpRequest request;
    LoopbackPeer peer;
};

EmailNotificationConfig service_settings() {
    // The SMTP port plays no part once the provider is the HTTP service.
    EmailNotificationConfig s = smtp_settings(0);
    s.provider = "resend";
    s.resend_api_key = "re_test_key";
    s.to_addresses = {"a@corp.example", "b@corp.example"};
    return s;
}

EmailDeliveryOptions service_options(const TestPki& pki, const EmailService& service) {
    EmailDeliveryOptions o = test_options(pki.anchors());
    // Points the HTTP service client at the loopback peer instead of its usual host and port, with
    // the test CA trusted.
    o.http_api_host = "localhost";
    o.http_api_port = service.peer.port();
    return o;
}

TEST(HttpEmailService, PostsTheMessageAsJson) {
    TestPki pki;
    EmailService service(pki, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"id\":\"1\"}");
    // The body keeps its CRLF in the JSON text and the attachment goes as base64, with no content
    // type sent for it.
    send_email(service_settings(), "Subject \u2014 x", "line\r\nnext", {{"r.json", "application/json", "{}"}},
               service_options(pki, service));
    ASSERT_TRUE(service.peer.wait_finished());
    const std::string body =
        "{\"from\":\"tarnwick@corp.example\",\"to\":[\"a@corp.example\",\"b@corp.example\"],"
        "\"subject\":\"Subject \u2014 x\",\"text\":\"line\\r\\nnext\","
        "\"attachments\":[{\"filename\":\"r.json\",\"content\":\"e30=\"}]}";
    // The whole request is fixed byte for byte: path, bearer key from the settings, a
    // Content-Length matching the JSON, and Connection: close.
    EXPECT_EQ(service.request.raw(), fmt::format("POST /emails HTTP/1.1\r\n"
                                                 "Host: localhost\r\n"
                                                 "Authorization: Bearer re_test_key\r\n"
                                                 "Content-Type: application/json\r\n"
                                                 "Content-Length: {}\r\n"
                                                 "Connection: close\r\n\r\n{}",
                                                 body.size(), body));
}

TEST(HttpEmailService, ARefusalShowsTheStatusAndTheStartOfTheResponse) {
    TestPki pki;
    const std::string long_text(600, '\xC3');  // not UTF-8: each byte reads as U+FFFD
    struct Case {
        std::string response;
        std::string failure;
    };
    // The status line and blank line take 37 bytes.
    const std::string head422 = "HTTP/1.1 422 Unprocessable Entity\r\n\r\n";
    std::string excerpt = head422;
    while (excerpt.size() < head422.size() + 3 * (500 - head422.size())) excerpt += "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {head422 + long_text, "Resend API returned 422: " + excerpt},
        {"garbage\r\n\r\n", "Resend API returned 0: garbage\r\n\r\n"},
        {"", "Resend API returned 0: "},
        {"HTTP/1.1 201 Created\r\n\r\n" + std::string(3 << 20, 'x'), ""},  // read up to 1 MiB only
    };
    for (const auto& c : cases) {
        EmailService service(pki, c.response);
        // The error carries the response as received; shown, its line
        // breaks are escaped.
        EXPECT_EQ(failure_of([&] { send_email(service_settings(), "x", "y", {}, service_options(pki, service)); }),
                  escape_for_display(c.failure))
            << c.response.substr(0, 30);
    }
}

}  // namespace
}  // namespace tw
