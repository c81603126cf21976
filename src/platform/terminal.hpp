// Whether the program's standard output or error is shown on a terminal
// (a console window on Windows) rather than written to a file or a pipe:
// output that reaches a terminal is shown with its control characters
// escaped, output that goes elsewhere is written as it is.
#pragma once

#include "platform/console_text.hpp"

namespace tw::platform {

bool standard_stream_is_terminal(StandardStream stream);

inline bool standard_output_is_terminal() { return standard_stream_is_terminal(StandardStream::Output); }

}  // namespace tw::platform
