// Text for the program's standard output and standard error, handed to the
// system in whole pieces: on a Windows console as UTF-16 through the
// console's own wide-character call (WriteConsoleW), which shows every
// character whatever the console's code page and however it joins
// separate writes; to a file, a pipe or any POSIX descriptor as the UTF-8
// bytes given, unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tw::platform {

enum class StandardStream { Output, Error };

// Writes `text` (UTF-8) to the stream: on a console in one call (again
// for whatever the console did not take), elsewhere every byte. Empty on
// success, else the system's text of the failure.
std::string write_standard(StandardStream stream, std::string_view text);

}  // namespace tw::platform
