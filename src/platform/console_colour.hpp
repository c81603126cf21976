// Readying standard error for the log's colour codes (ANSI escape
// sequences). A Windows console shows them as text ("←[32m") unless its
// processing of escape sequences is on: it is turned on here, and when the
// console refuses (an older console), the log is written without colour.
// Standard error that is no console (a file, a pipe) and every POSIX
// output take the codes as they are.
#pragma once

namespace tw::platform {

// Whether coloured lines may be written to standard error (after turning
// on what the console needs for them).
bool prepare_console_colour();

}  // namespace tw::platform
