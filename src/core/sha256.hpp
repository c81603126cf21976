// SHA-256 in hexadecimal, as the event chain, stored file contents and
// content blobs use it: 64 lower-case hexadecimal characters.
#pragma once

#include <array>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tw {

// SHA-256 as 64 lower-case hexadecimal characters.
using Sha256Hex = std::array<char, 64>;

// Incremental SHA-256. The algorithm is looked up once per process and the
// context is kept from one digest to the next: looking SHA-256 up again
// for every digest costs more than hashing a short text.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given since the previous digest; the next
    // one starts empty.
    Sha256Hex finish_hex();

private:
    void restart();
    evp_md_ctx_st* ctx_;
};

// SHA-256 of the bytes (one reused context per thread).
Sha256Hex sha256_hex_digits(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace tw
