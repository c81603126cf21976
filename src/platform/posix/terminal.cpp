/*
 * Tells whether standard output or standard error is a terminal; any other StandardStream value
 * checks standard error.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace tw::platform {

bool standard_stream_is_terminal(StandardStream stream) {
    return ::isatty(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace tw::platform
