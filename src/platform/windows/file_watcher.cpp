// Directory watching with ReadDirectoryChangesW: one thread per registered
// directory, each keeping one overlapped read outstanding on the
// directory's handle and waiting on its completion and on the watcher's
// stop event, so destroying the watcher ends every wait at once.
//
// The system reports names relative to the registered directory, current
// at the time of the change, so a directory moved inside a watched tree
// needs no bookkeeping. A rename comes as its old and its new name (the
// removal of the one, the creation of the other). A completion without
// data, or ERROR_NOTIFY_ENUM_DIR, means the system's buffer overflowed and
// changes were lost: reported as an overflow so the caller rescans.
#include "platform/file_watcher.hpp"

#include <cstddef>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/windows/file_facts.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {

namespace {

// Everything that makes a file worth checking again.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION |
                                FILE_NOTIFY_CHANGE_SECURITY;

// The notification buffer of one directory. Network shares take at most
// 64 KiB; a larger burst overflows and is reported as lost notifications.
constexpr DWORD kBufferBytes = 64 * 1024;

// The paths one completed read names, in the order the system gave them.
// `data` holds `size` bytes of FILE_NOTIFY_INFORMATION records.
std::vector<std::string> changed_paths(const std::string& directory, const char* data, DWORD size) {
    std::vector<std::string> paths;
    constexpr std::size_t name_offset = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (std::size_t offset = 0; offset + name_offset <= size;) {
        const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(data + offset);
        if (offset + name_offset + record->FileNameLength > size) break;  // damaged: keep what was whole
        const std::wstring_view name(record->FileName, record->FileNameLength / sizeof(WCHAR));
        if (!name.empty()) paths.push_back(join_path(directory, win::path_text_from_wide(name)));
        if (record->NextEntryOffset == 0) break;
        offset += record->NextEntryOffset;
    }
    return paths;
}

class DirectoryWatcher final : public FileWatcher {
public:
    explicit DirectoryWatcher(WatchCallback callback)
        : callback_(std::move(callback)), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!stop_) win::fail_last_error("creating the file watcher");
    }

    ~DirectoryWatcher() override {
        SetEvent(stop_.get());
        for (std::thread& t : threads_) t.join();
    }

    std::optional<std::string> watch(const std::string& directory, bool recursive) override {
        win::UniqueHandle handle(CreateFileW(win::listed_path(directory).c_str(), FILE_LIST_DIRECTORY,
                                             win::kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        if (!handle) return win::last_error_text();
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(handle.get(), &info)) return win::last_error_text();
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return win::error_text(ERROR_DIRECTORY);

        // The first read is issued before this returns: every change made
        // afterwards is reported.
        std::promise<std::optional<std::string>> started;
        std::future<std::optional<std::string>> registered = started.get_future();
        std::lock_guard lock(threads_mutex_);
        threads_.emplace_back([this, directory, recursive, h = std::move(handle), p = std::move(started)]() mutable {
            read_loop(directory, recursive, std::move(h), p);
        });
        return registered.get();
    }

private:
    // Runs on the directory's own thread until the watcher stops or the
    // directory can no longer be read.
    void read_loop(const std::string& directory, bool recursive, win::UniqueHandle handle,
                   std::promise<std::optional<std::string>>& started) {
        win::UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!done) {
            started.set_value(win::last_error_text());
            return;
        }
        // DWORD-aligned, as the records require.
        std::vector<DWORD> buffer(kBufferBytes / sizeof(DWORD));
        bool first = true;
        for (;;) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = done.get();
            ResetEvent(done.get());
            if (!ReadDirectoryChangesW(handle.get(), buffer.data(), kBufferBytes, recursive ? TRUE : FALSE,
                                       kNotifyFilter, nullptr, &overlapped, nullptr)) {
                const DWORD error = GetLastError();
                if (first) {
                    started.set_value(win::error_text(error));
                    return;
                }
                stopped_reading(directory, error);
                return;
            }
            if (first) {
                started.set_value(std::nullopt);
                first = false;
            }
            const HANDLE waits[2] = {stop_.get(), done.get()};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0 + 1) {
                // Stopping: the read is cancelled and its end awaited, as
                // the buffer must outlive it.
                CancelIoEx(handle.get(), &overlapped);
                DWORD ignored = 0;
                GetOverlappedResult(handle.get(), &overlapped, &ignored, TRUE);
                return;
            }
            DWORD got = 0;
            if (!GetOverlappedResult(handle.get(), &overlapped, &got, FALSE)) {
                const DWORD error = GetLastError();
                if (error == ERROR_NOTIFY_ENUM_DIR) {
                    notify({WatchNotice::Kind::Overflow, {}, {}});
                    continue;
                }
                if (error == ERROR_OPERATION_ABORTED) return;
                stopped_reading(directory, error);
                return;
            }
            if (got == 0) {
                notify({WatchNotice::Kind::Overflow, {}, {}});
                continue;
            }
            std::vector<std::string> paths =
                changed_paths(directory, reinterpret_cast<const char*>(buffer.data()), got);
            if (!paths.empty()) notify({WatchNotice::Kind::Changed, std::move(paths), {}});
        }
    }

    // The directory went away or became unreadable: it is named as changed
    // (its files are checked, and found gone) and as no longer watched.
    void stopped_reading(const std::string& directory, DWORD error) {
        notify({WatchNotice::Kind::Changed, {directory}, {}});
        notify({WatchNotice::Kind::Error, {directory}, win::error_text(error)});
    }

    // One notice at a time, as from a single thread; never after the
    // watcher is stopped.
    void notify(WatchNotice notice) {
        std::lock_guard lock(callback_mutex_);
        if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
        callback_(std::move(notice));
    }

    WatchCallback callback_;
    win::UniqueHandle stop_;
    std::mutex callback_mutex_;
    std::mutex threads_mutex_;
    std::vector<std::thread> threads_;
};

}  // namespace

std::unique_ptr<FileWatcher> make_system_file_watcher(WatchCallback callback) {
    return std::make_unique<DirectoryWatcher>(std::move(callback));
}

}  // namespace tw::platform
