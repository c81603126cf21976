/*
 * Wraps an OpenSSL digest context for SHA-256. The algorithm object is fetched once per process,
 * and each Sha256 reinitialises its context after every digest or failed update. sha256_hex_digits
 * reuses one hasher per thread, so a one-shot digest needs no new context.
 */
#include "core/sha256.hpp"

#include <openssl/evp.h>

#include "platform/per_thread.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

const EVP_MD* sha256_algorithm() {
    // The static is initialised once; if that fetch gives null, it stays null and every later call
    // throws.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (!md) throw Error("SHA-256 is not available");
    return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw Error("computing SHA-256");
    try {
        restart();
    } catch (...) {
        // A destructor does not run when its constructor throws, so the context is freed here.
        EVP_MD_CTX_free(ctx_);
        throw;
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(ctx_); }

void Sha256::restart() {
    if (EVP_DigestInit_ex2(ctx_, sha256_algorithm(), nullptr) != 1) throw Error("computing SHA-256");
}

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()) == 1) return;
    restart();
    throw Error("computing SHA-256");
}

Sha256Hex Sha256::finish_hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool done = EVP_DigestFinal_ex(ctx_, digest, &len) == 1 && len == 32;
    // Restarting before the check leaves the hasher empty for the next digest, even after a
    // failure.
    restart();
    if (!done) throw Error("computing SHA-256");
    static constexpr char kHex[] = "0123456789abcdef";
    Sha256Hex out;
    for (unsigned int i = 0; i < 32; ++i) {
        // Each byte becomes two digits, high nibble first: 0xa5 gives "a5".
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0xF];
    }
    return out;
}

Sha256Hex sha256_hex_digits(std::string_view bytes) {
    static platform::PerThread<Sha256> hashers;
    Sha256& hasher = hashers.get();
    hasher.update(bytes);
    return hasher.finish_hex();
}

std::string sha256_hex(std::string_view bytes) {
    const Sha256Hex digits = sha256_hex_digits(bytes);
    return std::string(digits.data(), digits.size());
}

}  // namespace tw
