#include "platform/file_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/file_system.hpp"
#include "platform/posix/path_at.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// Children's changes, and the directory itself going away.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string watch_error_text(int error) {
    if (error == ENOSPC)
        return "the system's limit on watched directories is reached (fs.inotify.max_user_watches)";
    if (error == ENAMETOOLONG) return "the path is too long for the system to watch";
    return std::strerror(error);
}

// Adds a watch on `dir`; the watch descriptor, or -1 with errno set. The
// system takes no path of PATH_MAX bytes or more: such a directory is
// opened through the directories on its way and watched by the name of
// its descriptor under /proc/self/fd. Without /proc it cannot be watched
// (ENAMETOOLONG).
int add_watch(int inotify, const std::string& dir, std::uint32_t mask) {
    if (dir.size() < PATH_MAX) return ::inotify_add_watch(inotify, dir.c_str(), mask);
    const PathAt at(dir);
    if (at.error() != 0) {
        errno = at.error();
        return -1;
    }
    const int no_follow = (mask & IN_DONT_FOLLOW) ? O_NOFOLLOW : 0;
    const int fd = ::openat(at.dir(), at.name(), O_PATH | O_DIRECTORY | O_CLOEXEC | no_follow);
    if (fd < 0) return -1;
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    // The descriptor's name is a link to the directory itself: followed.
    const int wd = ::inotify_add_watch(inotify, by_descriptor.c_str(), mask & ~IN_DONT_FOLLOW);
    const int error = wd < 0 && errno == ENOENT ? ENAMETOOLONG : errno;  // the directory is there: /proc is not
    ::close(fd);
    errno = error;
    return wd;
}

bool under(const std::string& path, const std::string& dir) {
    return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                           (path[dir.size()] == '/' || dir.back() == '/'));
}

// One inotify instance, read by a thread of its own. Each watched
// directory is known by its path text, kept current when directories are
// moved inside the tree so later changes carry their new paths.
class InotifyWatcher final : public FileWatcher {
public:
    explicit InotifyWatcher(WatchCallback callback) : callback_(std::move(callback)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) {
            const int error = errno;
            throw Error(std::string("creating the file watcher: ") + std::strerror(error) +
                        (error == EMFILE ? " (fs.inotify.max_user_instances)" : ""));
        }
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) {
            const int error = errno;
            ::close(fd_);
            throw Error(std::string("creating the file watcher: ") + std::strerror(error));
        }
        thread_ = std::thread([this] { read_loop(); });
    }

    ~InotifyWatcher() override {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
        ::close(wake_);
    }

    std::optional<std::string> watch(const std::string& directory, bool recursive) override {
        std::lock_guard lock(mutex_);
        std::string failed;
        auto error = add_tree(directory, recursive, /*root=*/true, failed);
        if (!error) return std::nullopt;
        return failed == directory ? *error : failed + ": " + *error;
    }

