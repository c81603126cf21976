/*
 * Loops `::write` until the whole buffer is taken or an error other than EINTR stops it, and
 * reports that errno along with the count of bytes written.
 */
#include "platform/fd_write.hpp"

#include <unistd.h>

#include <cerrno>

namespace tw::platform {

std::size_t write_fully(int fd, std::string_view data, int& error) {
    std::size_t done = 0;
    error = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace tw::platform
