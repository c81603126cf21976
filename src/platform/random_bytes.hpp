// Random bytes from the operating system's cryptographic generator
// (getrandom on POSIX, BCryptGenRandom on Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tw::platform {

// Fills `out`. Throws tw::Error with the system's text when the generator
// cannot be used.
void fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace tw::platform
