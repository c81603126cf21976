// Ending the process once its work is done.
//
// Threads may have been left behind by an orderly shutdown (a stuck
// notifier or audit source); running static destructors under them could
// crash. So the process flushes its output and ends without running them.
#pragma once

namespace tw {

[[noreturn]] void exit_process(int code);

}  // namespace tw
