/*
 * Reads the host name, keeps only its first dot-separated label, and falls back to a fixed
 * placeholder when no usable name is found.
 */
#include "platform/host.hpp"

#include <unistd.h>

#include <climits>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace tw::platform {

std::optional<std::string> physical_dns_hostname_if_known() {
    std::vector<char> buffer(HOST_NAME_MAX + 2, '\0');
    // The last byte is never passed to gethostname, so even a name that fills the buffer still
    // ends in NUL.
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
    std::string_view name(buffer.data());  // ends at the first NUL
    name = name.substr(0, name.find('.'));
    if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

std::string physical_dns_hostname() {
    return physical_dns_hostname_if_known().value_or(kUnknownHost);
}

}  // namespace tw::platform
