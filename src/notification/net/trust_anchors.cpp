#include "notification/net/trust_anchors.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "core/process_exit.hpp"
#include "util/error.hpp"

namespace tw::net {

std::shared_ptr<const TrustAnchors> TrustAnchors::from_pem(std::span<const std::string_view> pems) {
    std::shared_ptr<TrustAnchors> anchors(new TrustAnchors());
    for (std::size_t i = 0; i < pems.size(); ++i) {
        const std::string_view pem = pems[i];
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        if (bio == nullptr) throw Error("out of memory reading trust anchors");
        const std::size_t before = anchors->certificates_.size();
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            anchors->certificates_.push_back(cert);
        }
        // The loop ends with a "no start line" error at the end of the text;
        // anything else is a damaged certificate.
        const unsigned long err = ERR_peek_last_error();
        const bool clean_end = ERR_GET_REASON(err) == PEM_R_NO_START_LINE;
        ERR_clear_error();
        BIO_free(bio);
        if (!clean_end || anchors->certificates_.size() == before)
            throw Error(fmt::format("trust anchor {} is not a readable PEM certificate", i));
    }
    return anchors;
}

TrustAnchors::~TrustAnchors() {
    for (X509* cert : certificates_) X509_free(cert);
}

const std::shared_ptr<const TrustAnchors>& builtin_trust_anchors() {
    static const std::shared_ptr<const TrustAnchors> anchors = [] {
        try {
            return TrustAnchors::from_pem(builtin_root_pems());
        } catch (const std::exception& e) {
            // The table is part of the program: a broken one is a build fault.
            abort_with_message(std::string("fatal error: built-in trust anchors: ") + e.what());
        }
    }();
    return anchors;
}

}  // namespace tw::net
