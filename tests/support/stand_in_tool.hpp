// What the stand-in tool programs (tests/fakes/fake_tool.cpp and
// wevtutil.cpp) need of the system they run on. These are programs of
// their own, built without the product's library.
//
// On Windows the arguments and the environment are read as UTF-16 and
// given here as UTF-8.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw::stand_in {

// Followed by a number of seconds: the program is the grandchild of a run
// and only waits that long (see `start_grandchild`).
inline constexpr const char* kGrandchildArgument = "--fake-tool-grandchild";

// The path of the running program.
std::string own_path();

// The arguments after the program's name (Windows: as the standard rules
// split the command line).
std::vector<std::string> arguments(int argc, char** argv);

std::optional<std::string> environment_value(const std::string& name);

// Standard input, output and error carry bytes as they are (no line-end
// translation).
void binary_standard_streams();

// Flushes, then closes standard output and error.
void close_output();

void sleep_seconds(long seconds);

// Whether the program has a console (Windows) or a controlling terminal
// (POSIX).
bool has_console();

// Starts a child process that holds the same standard streams and waits
// `hang_seconds`; returns its process id. (POSIX forks; Windows starts the
// running program again with `kGrandchildArgument`.)
long start_grandchild(long hang_seconds);

}  // namespace tw::stand_in
