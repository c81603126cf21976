// Files through the operating system's own handles, for the writers that
// need more than a stream: log and export lines appended in one write
// each, a file created only when nothing stands at its path, and a whole
// file read with the system's error texts. A descriptor on POSIX, a
// handle on Windows; never inherited by child processes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console_text.hpp"
#include "util/error.hpp"

namespace tw::platform {

// Who may read a file this module creates: everyone the directory lets
// in (POSIX 0644), or the agent's own account only (POSIX 0600; on
// Windows a protected access list for SYSTEM, Administrators and the
// agent's account), or, for a file an administrator makes for the
// service, SYSTEM and Administrators alone (POSIX 0600; on Windows a
// protected access list for the two, Administrators its owner, which only
// an elevated prompt may name).
enum class NewFileAccess { Shared, OwnerOnly, AdministratorsOnly };

// What stands at a path is not a file the agent may use as one of its own
// (the store's lock file, the kept count of lost events and its reserve):
// a link, something that is not a regular file, or a file with a second
// name. The message says which.
class FileRefusedError : public Error {
public:
    using Error::Error;
};

// What `OsFile::open_single_name` opens an existing file for. Hold reads
// and writes a file the agent keeps open for the run (the room set aside
// for the count of lost events): on Windows no other program may write,
// rename or delete it meanwhile (what would put another file at its name
// waits for it to close); a POSIX system lets its name change, which
// `give_name` checks.
enum class SingleNameUse { Read, WriteExisting, Hold };

struct OsFileStatus {
    std::uint64_t size = 0;
    bool regular = false;
    // The bytes of disk it holds: less than its size when parts of it
    // (a sparse file's holes) take no room yet, and would need it when
    // written.
    std::uint64_t allocated = 0;
    // Its names (hard links) in the file system; 0 once none is left.
    std::uint64_t links = 1;
};

class OsFile {
public:
    OsFile() = default;
    ~OsFile();
    OsFile(OsFile&& other) noexcept;
    OsFile& operator=(OsFile&& other) noexcept;
    OsFile(const OsFile&) = delete;
    OsFile& operator=(const OsFile&) = delete;

    // Opens `path` for appending, creating it when missing. Throws
    // tw::Error with the system's text.
    static OsFile open_append(const std::filesystem::path& path, NewFileAccess access);
    // Creates `path` for writing; nothing when an entry already stands
    // there (also a link: it is never followed). Throws on other failures.
    static std::optional<OsFile> create_new(const std::filesystem::path& path, NewFileAccess access);
    // Opens an existing file for reading. Throws on failure.
    static OsFile open_read(const std::filesystem::path& path);
    // Opens an existing file as it stands, never through a link, and only
    // when it is a regular file with a single name: a link, a folder, a
    // FIFO or a file with a second (hard) link is refused before anything
    // is read or written, since writing it would change another file.
    // WriteExisting writes from the start, keeping content and size until
    // written over or resized. Nothing when nothing stands at the path.
    // Throws FileRefusedError saying what stands there, or tw::Error with
    // the system's text.
    static std::optional<OsFile> open_single_name(const std::filesystem::path& path, SingleNameUse use);
    // The process's standard output or error; closing the object leaves
    // it open.
    static OsFile standard(StandardStream stream);

    bool is_open() const;

    // Writes every byte, retrying short and interrupted writes. Returns the
    // bytes written; `error` is empty, or the system's text of the failure
    // that stopped it.
    std::size_t write_all(std::string_view data, std::string& error);
    // Reads at most `size` bytes from the current position; 0 at the end.
    // Throws tw::Error with the system's text.
    std::size_t read_some(char* buffer, std::size_t size);
    // The byte at `offset` of a file opened for reading, without moving the
    // position; nothing when it cannot be read.
    std::optional<char> byte_at(std::uint64_t offset) const;
    // Size and kind of the open file; nothing when they cannot be read.
    std::optional<OsFileStatus> status() const;
    // Nothing when the open file is the agent's own account's alone (POSIX:
    // this account owns it and it grants nothing to group or others;
    // Windows: only SYSTEM, Administrators and this account own it or
    // hold rights on it); otherwise why not ("other accounts may use it
    // (mode 0644)").
    std::optional<std::string> shared_with_others() const;
    // Forces the written bytes to the disk: empty, or the system's text.
    std::string sync();
    // Cuts or extends the file to `size` bytes: empty, or the system's text.
    std::string resize(std::uint64_t size);
    // Closes (an owned handle): empty, or the system's text.
    std::string close();
    // Makes the open file the agent's account's alone again, whatever was
    // done to its rights since it was opened (POSIX mode 0600; Windows
    // the owner-only access list, for a file opened as Hold): empty, or
    // the system's text.
    std::string restrict_to_owner();
    // Gives the open file, opened as Hold at `name`, the name `to` in the
    // same folder, replacing what stands there; whatever has since been
    // put at `name` is left alone. On Windows the handle itself is renamed;
    // on POSIX `name` is renamed once it is found to lead to this very
    // file. Empty, or why not (nothing is renamed then).
    std::string give_name(const std::filesystem::path& name, const std::filesystem::path& to);

private:
    OsFile(std::intptr_t handle, bool owned) : handle_(handle), owned_(owned) {}
    std::intptr_t handle_ = -1;
    bool owned_ = true;
};

// Renames `from` over `to` in one step (a reader sees the old file or the
// new one, never neither): empty, or the system's text.
std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames what stands at `from` (a link itself, never what it leads to; a
// folder too) to `to`, at which nothing stands (on Windows the rename
// fails when something does): empty, or the system's text.
std::string rename_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to);

// Reads a whole file through `OsFile::open_read`. Throws tw::Error with the
// system's text.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace tw::platform
