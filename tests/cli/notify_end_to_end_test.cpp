// Outbound notifications through the tarnwick binary: `test-email` against
// real SMTP servers it must refuse, and `run` posting a raised alert to a
// plain-HTTP webhook in each of its four forms.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "notification/email/aiosmtpd_server.hpp"
#include "notification/net/loopback_peer.hpp"
#include "running_binary.hpp"
#include "test_support.hpp"

namespace tw {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Every run's environment: NO_COLOR set to "1" and SPDLOG_LEVEL mapped to nullopt, so the
// exact-text assertions on stdout and stderr see the same output on every machine.
const std::map<std::string, std::optional<std::string>> kQuietEnv = {{"NO_COLOR", "1"},
                                                                     {"SPDLOG_LEVEL", std::nullopt}};

// Builds an email section pointed at the fake server's port on localhost; the password is a marker
// that the tests then search for in every output stream.
std::string email_config(std::uint16_t port) {
    return "[notification.email]\n"
           "enabled = true\n"
           "smtp_host = \"localhost\"\n"
           "smtp_port = " +
           std::to_string(port) +
           "\n"
           "smtp_username = \"mailer\"\n"
           "smtp_password = \"pw-SECRET-1\"\n"
           "from_address = \"tarnwick@corp.example\"\n"
           "to_addresses = [\"ops@corp.example\"]\n";
}

class TestEmailCommand : public testing::Test {
protected:
    void SetUp() override {
        // Skips the test before any server is started when the Python SMTP server cannot run here.
        if (!AiosmtpdServer::available()) GTEST_SKIP() << "python3-aiosmtpd is not installed";
    }

    // Rewrites the configuration file in the fixture's temporary folder on each call, then runs
    // the real binary's `test-email` command with the given environment.
    ProcessResult run(std::uint16_t port, std::map<std::string, std::optional<std::string>> env = kQuietEnv) {
        const auto config = dir.path() / "tarnwick.toml";
        write_file(config, email_config(port));
        return run_process({tarnwick_binary(), "--config", config.string(), "test-email"}, env);
    }

    // The checks both failures share: the settings header and the host line with the port are
    // printed, no success is claimed, and the password appears in neither stdout nor stderr.
    void expect_settings_printed_and_no_secret(const ProcessResult& r, std::uint16_t port) {
        EXPECT_THAT(r.out, testing::StartsWith("Testing email notification configuration...\nConfiguration: "));
        EXPECT_THAT(r.out, HasSubstr("\nHost:     localhost:" + std::to_string(port) + "\n"));
        EXPECT_THAT(r.out, Not(HasSubstr("SUCCESS")));
        EXPECT_THAT(r.out + r.err, Not(HasSubstr("pw-SECRET-1")));
    }

