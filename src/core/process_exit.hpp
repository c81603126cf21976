// Ending the process once its work is done.
//
// Threads may have been left behind by an orderly shutdown (a stuck
// notifier or audit source); running static destructors under them could
// crash. So the process flushes its output and ends without running them.
#pragma once

#include <string_view>

namespace tw {

[[noreturn]] void exit_process(int code);

// For a fault of the program itself (a built-in table that does not
// build): writes the line (a line end added) to standard error in one
// write, then aborts.
[[noreturn]] void abort_with_message(std::string_view line);

}  // namespace tw
