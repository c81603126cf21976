#include "util/base64.hpp"

#include <openssl/evp.h>

namespace tw {

std::string base64_encode(std::string_view bytes) {
    // EVP_EncodeBlock takes an int length: encode in slices of whole
    // three-byte groups so any size works.
    constexpr std::size_t kSlice = 3 * (std::size_t{1} << 20);
    std::string out;
    out.reserve(4 * ((bytes.size() + 2) / 3));
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
        const std::string_view slice = bytes.substr(at, kSlice);
        std::string encoded(4 * ((slice.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                      reinterpret_cast<const unsigned char*>(slice.data()),
                                      static_cast<int>(slice.size()));
        out.append(encoded.data(), static_cast<std::size_t>(n));
    }
    return out;
}

}  // namespace tw
