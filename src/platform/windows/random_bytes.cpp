/*
 * Fills a buffer from the system's preferred random generator and throws tw::Error, with the
 * status, on failure.
 */
#include "platform/random_bytes.hpp"

#include "platform/windows/win32.hpp"
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <climits>

#include "util/error.hpp"

namespace tw::platform {

void fill_random_bytes(std::span<std::uint8_t> out) {
    // BCryptGenRandom takes a ULONG count, so larger spans are filled in chunks of at most
    // ULONG_MAX bytes each.
    while (!out.empty()) {
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(out.size(), ULONG_MAX));
        const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status < 0) throw Error("reading random bytes: status " + std::to_string(static_cast<std::uint32_t>(status)));
        out = out.subspan(n);
    }
}

}  // namespace tw::platform
