/*
 * Builds the OS description from the root "/" and the kernel release, which is empty when uname
 * fails.
 */
#include "platform/os_description.hpp"

#include <sys/utsname.h>

namespace tw::platform {

std::string os_description() {
    utsname names{};
    std::string release = uname(&names) == 0 ? std::string(names.release) : std::string();
    return posix_os_description("/", release);
}

}  // namespace tw::platform
