// The status code of an HTTP status line ("HTTP/1.1 204 No Content").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::net {

// The second white-space separated word as a decimal number of 0 to 65535
// (a leading '+' is accepted); nullopt when there is no such word or it is
// not a number.
std::optional<std::uint16_t> http_status_code(std::string_view status_line);

}  // namespace tw::net
