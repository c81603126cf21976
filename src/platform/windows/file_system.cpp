#include "platform/file_system.hpp"

#include <algorithm>
#include <vector>

#include "platform/read_to_end.hpp"
#include "platform/windows/file_facts.hpp"
#include "platform/windows/win32.hpp"

// After <windows.h>, whose types it uses.
#include <winioctl.h>

namespace tw::platform {

namespace {

constexpr int kReadAttempts = 3;
constexpr DWORD kMaxTransfer = 1U << 30;

// Opens `path` for its attributes only, which never conflicts with the
// sharing other programs chose. Folders open too.
win::UniqueHandle open_attributes(const std::wstring& path, bool follow_links) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return win::UniqueHandle(
        CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, win::kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
}

// The metadata of a file that cannot be opened at all (a paging file, for
// instance) from its folder's listing: no identity, and never for a folder
// or for a link that was to be followed.
std::optional<FileMetadata> metadata_from_listing(const std::wstring& path, bool follow_links) {
    if (path.find_first_of(L"*?", 4) != std::wstring::npos) return std::nullopt;  // a pattern, not a name
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    FindClose(search);
    // The listing's reserved field holds the reparse tag of a reparse point.
    const DWORD tag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
    FileMetadata m;
    m.kind = win::kind_of(found.dwFileAttributes, tag, FILE_TYPE_DISK);
    if (m.kind == FileKind::Directory || (m.kind == FileKind::Link && follow_links)) return std::nullopt;
    m.size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    m.mtime = win::unix_seconds(found.ftLastWriteTime);
    m.read_only = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return m;
}

bool same_version(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber;
}

void unreadable(FileRead& out, DWORD code) {
    out.outcome = ReadOutcome::Unreadable;
    out.error = win::error_text(code);
    out.bytes.clear();
}

enum class Attempt { Done, Changed };

// One read of the open file; Changed when its size, time or identity moved
// meanwhile. A range another program has locked cannot be read: the file
// is then unreadable and is compared by size and time.
Attempt read_once(HANDLE file, const win::FileFacts& before, std::uint64_t max_bytes, FileRead& out) {
    out.bytes.clear();
    if (!SetFilePointerEx(file, LARGE_INTEGER{}, nullptr, FILE_BEGIN)) {
        unreadable(out, GetLastError());
        return Attempt::Done;
    }
    const std::uint64_t expected = win::metadata_of(before).size;
    const bool whole = read_to_end(out, expected, max_bytes, [&](char* buffer, std::size_t size) {
        DWORD got = 0;
        if (ReadFile(file, buffer, static_cast<DWORD>(std::min<std::size_t>(size, kMaxTransfer)), &got, nullptr) ||
            GetLastError() == ERROR_HANDLE_EOF)
            return std::optional<std::size_t>(got);
        out.error = win::last_error_text();
        return std::optional<std::size_t>();
    });
    if (!whole) return Attempt::Done;
    const std::optional<win::FileFacts> after = win::file_facts(file);
    if (!after || !same_version(before.info, after->info) || out.bytes.size() != expected)
        return Attempt::Changed;
    out.outcome = ReadOutcome::Ok;
    out.metadata = win::metadata_of(*after);
    return Attempt::Done;
}

// Opens a file (or folder) for reading its content.
win::UniqueHandle open_content(const std::wstring& path, DWORD extra_flags = 0) {
    return win::UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, win::kShareAll, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN | extra_flags,
                                         nullptr));
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

std::optional<FileMetadata> file_metadata(const std::string& path, bool follow_links, MetadataFailure* failure) {
    const std::wstring native = win::listed_path(path);
    if (native.size() > win::kMaxPathChars) {
        if (failure) *failure = MetadataFailure::TooLong;
        return std::nullopt;
    }
    const win::UniqueHandle file = open_attributes(native, follow_links);
    if (!file) {
        const DWORD error = GetLastError();
        if (failure)
            *failure = win::is_missing_error(error)            ? MetadataFailure::Gone
                       : error == ERROR_FILENAME_EXCED_RANGE ? MetadataFailure::TooLong
                                                             : MetadataFailure::Unreadable;
        if (win::is_missing_error(error)) return std::nullopt;
        return metadata_from_listing(native, follow_links);
    }
    const std::optional<win::FileFacts> facts = win::file_facts(file.get());
    if (!facts) {
        if (failure) *failure = MetadataFailure::Unreadable;
        return std::nullopt;
    }
    return win::metadata_of(*facts);
}

bool is_disk_full_error(int system_error) {
    return system_error == ERROR_DISK_FULL || system_error == ERROR_HANDLE_DISK_FULL;
}

std::string read_link_target(const std::string& path) {
    const std::wstring native = win::listed_path(path);
    if (native.size() > win::kMaxPathChars) return {};
    const win::UniqueHandle link = open_attributes(native, false);
    if (!link) return {};
    std::vector<char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!DeviceIoControl(link.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                         static_cast<DWORD>(data.size()), &got, nullptr))
        return {};
    return win::reparse_target_text(std::string_view(data.data(), got));
}

