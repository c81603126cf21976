// A SQLite file layer for tests that passes everything on to the default
// one but can make writes fail as a full disk (SQLITE_FULL), a failing one
// (SQLITE_IOERR) or a store that may no longer be written
// (SQLITE_READONLY) does. Connections opened with `open` use it; the
// failure is switched for all of them at once. One per process at a time.
#pragma once

#include <filesystem>

#include "storage/event_store.hpp"

namespace tw {

class FailingVfs {
  public:
    enum class Writes { Work, Full, IoError, ReadOnly };

    FailingVfs();
    ~FailingVfs();  // after every connection that uses it has closed
    FailingVfs(const FailingVfs&) = delete;
    FailingVfs& operator=(const FailingVfs&) = delete;

    // The read-write store at `path` over this layer.
    EventStore open(const std::filesystem::path& path);

    void set_writes(Writes writes);
};

}  // namespace tw
