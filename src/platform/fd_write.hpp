// Writing a whole buffer to a file descriptor, retrying short writes and
// interrupted calls.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::platform {

// Writes as much of `data` as the descriptor takes; returns the bytes
// written and sets `error` to the errno of the failure that stopped it
// (0 when everything was written).
std::size_t write_fully(int fd, std::string_view data, int& error);

}  // namespace tw::platform
