#include "platform/file_lock.hpp"

#include <string>
#include <utility>

#include "platform/lock_file_text.hpp"
#include "platform/os_file.hpp"
#include "platform/shared_folder_trust.hpp"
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

// Others may read the process id while we hold the file, but no one may
// rename or delete it.
constexpr DWORD kLockSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Opens an existing file in a shared folder as `open_single_name` does
// (nothing when there is none); one this account may not open is refused
// for whom it belongs to when that is the reason (looked at through a
// handle that may only read its security).
std::optional<win::UniqueHandle> open_existing_shared(const std::filesystem::path& path, DWORD access, DWORD share) {
    try {
        return win::open_single_name(path, access, share, OPEN_EXISTING);
    } catch (const FileRefusedError&) {
        throw;
    } catch (const Error&) {
        std::optional<std::string> reason;
        try {
            if (const std::optional<win::UniqueHandle> looked = win::open_single_name(
                    path, READ_CONTROL | FILE_READ_ATTRIBUTES, win::kShareAll, OPEN_EXISTING))
                reason = untrusted_shared_file_reason(win::to_handle_value(looked->get()), path);
        } catch (const Error&) {
        }
        if (reason) throw FileRefusedError(*reason);
        throw;
    }
}

// The lock file in a shared folder: made anew, or the one that stands
// there when no other account made it or may change it.
win::UniqueHandle open_shared_for_lock(const std::filesystem::path& path, win::OwnerOnlySecurity& security) {
    constexpr DWORD access = GENERIC_READ | GENERIC_WRITE | READ_CONTROL;
    win::UniqueHandle made(CreateFileW(win::extended_path(path).c_str(), access, kLockSharing, security.attributes(),
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (made) return made;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) throw Error(win::error_text(error));
    std::optional<win::UniqueHandle> opened = open_existing_shared(path, access, kLockSharing);
    // Removed since: what stands there now is not known to be ours.
    if (!opened) throw Error(win::error_text(ERROR_FILE_NOT_FOUND));
    if (const std::optional<std::string> reason =
            untrusted_shared_file_reason(win::to_handle_value(opened->get()), path))
        throw FileRefusedError(*reason);
    return std::move(*opened);
}

}  // namespace

std::optional<ExclusiveFileLock> ExclusiveFileLock::try_acquire(const std::filesystem::path& path, LockFolder folder) {
    win::OwnerOnlySecurity security(win::OwnerOnlySecurity::Target::File);
    win::UniqueHandle file = folder == LockFolder::Shared
                                 ? open_shared_for_lock(path, security)
                                 : *win::open_single_name(path, GENERIC_READ | GENERIC_WRITE, kLockSharing,
                                                          OPEN_ALWAYS, security.attributes());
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

namespace {

// Whether another handle holds the lock of the open file.
LockProbe probe_handle(HANDLE file) {
    OVERLAPPED range = lock_range();
    if (LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        UnlockFileEx(file, 0, 1, 0, &range);
        return LockProbe::Free;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION) return LockProbe::Held;
    throw Error(win::error_text(error));
}

}  // namespace

LockProbe probe_lock(const std::filesystem::path& path) {
    // Read access is all a shared lock needs; the holder may go on
    // writing, and nothing is created.
    const std::optional<win::UniqueHandle> opened =
        win::open_single_name(path, GENERIC_READ, win::kShareAll, OPEN_EXISTING);
    if (!opened) return LockProbe::NoFile;
    return probe_handle(opened->get());
}

SharedLockFile read_shared_lock_file(const std::filesystem::path& path, bool named_process_trusted) {
    const std::optional<win::UniqueHandle> opened =
        open_existing_shared(path, GENERIC_READ | READ_CONTROL, win::kShareAll);
    if (!opened) return {};
    std::string text(64 + kLockNoteLimit, '\0');
    DWORD n = 0;
    if (!ReadFile(opened->get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr)) n = 0;
    text.resize(n);
    const std::optional<std::uint64_t> named = named_process_trusted ? lock_file_process_id_of(text) : std::nullopt;
    if (const std::optional<std::string> reason =
            untrusted_shared_file_reason(win::to_handle_value(opened->get()), path, named))
        throw FileRefusedError(*reason);
    return {probe_handle(opened->get()), lock_file_note_of(text)};
}

}  // namespace tw::platform