    // Lives as long as the fixture and holds the configuration file and any certificate files
    // written for the run.
    TempDir dir;
};

TEST_F(TestEmailCommand, FailsAtStarttlsWhenTheServerOffersNone) {
    AiosmtpdServer server;
    const ProcessResult r = run(server.port());
    // Exit code 2 is the failure code both refusals expect; this server offers no TLS, so STARTTLS
    // is answered with 454 and the command stops before logging in.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "error: SMTP server rejected STARTTLS (got 454, expected 220)\n");
    expect_settings_printed_and_no_secret(r, server.port());
    EXPECT_THAT(server.events(), IsEmpty()) << "nothing was sent";
}

TEST_F(TestEmailCommand, FailsAtTheHandshakeWithAnUntrustedServer) {
    // A certificate for the loopback names that nothing trusts; the server speaks TLS with it
    // after STARTTLS.
    const TestCertificate self_signed = TestPki::self_signed(loopback_names());
    AiosmtpdServer server({.tls = self_signed});
    // Offering the certificate through the environment changes nothing.
    const auto [cert, key] = self_signed.write(dir.path(), "offered");
    // Copies the quiet environment and adds both certificate variables; the expected handshake
    // error shows the binary still refuses the certificate.
    auto env = kQuietEnv;
    env["SSL_CERT_FILE"] = cert.string();
    env["SSL_CERT_DIR"] = dir.path().string();
    const ProcessResult r = run(server.port(), env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err,
              "error: SMTP post-STARTTLS EHLO: TLS handshake with localhost failed: certificate verify failed: "
              "self-signed certificate\n");
    expect_settings_printed_and_no_secret(r, server.port());
    EXPECT_THAT(server.events(), IsEmpty()) << "nothing was sent";
}

// `run` with a custom rule that alerts on the agent's own start event, so
// an alert is raised as soon as the agent runs.
std::string webhook_config(const TempDir& dir, std::uint16_t port, const std::string& format) {
    // Storage goes inside the test's folder, and the webhook URL carries a token in both its path
    // and its query, so the test can check that it is sent but never logged.
    return "[storage]\nbase_dir = " + toml_path(dir.path() / "data") +
           "\n"
           "[notification.webhook]\n"
           "enabled = true\n"
           "url = \"http://127.0.0.1:" +
           std::to_string(port) +
           "/hooks/T0KEN-s3cr3t?via=tarnwick\"\n"
           "format = \"" +
           format +
           "\"\n"
           "[[security.rules.custom]]\n"
           "id = \"agent-start\"\n"
           "description = \"The agent started\"\n"
           "severity = \"critical\"\n"
           "action = \"agent.started\"\n";
}

TEST(RunWithWebhook, DeliversARaisedAlertInEachForm) {
    // Each format gets its own receiver, folder and agent, so no request or store carries over
    // between iterations.
    for (const std::string format : {"generic", "slack", "teams", "discord"}) {
        HttpRequest request;
        // The handler reads exactly one request and answers 204; `request` is written on the
        // peer's side and read only after `finished()` has counted the exchange.
        LoopbackPeer receiver([&](PeerStream& s) {
            request = read_http_request(s);
            s.write("HTTP/1.1 204 No Content\r\n\r\n");
        });
        TempDir dir;
        const auto config = dir.path() / "tarnwick.toml";
        write_file(config, webhook_config(dir, receiver.port(), format));

        RunningBinary agent({"--config", config.string(), "run"});
        // Polls every 50 ms until the receiver has handled one request, the agent has exited on
        // its own, or 60 s have passed.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (receiver.finished() == 0 && agent.alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        // The agent is stopped by interrupt and must still exit with 0; the ASSERT stops this
        // iteration before `request` is read if nothing arrived.
        agent.interrupt();
        EXPECT_EQ(agent.finish(), 0) << format << "\n" << agent.err();
        ASSERT_EQ(receiver.finished(), 1) << format << "\n" << agent.err();

        // The request line keeps the URL's path and query as configured, and the Host header
        // carries no port.
        EXPECT_THAT(request.head, testing::StartsWith("POST /hooks/T0KEN-s3cr3t?via=tarnwick HTTP/1.1\r\n"
                                                      "Host: 127.0.0.1\r\n"))
            << format;
        const auto body = nlohmann::json::parse(request.body);
        if (format == "generic") {
            EXPECT_EQ(body["type"], "alert");
            EXPECT_EQ(body["alert"]["rule"], "custom.agent-start");
            EXPECT_EQ(body["alert"]["severity"], "critical");
        } else {
            // Discord's body uses "content" and the Slack and Teams bodies use "text"; in each of
            // them that key is the only one.
            const std::string key = format == "discord" ? "content" : "text";
            ASSERT_EQ(body.size(), 1u) << format;
            EXPECT_THAT(body[key].get<std::string>(), testing::StartsWith("\U0001F534 *Tarnwick* [CRITICAL] "));
            EXPECT_THAT(body[key].get<std::string>(), HasSubstr("\nRule: custom.agent-start"));
        }
        EXPECT_THAT(agent.out(), HasSubstr("SECURITY ALERT")) << "the console got it too";
        // The token is part of the URL, so this proves that the URL never reaches stderr, even
        // though the request was sent to it.
        EXPECT_THAT(agent.err(), Not(HasSubstr("T0KEN"))) << "the address never reaches the log";
        EXPECT_THAT(agent.err(), Not(HasSubstr("notification failed")));
    }
}

}  // namespace
}  // namespace tw
