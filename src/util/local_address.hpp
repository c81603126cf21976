// The local-address test of the login rules and the known sources: which
// recorded source addresses stand for the host itself.
#pragma once

#include <string_view>

namespace tw {

// False exactly for "", "-", "::", "::1", "LOCAL", "0.0.0.0", "127.0.0.1".
bool is_remote_address(std::string_view address);

}  // namespace tw
