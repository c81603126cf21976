/*
 * Fills a buffer from the kernel's getrandom, looping because one call may return fewer bytes than
 * asked or be interrupted. Any other failure throws.
 */
#include "platform/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "util/error.hpp"

namespace tw::platform {

void fill_random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error("reading random bytes: " + std::system_category().message(errno));
        }
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace tw::platform
