/*
 * Reads /proc through one kept directory descriptor. `list` takes process entries and their inode
 * numbers from a rewound listing. `read` and `read_link` open "PID/name" relative to that
 * descriptor, without building a path object. `newest_id` decides on its first call whether
 * loadavg belongs to this process's namespace, then rereads it through a kept descriptor.
 */
#include "platform/posix/proc_directory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tw::platform {

namespace {

// Counter and status files are small; one far larger than any real one is
// read only up to this size.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// The first size a caller's buffer is given; it then doubles up to kMaxFileBytes: 4096, 8192, and
// so on up to 1 MiB.
constexpr std::size_t kFirstBufferBytes = 4096;

// "PID/name" without building a string: a pid has at most 10 digits.
class RelativePath {
public:
    RelativePath(std::uint32_t pid, const char* name) {
        // Ten characters hold any uint32_t, whose largest value 4294967295 has ten digits.
        char* end = std::to_chars(text_, text_ + 10, pid).ptr;
        *end++ = '/';
        const std::size_t length = std::strlen(name);
        // Room left for the name and its NUL. For pid 1234, "1234/" uses 5 of the 64 bytes, so the
        // name may have up to 58 characters.
        if (length + 1 > static_cast<std::size_t>(text_ + sizeof text_ - end)) {
            // An empty text marks the path invalid; both readers then return nothing.
            text_[0] = '\0';
            return;
        }
        std::memcpy(end, name, length + 1);
    }
    const char* c_str() const { return text_; }
    bool valid() const { return text_[0] != '\0'; }

private:
    char text_[64];
};

// A process's directory is named by its id in decimal, without leading
// zeros.
std::optional<std::uint32_t> pid_of(const char* name) {
    std::uint32_t pid = 0;
    const char* end = name + std::strlen(name);
    // Rejects "0" as well as padded names such as "012".
    if (name[0] == '0') return std::nullopt;
    auto [stop, ec] = std::from_chars(name, end, pid);
    // `ec` catches values beyond uint32_t, and `stop != end` catches trailing non-digits such as
    // "12abc".
    if (ec != std::errc() || stop != end || name == end) return std::nullopt;
    return pid;
}

}  // namespace

ProcDirectory::ProcDirectory(const std::filesystem::path& root) {
    // On success the fd is owned by the DIR and closed by closedir; it is closed here only when
    // fdopendir fails.
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    dir_ = ::fdopendir(fd);
    if (dir_ == nullptr) ::close(fd);
}

ProcDirectory::~ProcDirectory() {
    if (dir_ != nullptr) ::closedir(dir_);
    if (loadavg_ >= 0) ::close(loadavg_);
}

void ProcDirectory::list(std::vector<Entry>& out) {
    out.clear();
    if (dir_ == nullptr) return;
    ::rewinddir(dir_);
    while (const dirent* entry = ::readdir(dir_)) {
        // A cheap skip of names such as "self" before the full parse.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        if (const auto pid = pid_of(entry->d_name)) out.push_back({*pid, entry->d_ino});
    }
}

std::optional<std::string_view> read_small_file_at(int dir_fd, const char* path, std::vector<char>& buffer) {
    const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    if (buffer.size() < kFirstBufferBytes) buffer.resize(kFirstBufferBytes);
    std::size_t filled = 0;
    bool ok = true;
    for (;;) {
        if (filled == buffer.size()) {
            // A file longer than 1 MiB is not an error: its first 1 MiB is returned.
            if (buffer.size() >= kMaxFileBytes) break;
            buffer.resize(std::min(buffer.size() * 2, kMaxFileBytes));
        }
        const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
        // An interrupted read is retried; any other read error gives nothing.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return std::string_view(buffer.data(), filled);
}

std::optional<std::string_view> ProcDirectory::read(std::uint32_t pid, const char* name,
                                                    std::vector<char>& buffer) const {
    const RelativePath path(pid, name);
    if (dir_ == nullptr || !path.valid()) return std::nullopt;
    return read_small_file_at(::dirfd(dir_), path.c_str(), buffer);
}

std::optional<std::string> ProcDirectory::read_link(std::uint32_t pid, const char* name) const {
    const RelativePath path(pid, name);
    if (dir_ == nullptr || !path.valid()) return std::nullopt;
    std::string target(256, '\0');
    for (;;) {
        // readlinkat writes no NUL and reports at most the buffer's size, so a result that fills
        // the buffer may be cut short, and the buffer is doubled and the read tried again.
        const ssize_t n = ::readlinkat(::dirfd(dir_), path.c_str(), target.data(), target.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= kMaxFileBytes) return std::nullopt;
        target.resize(target.size() * 2);
    }
}

std::optional<std::uint32_t> ProcDirectory::newest_id() {
    // Only the first call decides. If that call finds no directory, a foreign namespace or no
    // loadavg, `loadavg_` stays -1 and every later call gives nothing.
    if (!loadavg_opened_) {
        loadavg_opened_ = true;
        if (dir_ == nullptr) return std::nullopt;
        char self[16];
        // In /proc, "self" resolves to the reader's pid as its own namespace numbers it, so a
        // mismatch with getpid means the tree shows another namespace.
        const ssize_t n = ::readlinkat(::dirfd(dir_), "self", self, sizeof self);
        std::uint32_t self_pid = 0;
        if (n <= 0 || std::from_chars(self, self + n, self_pid).ptr != self + n ||
            self_pid != static_cast<std::uint32_t>(::getpid()))
            return std::nullopt;
        loadavg_ = ::openat(::dirfd(dir_), "loadavg", O_RDONLY | O_CLOEXEC);
    }
    if (loadavg_ < 0) return std::nullopt;
    // "0.10 0.20 0.30 1/150 4321\n"
    char text[128];
    // pread at offset 0 rereads the current contents on each call, with no seek and no reopening.
    const ssize_t n = ::pread(loadavg_, text, sizeof text, 0);
    if (n <= 0) return std::nullopt;
    const char* end = text + n;
    while (end > text && (end[-1] == '\n' || end[-1] == ' ')) --end;
    const char* start = end;
    while (start > text && start[-1] >= '0' && start[-1] <= '9') --start;
    std::uint32_t id = 0;
    // Tracing the example: the trailing "\n" is trimmed, `start` backs over "4321" to the space,
    // and the id is 4321.
    if (start == end || std::from_chars(start, end, id).ptr != end) return std::nullopt;
    return id;
}

}  // namespace tw::platform
