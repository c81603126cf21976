// Directory-change notification: a watcher created with a callback, to
// which directories are registered recursively (with every subdirectory,
// also those created or moved in later) or alone. The callback runs on the
// watcher's own thread and is told, for every change, the absolute paths
// it concerns; the kind of change is not reported.
//
// Besides changes the callback hears of notifications the system lost
// (its queue overflowed: only a rescan can tell what changed), of
// directories that could not be watched (the system's watch limit), and of
// the watcher stopping for good.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::platform {

struct WatchNotice {
    enum class Kind {
        Changed,   // `paths` changed
        Overflow,  // notifications were lost
        Error,     // `paths` holds a directory that could not be watched; `error` says why
        Stopped,   // the watcher ended and will report nothing more
    };
    Kind kind = Kind::Changed;
    std::vector<std::string> paths;
    std::string error;
};

using WatchCallback = std::function<void(WatchNotice)>;

class FileWatcher {
public:
    virtual ~FileWatcher() = default;
    // Registers a directory; nullopt when it is watched, otherwise the
    // error text (a recursive registration watches what it can and reports
    // the first failure).
    virtual std::optional<std::string> watch(const std::string& directory, bool recursive) = 0;
};

// The system's watcher (inotify on Linux). Throws tw::Error when it cannot
// be created. Destroying it ends its thread; the callback is not called
// afterwards.
std::unique_ptr<FileWatcher> make_system_file_watcher(WatchCallback callback);

}  // namespace tw::platform
