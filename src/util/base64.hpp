// Base64 in the standard alphabet with "=" padding and no line breaks.
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string base64_encode(std::string_view bytes);

}  // namespace tw
