// The program's name and version, as the command line and the start-up
// log line show them.
#pragma once

#include <string_view>

namespace tw {

inline constexpr std::string_view kProgramName = "tarnwick";
inline constexpr std::string_view kVersion = TARNWICK_VERSION;

}  // namespace tw
