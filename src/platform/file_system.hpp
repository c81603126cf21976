// What the file-integrity monitor needs of the file system, spelled as the
// monitor sees it on Windows:
// - metadata with or without following links: the kind (a symbolic link
//   or junction is a link), size, last-write time in whole seconds since
//   1970, and the read-only attribute (POSIX: the owner may not write);
// - a link's target as text;
// - reading a whole regular file without ever blocking on a FIFO or a
//   device, bounded in size, and noticing a file that changes or vanishes
//   while it is read;
// - directory listings and the path texts of their entries.
// Paths are byte strings, exactly as the system returns them (on POSIX they
// need not be valid UTF-8), and may be longer than the system takes in one
// call (POSIX: they are reached through the descriptors of the directories
// on their way; Windows: the "\\?\" form, up to its 32,767 characters).
// A path built from listed names is used as it stands: on Windows it is
// never normalised, so a name ending in a dot or a blank, or one the
// system takes for a device ("CON", "NUL.txt"), names that very entry.
// Text that is no such path (relative, or with "." or "..") is normalised
// first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

enum class FileKind { Regular, Directory, Link, Other };

struct FileMetadata {
    FileKind kind = FileKind::Other;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;  // whole seconds since 1970-01-01 UTC; 0 for earlier times
    bool read_only = false;
    // Identity of the file system object, to notice a walk that comes back
    // to a directory it has seen (a bind mount inside the tree).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    bool operator==(const FileMetadata&) const = default;
};

// Why a path's metadata could not be read.
enum class MetadataFailure {
    Gone,        // the path does not exist
    TooLong,     // the system cannot take a path (or a name) this long
    Unreadable,  // anything else: no permission, a loop of links, an I/O error
};

// nullopt when the path is gone or its metadata cannot be read; `failure`
// (when given) then tells why. Paths of any length are read.
std::optional<FileMetadata> file_metadata(const std::string& path, bool follow_links,
                                          MetadataFailure* failure = nullptr);

// The target of a link as text; empty when it cannot be read.
std::string read_link_target(const std::string& path);

// Whether an error number the system gave for a file operation (errno on
// POSIX, GetLastError on Windows) says the disk has no room left.
bool is_disk_full_error(int system_error);

enum class ReadOutcome {
    Ok,
    Gone,        // the path no longer exists
    TooLarge,    // larger than the limit (also when it grew while read)
    Changing,    // it kept changing while it was read
    Unreadable,  // no permission, not a regular file, or a read error
};

struct FileRead {
    ReadOutcome outcome = ReadOutcome::Unreadable;
    std::string bytes;      // the whole content when Ok
    FileMetadata metadata;  // as of the read, when Ok
    std::string error;      // the system's text when Unreadable
};

// Reads the whole regular file at `path` (never waiting on a FIFO or
// device). A link is followed only with `follow_link` (to the file it
// leads to); otherwise a path that is a link is read as one that changed
// while it was read. A file that changes while it is read is read again,
// a few times at most.
FileRead read_whole_file(const std::string& path, std::uint64_t max_bytes, bool follow_link = false);

// The names of a directory's entries (without "." and ".."), sorted by
// their bytes, each exactly as the system gives it (Windows: a name
// holding an unpaired surrogate keeps it, see util/wtf8.hpp); nullopt
// when it cannot be listed, with the system's text and, in `too_long`,
// whether that is because the path (or, on Windows, the paths of its
// entries) would be longer than the system takes. A link is listed only
// with `follow_link` (the directory it leads to).
std::optional<std::vector<std::string>> list_directory(const std::string& path, std::string* error = nullptr,
                                                       bool* too_long = nullptr, bool follow_link = false);

// `dir` and `name` joined by one separator.
std::string join_path(std::string_view dir, std::string_view name);

// The configured path with '/' written as this platform's separator
// (Windows: '\'; POSIX: unchanged).
std::string to_native_separators(std::string_view path);

}  // namespace tw::platform