FileRead read_whole_file(const std::string& path, std::uint64_t max_bytes, bool follow_link) {
    FileRead out;
    const std::wstring native = win::listed_path(path);
    if (native.size() > win::kMaxPathChars) {
        unreadable(out, ERROR_FILENAME_EXCED_RANGE);
        return out;
    }
    // Followed, a symbolic link opens as the file it leads to.
    win::UniqueHandle file = open_content(native, follow_link ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    if (!file) {
        // Gone; or held by a program that shares it with no one: compared
        // by size and time.
        const DWORD error = GetLastError();
        unreadable(out, error);
        if (win::is_missing_error(error)) out.outcome = ReadOutcome::Gone;
        return out;
    }
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        std::optional<win::FileFacts> before = win::file_facts(file.get());
        if (!before) {
            unreadable(out, GetLastError());
            return out;
        }
        const FileKind kind = win::kind_of(*before);
        if (kind == FileKind::Link) {  // replaced by a link since its metadata was read
            out.outcome = ReadOutcome::Changing;
            out.error = "replaced by a link";
            return out;
        }
        if (kind != FileKind::Regular) {
            out.outcome = ReadOutcome::Unreadable;
            out.error = "not a regular file";
            return out;
        }
        // A reparse point that is no link (a deduplicated, compressed or
        // cloud file) holds its content behind a filter: opened again
        // through it, and it must still be the same file.
        if (attempt == 0 && (before->info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            win::UniqueHandle through_filter = open_content(native);
            const std::optional<win::FileFacts> seen =
                through_filter ? win::file_facts(through_filter.get()) : std::nullopt;
            if (!seen) {
                unreadable(out, GetLastError());
                return out;
            }
            if (!same_file(before->info, seen->info)) {
                out.outcome = ReadOutcome::Changing;
                return out;
            }
            file = std::move(through_filter);
            before = seen;
        }
        if (win::metadata_of(*before).size > max_bytes) {
            out.outcome = ReadOutcome::TooLarge;
            return out;
        }
        if (read_once(file.get(), *before, max_bytes, out) == Attempt::Done) return out;
    }
    out.outcome = ReadOutcome::Changing;
    out.bytes.clear();
    return out;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path, std::string* error,
                                                       bool* too_long, bool /*follow_link: listing always goes through*/) {
    std::wstring pattern = win::listed_path(path);
    if (!pattern.ends_with(L'\\')) pattern += L'\\';
    pattern += L'*';
    // Its entries' paths would be longer than the system takes.
    if (pattern.size() > win::kMaxPathChars) {
        if (error) *error = win::error_text(ERROR_FILENAME_EXCED_RANGE);
        if (too_long) *too_long = true;
        return std::nullopt;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
    std::vector<std::string> names;
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return names;  // a drive's empty root has not even "."
        if (error) *error = win::error_text(code);
        return std::nullopt;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(win::path_text_from_wide(name));
    } while (FindNextFileW(search, &found));
    const DWORD code = GetLastError();
    FindClose(search);
    if (code != ERROR_NO_MORE_FILES) {
        if (error) *error = win::error_text(code);
        return std::nullopt;
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string join_path(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (out.empty() || (out.back() != '\\' && out.back() != '/')) out += '\\';
    out += name;
    return out;
}

std::string to_native_separators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

}  // namespace tw::platform
