#include "platform/console_colour.hpp"

namespace tw::platform {

// Terminals take the escape sequences as they are.
bool prepare_console_colour() { return true; }

}  // namespace tw::platform
