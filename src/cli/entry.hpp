// The program entry: parses the command line, chooses the configuration
// file, dispatches the command and ends the process with its exit code.
// An error ends it with "error: " and the whole chain of context messages
// on standard error and exit code 2.
#pragma once

#include <functional>
#include <iosfwd>

namespace tw {

inline constexpr int kExitError = 2;

// Runs `command`; on an error writes the one "error: ..." line to `err` and
// gives kExitError.
int exit_code_of(const std::function<int()>& command, std::ostream& err);

[[noreturn]] void run_program(int argc, char** argv);

}  // namespace tw
