/*
 * Builds version 4 UUIDs from random bytes and prints UUID bytes as hexadecimal.
 */
#include "core/uuid.hpp"

#include "platform/random_bytes.hpp"

namespace tw {

UuidSource random_uuid_source() {
    return [] {
        UuidBytes out{};
        platform::fill_random_bytes(out);
        // Only the high nibble of byte 6 and the top two bits of byte 8 are set; the other bits
        // stay random.
        out[6] = static_cast<std::uint8_t>((out[6] & 0x0f) | 0x40);  // version 4
        out[8] = static_cast<std::uint8_t>((out[8] & 0x3f) | 0x80);  // the standard's variant
        return out;
    };
}

std::string uuid_hex(const UuidBytes& uuid) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (std::uint8_t b : uuid) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

}  // namespace tw
