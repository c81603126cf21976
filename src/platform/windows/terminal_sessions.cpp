#include "platform/terminal_sessions.hpp"

namespace tw::platform {

// Not read yet on this system.
std::optional<std::vector<TerminalSession>> enumerate_terminal_sessions() { return std::nullopt; }

}  // namespace tw::platform
