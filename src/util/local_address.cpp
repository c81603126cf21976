/*
 * Tells whether a recorded source address stands for somewhere other than this host.
 */
#include "util/local_address.hpp"

namespace tw {

bool is_remote_address(std::string_view a) {
    return !(a.empty() || a == "-" || a == "::" || a == "::1" || a == "LOCAL" || a == "0.0.0.0" ||
             a == "127.0.0.1");
}

}  // namespace tw
