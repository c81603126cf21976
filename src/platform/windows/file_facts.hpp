// What the system says about an open file, read the same way by the
// metadata calls, the file reader, the lock file and OsFile: its kind
// (a symbolic link or junction is a link, never what it points to), size,
// last-write time, attributes, identity and number of names; and the text
// of a link's target from its reparse data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"
#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// Sharing that never stands in another program's way: others may read,
// write, rename and delete the file while we hold it.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct FileFacts {
    BY_HANDLE_FILE_INFORMATION info{};
    DWORD reparse_tag = 0;  // when the handle is a reparse point itself
    DWORD file_type = FILE_TYPE_UNKNOWN;
};

// The facts of an open handle; nothing (GetLastError set) when they
// cannot be read.
std::optional<FileFacts> file_facts(HANDLE handle);

// A symbolic link or a junction: a reparse point that stands for another
// name. Other reparse points (deduplicated, compressed or cloud files) are
// the files they hold.
bool is_link(DWORD attributes, DWORD reparse_tag);

FileKind kind_of(DWORD attributes, DWORD reparse_tag, DWORD file_type);
FileKind kind_of(const FileFacts& facts);

// Whole seconds since 1970-01-01 UTC; 0 for earlier times.
std::int64_t unix_seconds(FILETIME time);

FileMetadata metadata_of(const FileFacts& facts);

// The error codes that mean the path does not exist.
bool is_missing_error(DWORD code);

// The target named by reparse data (as FSCTL_GET_REPARSE_POINT returns
// it) as UTF-8: a symbolic link's or junction's printed name, or its
// substitute name without the "\??\" prefix when it has none; a Linux
// subsystem link's own text. Empty for other or damaged data.
std::string reparse_target_text(std::string_view data);

}  // namespace tw::platform::win
