#include "platform/terminal.hpp"

#include <unistd.h>

namespace tw::platform {

bool standard_output_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace tw::platform
