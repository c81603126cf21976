/*
 * Wraps a POSIX file descriptor, held as an integer handle with an owned flag so that standard
 * streams are never closed. The opening functions throw Error with the system message on failure,
 * except that create_new returns nothing when the name is taken and open_single_name returns
 * nothing when its helper does. The other methods report failure as a returned message, empty on
 * success, or as an empty optional. A moved-from object holds -1 and closes nothing.
 */
#include "platform/os_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/posix/single_name_file.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

std::string error_text(int error) { return std::system_category().message(error); }

[[noreturn]] void fail(int error) { throw Error(error_text(error)); }

// Shared gives mode 0644 and anything else 0600; the process umask can narrow either one.
mode_t mode_of(NewFileAccess access) { return access == NewFileAccess::Shared ? 0644 : 0600; }

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

OsFile::~OsFile() { close(); }

// The source is left holding -1, so its destructor closes nothing.
OsFile::OsFile(OsFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), owned_(other.owned_) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
    if (this != &other) {
        // The current descriptor is closed first, and any close error is dropped.
        close();
        handle_ = std::exchange(other.handle_, -1);
        owned_ = other.owned_;
    }
    return *this;
}

OsFile OsFile::open_append(const std::filesystem::path& path, NewFileAccess access) {
    // O_APPEND sends every write to the end; the mode applies only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode_of(access));
    if (fd < 0) fail(errno);
    return OsFile(fd, true);
}

std::optional<OsFile> OsFile::create_new(const std::filesystem::path& path, NewFileAccess access) {
    // With O_EXCL the call fails with EEXIST even when a symbolic link stands at the name, so
    // nothing is followed and nullopt is returned.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_of(access));
    if (fd < 0) {
        if (errno == EEXIST) return std::nullopt;
        fail(errno);
    }
    return OsFile(fd, true);
}

OsFile OsFile::open_read(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(errno);
    return OsFile(fd, true);
}

std::optional<OsFile> OsFile::open_single_name(const std::filesystem::path& path, SingleNameUse use) {
    // Read opens read-only, Hold opens read-write, and any other use opens write-only.
    const int flags = use == SingleNameUse::Read ? O_RDONLY : use == SingleNameUse::Hold ? O_RDWR : O_WRONLY;
    const std::optional<int> fd = platform::open_single_name(path, flags);
    if (!fd) return std::nullopt;
    return OsFile(*fd, true);
}

OsFile OsFile::standard(StandardStream stream) {
    // Not owned, so close() leaves the process's stdout or stderr open.
    return OsFile(stream == StandardStream::Output ? STDOUT_FILENO : STDERR_FILENO, false);
}

bool OsFile::is_open() const { return handle_ >= 0; }

// Loops because write may accept only part of the data; the count returned is short only when
// `error` is set, and EINTR is retried.
std::size_t OsFile::write_all(std::string_view data, std::string& error) {
    std::size_t done = 0;
    error.clear();
    while (done < data.size()) {
        const ssize_t n = ::write(fd_of(handle_), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = error_text(errno);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// Returns 0 at end of file, retries on EINTR and throws on any other error.
std::size_t OsFile::read_some(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd_of(handle_), buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) fail(errno);
    }
}

std::optional<char> OsFile::byte_at(std::uint64_t offset) const {
    char byte = 0;
    // An offset at or past the end reads 0 bytes and gives nullopt, just as an error does.
    if (::pread(fd_of(handle_), &byte, 1, static_cast<off_t>(offset)) != 1) return std::nullopt;
    return byte;
}

std::optional<OsFileStatus> OsFile::status() const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return std::nullopt;
    // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks give 4096
    // bytes allocated.
    return OsFileStatus{st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size), S_ISREG(st.st_mode),
                        static_cast<std::uint64_t>(st.st_blocks < 0 ? 0 : st.st_blocks) * 512,
                        static_cast<std::uint64_t>(st.st_nlink)};
}

// Returns a reason when the file belongs to another account or grants any group or other
// permission: mode 0640 gives "other accounts may use it (mode 0640)".
std::optional<std::string> OsFile::shared_with_others() const {
    struct stat st {};
    if (::fstat(fd_of(handle_), &st) != 0) return "it cannot be examined: " + error_text(errno);
    if (st.st_uid != ::geteuid()) return fmt::format("it belongs to another account (uid {})", st.st_uid);
    if (st.st_mode & (S_IRWXG | S_IRWXO)) return fmt::format("other accounts may use it (mode {:04o})", st.st_mode & 07777);
    return std::nullopt;
}

std::string OsFile::resize(std::uint64_t size) {
    if (::ftruncate(fd_of(handle_), static_cast<off_t>(size)) != 0) return error_text(errno);
    return {};
}

std::string OsFile::sync() {
    if (::fsync(fd_of(handle_)) != 0) return error_text(errno);
    return {};
}

std::string OsFile::close() {
    const std::intptr_t handle = std::exchange(handle_, -1);
    // The handle is cleared before closing, so a later close or the destructor does nothing, even
    // after a failed close.
    if (handle < 0 || !owned_) return {};
    if (::close(fd_of(handle)) != 0) return error_text(errno);
    return {};
}

std::string OsFile::restrict_to_owner() {
    if (::fchmod(fd_of(handle_), 0600) != 0) return error_text(errno);
    return {};
}

// Renames only if the path still names the open file (same device and inode); lstat keeps a link
// at the name from being followed, and a different file there is reported instead of renamed.
std::string OsFile::give_name(const std::filesystem::path& name, const std::filesystem::path& to) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd_of(handle_), &held) != 0) return error_text(errno);
    if (::lstat(name.c_str(), &named) != 0) return "nothing stands at its name any more (" + error_text(errno) + ")";
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return "another file stands at its name now";
    return replace_file(name, to);
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename replaces an existing target in one step and fails with EXDEV across file systems.
    if (::rename(from.c_str(), to.c_str()) != 0) return error_text(errno);
    return {};
}

// Calls replace_file directly, so an existing target is replaced.
std::string rename_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    return replace_file(from, to);
}

}  // namespace tw::platform