private:
    struct Watched {
        std::string path;
        bool recursive = false;
        bool root = false;
    };

    // Caller holds the lock. Adds the directory (and, when recursive, every
    // directory below it that is not a link); the first failure is
    // returned, with the directory it concerns in `failed`. Directories
    // that vanish meanwhile are no failure. A root registered through a
    // link to a folder is watched through it, with the folders below.
    std::optional<std::string> add_tree(const std::string& top, bool recursive, bool root, std::string& failed) {
        std::optional<std::string> first_error;
        std::vector<std::string> stack{top};
        while (!stack.empty()) {
            std::string dir = std::move(stack.back());
            stack.pop_back();
            const bool is_top = dir == top;
            // The top may be reached through a link; nothing below it is.
            const std::uint32_t mask = kWatchMask | (is_top ? 0 : IN_DONT_FOLLOW);
            const int wd = add_watch(fd_, dir, mask);
            if (wd < 0) {
                const int error = errno;
                if (!first_error && (is_top || (error != ENOENT && error != ENOTDIR))) {
                    first_error = watch_error_text(error);
                    failed = dir;
                }
                continue;
            }
            remember(wd, dir, recursive, root && is_top);
            if (!recursive) continue;
            if (auto names = list_directory(dir, nullptr, nullptr, is_top && root)) {
                for (const std::string& name : *names) {
                    std::string child = join_path(dir, name);
                    auto m = file_metadata(child, false);
                    if (m && m->kind == FileKind::Directory) stack.push_back(std::move(child));
                }
            }
        }
        return first_error;
    }

    // The kernel hands out one watch per directory: a directory added
    // again (after a move) gets its new path.
    void remember(int wd, const std::string& path, bool recursive, bool root) {
        Watched& w = by_wd_[wd];
        w.path = path;
        w.recursive = w.recursive || recursive;
        w.root = w.root || root;
    }

    // Stops watching the directory and everything below it (moved out of
    // the tree: its watches would report paths that no longer exist).
    void forget_tree(const std::string& dir) {
        for (auto it = by_wd_.begin(); it != by_wd_.end();) {
            if (!it->second.root && under(it->second.path, dir)) {
                ::inotify_rm_watch(fd_, it->first);
                it = by_wd_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Watches for directories created while notifications were lost.
    void rewatch_roots(std::vector<WatchNotice>& out) {
        std::vector<std::string> roots;
        for (const auto& [wd, w] : by_wd_)
            if (w.root && w.recursive) roots.push_back(w.path);
        for (const std::string& r : roots) watch_new_tree(r, out, /*root=*/true);
    }

    void watch_new_tree(const std::string& dir, std::vector<WatchNotice>& out, bool root = false) {
        std::string failed;
        if (auto error = add_tree(dir, true, root, failed))
            out.push_back({WatchNotice::Kind::Error, {failed}, *error});
    }

    // Turns one read's events into notices. Caller holds the lock.
    void handle(const char* data, std::size_t size, std::vector<WatchNotice>& out) {
        std::unordered_map<std::uint32_t, std::string> moved_away;  // cookie -> old path
        for (std::size_t offset = 0; offset + sizeof(inotify_event) <= size;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(data + offset);
            offset += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                out.push_back({WatchNotice::Kind::Overflow, {}, {}});
                rewatch_roots(out);
                continue;
            }
            auto it = by_wd_.find(ev->wd);
            if (it == by_wd_.end()) continue;
            if (ev->mask & IN_IGNORED) {
                by_wd_.erase(it);
                continue;
            }
            const Watched w = it->second;
            if (ev->len == 0) {
                // The directory itself: only a watched root going away
                // matters; its children report their own changes.
                if ((ev->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && w.root)
                    out.push_back({WatchNotice::Kind::Changed, {w.path}, {}});
                continue;
            }
            const std::string path = join_path(w.path, ev->name);
            if (ev->mask & IN_ISDIR) {
                if (ev->mask & IN_MOVED_FROM) moved_away[ev->cookie] = path;
                if ((ev->mask & (IN_CREATE | IN_MOVED_TO)) && w.recursive) {
                    // A directory moved inside the tree keeps its watches:
                    // adding the tree again gives them their new paths.
                    if (ev->mask & IN_MOVED_TO) moved_away.erase(ev->cookie);
                    watch_new_tree(path, out);
                }
            }
            out.push_back({WatchNotice::Kind::Changed, {path}, {}});
        }
        for (const auto& [cookie, old_path] : moved_away) forget_tree(old_path);
    }

    void read_loop() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents != 0) return;  // destroyed: no more callbacks
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n <= 0) break;
            std::vector<WatchNotice> notices;
            {
                std::lock_guard lock(mutex_);
                handle(buffer, static_cast<std::size_t>(n), notices);
            }
            for (WatchNotice& notice : notices) callback_(std::move(notice));
        }
        callback_({WatchNotice::Kind::Stopped, {}, {}});
    }

    WatchCallback callback_;
    int fd_ = -1;
    int wake_ = -1;
    std::mutex mutex_;
    std::unordered_map<int, Watched> by_wd_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FileWatcher> make_system_file_watcher(WatchCallback callback) {
    return std::make_unique<InotifyWatcher>(std::move(callback));
}

}  // namespace tw::platform
