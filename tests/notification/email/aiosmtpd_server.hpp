// A real SMTP server for the e-mail tests: Debian's aiosmtpd, started with
// /usr/bin/python3 on a free loopback port (see
// fixtures/smtp/aiosmtpd_peer.py), recording every accepted message and
// every MAIL, RCPT and AUTH it saw.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "background_process.hpp"
#include "notification/net/test_pki.hpp"
#include "test_support.hpp"

namespace tw {

struct AiosmtpdOptions {
    std::optional<TestCertificate> tls;  // offer STARTTLS with it
    bool implicit_tls = false;           // TLS from the first byte instead
    std::optional<std::pair<std::string, std::string>> auth;  // user, password
};

class AiosmtpdServer {
public:
    static constexpr const char* kPython = "/usr/bin/python3";
    // Debian's aiosmtpd is importable by the system interpreter.
    static bool available();

    explicit AiosmtpdServer(const AiosmtpdOptions& options = {});  // throws when it does not start

    std::uint16_t port() const { return port_; }
    // The accepted messages, once there are `count` or the wait is over.
    std::vector<nlohmann::json> messages(std::size_t count = 1);
    // The MAIL, RCPT and AUTH lines seen so far.
    std::vector<std::string> events();

private:
    TempDir dir_;
    std::unique_ptr<BackgroundProcess> process_;
    std::uint16_t port_ = 0;
};

}  // namespace tw
