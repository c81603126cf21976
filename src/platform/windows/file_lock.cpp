#include "platform/file_lock.hpp"

#include <string>
#include <utility>

#include "platform/lock_file_text.hpp"
#include "platform/windows/file_facts.hpp"
#include "platform/windows/single_name_file.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"
#include "util/error.hpp"

namespace tw::platform {
namespace {

constexpr std::intptr_t kClosed = -1;  // INVALID_HANDLE_VALUE

// The locked byte: far past the process id text, which is written and read
// at the start of the file while the lock is held.
constexpr DWORD kLockOffsetHigh = 1UL << 30;  // 2^62

OVERLAPPED lock_range() {
    OVERLAPPED range{};
    range.OffsetHigh = kLockOffsetHigh;
    return range;
}

// Unlocked before the handle closes: the system frees the locks of a
// closed handle only when it gets round to it.
void release(std::intptr_t value) {
    if (value == kClosed) return;
    const HANDLE handle = win::from_handle_value(value);
    OVERLAPPED range = lock_range();
    UnlockFileEx(handle, 0, 1, 0, &range);
    CloseHandle(handle);
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& path) {
    // Others may read the process id while we hold the file, but no one
    // may rename or delete it.
    win::OwnerOnlySecurity security(win::OwnerOnlySecurity::Target::File);
    win::UniqueHandle file = *win::open_single_name(path, GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                                                    security.attributes());
    OVERLAPPED range = lock_range();
    DWORD error = ERROR_SUCCESS;
    for (int refusals = 0;;) {
        if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
            error = ERROR_SUCCESS;
            break;
        }
        error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || !ask_again_after_refusal(refusals)) break;
    }
    if (error == ERROR_LOCK_VIOLATION) return std::nullopt;
    if (error != ERROR_SUCCESS) throw Error(win::error_text(error));
    ExclusiveFileLock lock(win::to_handle_value(file.release()));
    // Our id replaces whatever a former holder left. A disk with no room
    // left keeps what the file said (and its time) instead; the next note
    // writes the id.
    try {
        lock.set_note({});
    } catch (const Error&) {
    }
    return lock;
}

void ExclusiveFileLock::set_note(std::string_view note) {
    const HANDLE h = win::from_handle_value(handle_);
    const std::string text = lock_file_text(GetCurrentProcessId(), note);
    // A write that fails leaves the file's time as it was: it tells since
    // when a start that wrote nothing waits.
    FILETIME created{}, accessed{}, changed{};
    const bool timed = GetFileTime(h, &created, &accessed, &changed);
    DWORD written = 0;
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, nullptr, FILE_BEGIN) ||
        !WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        const DWORD error = GetLastError();
        if (timed && written == 0) SetFileTime(h, nullptr, nullptr, &changed);
        throw Error(win::error_text(error));
    }
    if (!SetEndOfFile(h)) win::fail_last_error();
    if (written != text.size()) throw Error(win::error_text(ERROR_WRITE_FAULT));
}

ExclusiveFileLock::ExclusiveFileLock(ExclusiveFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)) {}

ExclusiveFileLock& ExclusiveFileLock::operator=(ExclusiveFileLock&& other) noexcept {
    if (this != &other) {
        release(handle_);
        handle_ = std::exchange(other.handle_, kClosed);
    }
    return *this;
}

ExclusiveFileLock::~ExclusiveFileLock() { release(handle_); }

std::optional<std::string> read_lock_file(const std::filesystem::path& path, std::size_t limit) {
    // Shared so that the holder may go on writing.
    std::optional<win::UniqueHandle> file;
    try {
        file = win::open_single_name(path, GENERIC_READ, win::kShareAll, OPEN_EXISTING);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!file) return std::nullopt;
    std::string buffer(limit, '\0');
    DWORD n = 0;
    if (!ReadFile(file->get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0)
        return std::nullopt;
    buffer.resize(n);
    return buffer;
}

LockProbe probe_lock(const std::filesystem::path& path) {
    // Read access is all a shared lock needs; the holder may go on
    // writing, and nothing is created.
    const std::optional<win::UniqueHandle> opened =
        win::open_single_name(path, GENERIC_READ, win::kShareAll, OPEN_EXISTING);
    if (!opened) return LockProbe::NoFile;
    const win::UniqueHandle& file = *opened;
    OVERLAPPED range = lock_range();
    if (LockFileEx(file.get(), LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        UnlockFileEx(file.get(), 0, 1, 0, &range);
        return LockProbe::Free;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return LockProbe::Held;
    throw Error(win::error_text(error));
}

}  // namespace tw::platform
