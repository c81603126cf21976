#include "storage/store_failure.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "platform/file_system.hpp"
#include "storage/sqlite/sqlite_error.hpp"
#include "util/error.hpp"

namespace tw {

std::string store_failure_reason(const std::exception_ptr& error) {
    const auto sqlite = sql::find_sqlite_error(error);
    if (!sqlite) return error_message(error);
    const int code = sqlite->code();
    // SQLite tells a full disk met while growing its shared memory or log
    // as an I/O error; the system's own error number says which it was.
    const bool full = code == SQLITE_FULL || (code == SQLITE_IOERR && platform::is_disk_full_error(sqlite->system_error()));
    std::string_view kind = "failing: the store cannot be written";
    if (sqlite->is_busy())
        kind = "busy: another program holds the store's write lock";
    else if (full)
        kind = "full: the disk holding the store has no room left";
    else if (code == SQLITE_READONLY || code == SQLITE_PERM)
        kind = "read-only: the store may not be written";
    else if (sqlite->is_damage())
        kind = "damaged: the store file is damaged";
    else if (code == SQLITE_IOERR)
        kind = "failing: the store's disk reports an I/O error";
    return fmt::format("{} ({})", kind, sqlite->what());
}

}  // namespace tw
