/*
 * Makes random UUIDs through libuuid and writes their bytes as lower-case hex.
 */
#include "util/uuid.hpp"

#include <uuid/uuid.h>

#include <algorithm>

namespace tw {

UuidSource random_uuid_source() {
    return [] {
        uuid_t raw;
        uuid_generate_random(raw);
        UuidBytes out{};
        std::copy(std::begin(raw), std::end(raw), out.begin());
        return out;
    };
}

std::string uuid_hex(const UuidBytes& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Two digits are written per byte, high nibble first, so the 16 bytes of a uuid_t give 32
    // characters.
    out.reserve(32);
    for (std::uint8_t b : uuid) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

}  // namespace tw
