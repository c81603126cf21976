/*
 * Generates a certificate authority with OpenSSL at run time, issues P-256 leaf certificates from
 * it or self-signed ones, and hands them out as PEM text. make_cert does all the building and
 * signing. The constructor signs the CA with its own key, and server() signs leaves with the CA
 * key held in the hidden Keys struct, so that key never leaves this file. Leaves carry serverAuth
 * usage and subject alternative names built from CertificateNames, which is what a client checks
 * against the host it dialled.
 */
#include "notification/net/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

#include "test_support.hpp"

namespace tw {

namespace {

// These deleters let unique_ptr release the OpenSSL objects on every path, including when check()
// throws partway through a build.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Every OpenSSL failure here becomes an exception, so a broken setup fails the test instead of
// yielding a half-made certificate.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

// Setting both issuer and subject in the context lets "keyid:always" read the issuer's subject key
// identifier. X509_add_ext stores a copy, so the local extension is freed right after.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A certificate for `key` named `cn`, signed by `issuer_key` (issued by
// `issuer`, or by itself when `issuer` is null).
Cert make_cert(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuer_key, bool ca,
               const CertificateNames& names, bool expired) {
    // One counter is shared by every certificate made in the process, so no two certificates
    // repeat a serial number, whatever their issuer.
    static std::atomic<long> serial{1};
    Cert cert(X509_new());
    // The version field is zero-based: 2 means an X.509 v3 certificate, which the extensions below
    // require.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
    // An expired certificate ran from three days ago to one day ago. A normal one is valid from an
    // hour ago to thirty days ahead.
    if (expired) {
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3 * 86400L);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), -86400L);
    } else {
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600L);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30 * 86400L);
    }
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    // With no issuer the certificate signs for itself, so its issuer name equals its own subject.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    // The subject key identifier must come before the authority key identifier. For a self-signed
    // certificate the signer is this same certificate, and "keyid:always" needs an identifier to
    // copy.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (ca) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        std::string san;
        for (const auto& dns : names.dns) san += (san.empty() ? "" : ",") + ("DNS:" + dns);
        for (const auto& ip : names.ips) san += (san.empty() ? "" : ",") + ("IP:" + ip);
        if (!san.empty()) add_extension(cert.get(), signer, NID_subject_alt_name, san);
    }
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signing");
    return cert;
}

// The memory BIO owns the bytes that BIO_get_mem_data points to, so they are copied into the
// string before BIO_free.
std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // The key is written unencrypted (no cipher, no passphrase), so a test server can load it
    // directly.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

}  // namespace

// Keeping the OpenSSL objects here keeps them out of the header. The defaulted destructor sits in
// this file because unique_ptr needs Keys to be complete there.
struct TestPki::Keys {
    Key ca_key;
    Cert ca_cert;
};

std::pair<std::filesystem::path, std::filesystem::path> TestCertificate::write(const std::filesystem::path& dir,
                                                                               const std::string& stem) const {
    const auto cert = dir / (stem + ".crt");
    const auto key = dir / (stem + ".key");
    write_file(cert, cert_pem);
    write_file(key, key_pem);
    return {cert, key};
}

TestPki::TestPki() : keys_(std::make_unique<Keys>()) {
    keys_->ca_key = new_key();
    // The CA is its own issuer and is marked CA:TRUE with certificate-signing usage; it carries no
    // alternative names.
    keys_->ca_cert = make_cert(keys_->ca_key.get(), "Tarnwick Test CA", nullptr, keys_->ca_key.get(), true, {}, false);
    ca_pem_ = cert_pem(keys_->ca_cert.get());
}

TestPki::~TestPki() = default;

// Parses the stored PEM afresh on each call, giving an anchor set that holds this CA only.
std::shared_ptr<const net::TrustAnchors> TestPki::anchors() const { return net::TrustAnchors::from_pem(ca_pem_); }

TestCertificate TestPki::server(const CertificateNames& names, bool expired) const {
    Key key = new_key();
    // The common name is the first DNS name, or the first IP when there are no DNS names; names
    // needs at least one of either.
    const std::string cn = names.dns.empty() ? names.ips.front() : names.dns.front();
    Cert cert = make_cert(key.get(), cn, keys_->ca_cert.get(), keys_->ca_key.get(), false, names, expired);
    return {cert_pem(cert.get()), key_pem(key.get())};
}

TestCertificate TestPki::self_signed(const CertificateNames& names) {
    Key key = new_key();
    const std::string cn = names.dns.empty() ? names.ips.front() : names.dns.front();
    // Signed by its own new key and marked CA:FALSE, so it chains to nothing a client trusts.
    Cert cert = make_cert(key.get(), cn, nullptr, key.get(), false, names, false);
    return {cert_pem(cert.get()), key_pem(key.get())};
}

CertificateNames loopback_names() { return {{"localhost"}, {"127.0.0.1", "::1"}}; }

}  // namespace tw
