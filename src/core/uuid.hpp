// Random (version 4) UUIDs, injectable so tests get fixed values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace tw {

using UuidBytes = std::array<std::uint8_t, 16>;

// Sixteen bytes of a new version 4 UUID per call.
using UuidSource = std::function<UuidBytes()>;
UuidSource random_uuid_source();

// The UUID as 32 lower-case hexadecimal digits without hyphens.
std::string uuid_hex(const UuidBytes& uuid);

}  // namespace tw
