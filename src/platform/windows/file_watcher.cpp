// Stand-in until the Windows directory watching is written.
#include "platform/file_watcher.hpp"

#include "util/error.hpp"

namespace tw::platform {

std::unique_ptr<FileWatcher> make_system_file_watcher(WatchCallback) {
    throw Error("not available on Windows yet");
}

}  // namespace tw::platform
