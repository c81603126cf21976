// The root certificates that outbound TLS trusts.
//
// The agent's own set is compiled in (builtin_roots.cpp, generated from a
// published set of public web roots): neither the system store nor any
// environment variable or setting adds to it. Tests hand their own anchors
// to the connection options instead.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tw::net {

class TrustAnchors {
public:
    // Every certificate of the PEM texts, in order. Throws when a text holds
    // no certificate or one that cannot be read.
    static std::shared_ptr<const TrustAnchors> from_pem(std::span<const std::string_view> pems);
    static std::shared_ptr<const TrustAnchors> from_pem(std::string_view pem) {
        return from_pem(std::span<const std::string_view>(&pem, 1));
    }

    ~TrustAnchors();
    TrustAnchors(const TrustAnchors&) = delete;
    TrustAnchors& operator=(const TrustAnchors&) = delete;

    const std::vector<X509*>& certificates() const { return certificates_; }

private:
    TrustAnchors() = default;
    std::vector<X509*> certificates_;
};

// The compiled-in roots as PEM texts, one certificate each.
std::span<const std::string_view> builtin_root_pems();

// The compiled-in roots, parsed once.
const std::shared_ptr<const TrustAnchors>& builtin_trust_anchors();

}  // namespace tw::net
