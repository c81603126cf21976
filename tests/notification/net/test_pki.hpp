// A certificate authority made at test run time, and server certificates
// it signs (or that sign themselves), as PEM texts. Nothing is committed:
// committed certificates would expire and break the suite later.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "notification/net/trust_anchors.hpp"

namespace tw {

struct TestCertificate {
    std::string cert_pem;
    std::string key_pem;

    // Writes "{stem}.crt" and "{stem}.key" into `dir`; returns the two paths.
    std::pair<std::filesystem::path, std::filesystem::path> write(const std::filesystem::path& dir,
                                                                  const std::string& stem) const;
};

struct CertificateNames {
    std::vector<std::string> dns;
    std::vector<std::string> ips;
};

class TestPki {
public:
    TestPki();  // a new CA key and certificate
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::string& ca_pem() const { return ca_pem_; }
    // The CA as the only trust anchor.
    std::shared_ptr<const net::TrustAnchors> anchors() const;

    // A server certificate for the names signed by the CA; `expired` makes
    // one whose validity ended yesterday.
    TestCertificate server(const CertificateNames& names, bool expired = false) const;
    // A server certificate for the names that signs itself.
    static TestCertificate self_signed(const CertificateNames& names);

private:
    struct Keys;
    std::unique_ptr<Keys> keys_;
    std::string ca_pem_;
};

// The names of the loopback server: DNS "localhost", IP 127.0.0.1 and ::1.
CertificateNames loopback_names();

}  // namespace tw
