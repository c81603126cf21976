/*
 * Reads file metadata, file contents, link targets and directory listings for paths of any length.
 * Each call turns the path into a directory descriptor and a last name through PathAt, then uses
 * the *at system calls. read_whole_file checks that the file is regular and within the size bound.
 * It reads up to three times until the size, time and inode match across a read. Results come out
 * as FileKind, MetadataFailure and ReadOutcome values.
 */
#include "platform/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix/path_at.hpp"
#include "platform/read_to_end.hpp"

namespace tw::platform {

namespace {

// The number of reads tried before a file that keeps changing is reported as Changing.
constexpr int kReadAttempts = 3;

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Link;
    return FileKind::Other;
}

FileMetadata metadata_of(const struct stat& st) {
    FileMetadata m;
    m.kind = kind_of(st.st_mode);
    // A negative size or time, which off_t and time_t allow, is taken as zero.
    m.size = st.st_size < 0 ? 0 : static_cast<std::uint64_t>(st.st_size);
    m.mtime = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // Read-only means the owner's write bit is clear, whichever account asks. Mode 0444 gives true
    // even for root.
    m.read_only = (st.st_mode & S_IWUSR) == 0;
    m.device = st.st_dev;
    m.inode = st.st_ino;
    return m;
}

// A file rewritten in place or replaced by a rename between the two stats differs in size,
// nanosecond modification time or inode.
bool same_version(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ino == b.st_ino;
}

// Closes the descriptor on every return path of read_whole_file.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// ENOTDIR counts as gone: a part of the path is no longer a directory.
MetadataFailure failure_of(int error) {
    if (error == ENOENT || error == ENOTDIR) return MetadataFailure::Gone;
    if (error == ENAMETOOLONG) return MetadataFailure::TooLong;
    return MetadataFailure::Unreadable;
}

// Opens the path (of any length) with `flags`; -1 with errno set.
int open_at(const std::string& path, int flags) {
    const PathAt at(path);
    if (at.error() != 0) {
        errno = at.error();
        return -1;
    }
    return ::openat(at.dir(), at.name(), flags);
}

enum class Attempt { Done, Changed };

// One read of the open file; Changed when its size or time moved meanwhile.
Attempt read_once(int fd, const struct stat& before, std::uint64_t max_bytes, FileRead& out) {
    out.bytes.clear();
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        out.outcome = ReadOutcome::Unreadable;
        out.error = std::strerror(errno);
        return Attempt::Done;
    }
    // The size seen before reading is the length the read must give back; a shorter or longer read
    // counts as Changed.
    const std::uint64_t expected = static_cast<std::uint64_t>(before.st_size);
    const bool whole = read_to_end(out, expected, max_bytes, [&](char* buffer, std::size_t size) {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, size);
            if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
            if (errno == EINTR) continue;
            out.error = std::strerror(errno);
            return std::optional<std::size_t>();
        }
    });
    // An incomplete read_to_end ends the reading here, and it is not tried again.
    if (!whole) return Attempt::Done;
    struct stat after {};
    // A failing fstat is treated as a change, so the caller reads again or reports Changing.
    if (::fstat(fd, &after) != 0 || !same_version(before, after) || out.bytes.size() != expected)
        return Attempt::Changed;
    out.outcome = ReadOutcome::Ok;
    out.metadata = metadata_of(after);
    return Attempt::Done;
}

}  // namespace

std::optional<FileMetadata> file_metadata(const std::string& path, bool follow_links, MetadataFailure* failure) {
    const PathAt at(path);
    struct stat st {};
    // Without following, a link is described itself and comes out as Link.
    if (at.error() != 0 || ::fstatat(at.dir(), at.name(), &st, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        // A PathAt failure is reported in place of errno, since fstatat was never called then.
        if (failure) *failure = failure_of(at.error() != 0 ? at.error() : errno);
        return std::nullopt;
    }
    return metadata_of(st);
}

// A used-up quota (EDQUOT) counts as a full disk as well.
bool is_disk_full_error(int system_error) { return system_error == ENOSPC || system_error == EDQUOT; }

std::string read_link_target(const std::string& path) {
    const PathAt at(path);
    if (at.error() != 0) return {};
    // A buffer that readlinkat fills exactly may hold a cut-short target, so it doubles: 256, 512,
    // up to 65536. The longest target kept is 65535 bytes.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(at.dir(), at.name(), target.data(), target.size());
        // Any failure, including a path that is no link, gives empty text.
        if (n < 0) return {};
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= (1u << 16)) return {};
        target.resize(target.size() * 2);
    }
}

FileRead read_whole_file(const std::string& path, std::uint64_t max_bytes, bool follow_link) {
    FileRead out;
    // O_NONBLOCK keeps a FIFO from blocking the open, and O_NOCTTY keeps a terminal from becoming
    // the controlling one. Both are then refused below as not regular.
    Fd fd(open_at(path, O_RDONLY | (follow_link ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        // Gone, or replaced by a link since its metadata was read (followed:
        // a loop of links, which no reading gets through).
        out.outcome = (error == ENOENT || error == ENOTDIR)   ? ReadOutcome::Gone
                      : error == ELOOP && !follow_link ? ReadOutcome::Changing
                                                              : ReadOutcome::Unreadable;
        out.error = std::strerror(error);
        return out;
    }
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        struct stat before {};
        if (::fstat(fd.get(), &before) != 0) {
            out.outcome = ReadOutcome::Unreadable;
            out.error = std::strerror(errno);
            return out;
        }
        if (!S_ISREG(before.st_mode)) {
            out.outcome = ReadOutcome::Unreadable;
            out.error = "not a regular file";
            return out;
        }
        // Checked before each attempt, so a file that grew past max_bytes between reads is
        // TooLarge.
        if (static_cast<std::uint64_t>(before.st_size) > max_bytes) {
            out.outcome = ReadOutcome::TooLarge;
            return out;
        }
        // The sequential hint is advisory: it is given once and its result is ignored.
        if (attempt == 0) ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        if (read_once(fd.get(), before, max_bytes, out) == Attempt::Done) return out;
    }
    // Every attempt saw the file change, so no partial bytes are returned.
    out.outcome = ReadOutcome::Changing;
    out.bytes.clear();
    return out;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path, std::string* error,
                                                       bool* too_long, bool follow_link) {
    // Without follow_link, a link as the last name fails to open instead of listing its target.
    const int fd = open_at(path, O_RDONLY | O_DIRECTORY | (follow_link ? 0 : O_NOFOLLOW) | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (error) *error = std::strerror(errno);
        if (too_long) *too_long = errno == ENAMETOOLONG;
        if (fd >= 0) ::close(fd);
        return std::nullopt;
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on error. Only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    // Saved before closedir, which may set errno.
    const int read_error = errno;
    ::closedir(dir);
    if (read_error != 0) {
        if (error) *error = std::strerror(read_error);
        return std::nullopt;
    }
    // Sorted by bytes, so the order does not depend on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // Adds '/' unless dir already ends in one. An empty dir gives "/name".
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// POSIX paths already use '/', so the text comes back unchanged.
std::string to_native_separators(std::string_view path) { return std::string(path); }

}  // namespace tw::platform
