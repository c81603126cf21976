#include "platform/os_file.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "platform/windows/change_rights.hpp"
#include "platform/windows/console_writer.hpp"
#include "platform/windows/file_facts.hpp"
#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/single_name_file.hpp"
#include "platform/windows/win32.hpp"
#include <aclapi.h>
#include "util/error.hpp"

namespace tw::platform {

namespace {

// The value of a closed object: INVALID_HANDLE_VALUE.
constexpr std::intptr_t kClosed = -1;

// The most one ReadFile or WriteFile call is asked to move.
constexpr DWORD kMaxTransfer = 1U << 30;

[[noreturn]] void fail(DWORD code) { throw Error(win::error_text(code)); }

HANDLE handle_of(std::intptr_t value) { return win::from_handle_value(value); }

// Opens or creates `path`; other programs may go on reading, writing,
// renaming and deleting it. A file this call creates owner-only gets the
// owner-only access list; an existing file keeps its own.
HANDLE open_file(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags,
                 NewFileAccess new_access) {
    std::optional<win::OwnerOnlySecurity> security;
    if (new_access == NewFileAccess::OwnerOnly) security.emplace(win::OwnerOnlySecurity::Target::File);
    if (new_access == NewFileAccess::AdministratorsOnly)
        security.emplace(win::OwnerOnlySecurity::Target::File, win::OwnerOnlySecurity::Holders::Administrators);
    return CreateFileW(win::extended_path(path).c_str(), access, win::kShareAll,
                       security ? security->attributes() : nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags,
                       nullptr);
}

}  // namespace

OsFile::~OsFile() { close(); }

OsFile::OsFile(OsFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), owned_(other.owned_) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kClosed);
        owned_ = other.owned_;
    }
    return *this;
}

OsFile OsFile::open_append(const std::filesystem::path& path, NewFileAccess access) {
    // Append-only access: every write lands at the end of the file as it
    // is then, also when another program appends too.
    const HANDLE h = open_file(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS, 0, access);
    if (h == INVALID_HANDLE_VALUE) fail(GetLastError());
    return OsFile(win::to_handle_value(h), true);
}

std::optional<OsFile> OsFile::create_new(const std::filesystem::path& path, NewFileAccess access) {
    // With the reparse-point flag a link at the path counts as an entry
    // standing there; it is never followed to create its target.
    const HANDLE h = open_file(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT,
                               access);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::nullopt;
        if (error == ERROR_INVALID_OWNER && access == NewFileAccess::AdministratorsOnly)
            throw Error(win::administrators_owner_refused_text());
        fail(error);
    }
    return OsFile(win::to_handle_value(h), true);
}

OsFile OsFile::open_read(const std::filesystem::path& path) {
    const HANDLE h = open_file(path, GENERIC_READ, OPEN_EXISTING, 0, NewFileAccess::Shared);
    if (h == INVALID_HANDLE_VALUE) fail(GetLastError());
    return OsFile(win::to_handle_value(h), true);
}

std::optional<OsFile> OsFile::open_single_name(const std::filesystem::path& path, SingleNameUse use) {
    DWORD access = use == SingleNameUse::Read ? GENERIC_READ : GENERIC_WRITE | FILE_READ_ATTRIBUTES;
    DWORD share = win::kShareAll;
    if (use == SingleNameUse::Hold) {
        // Renamed and given its owner-only list through this handle alone:
        // no one else may write, rename or delete it while it is held.
        access = GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL | WRITE_DAC;
        share = FILE_SHARE_READ;
    }
    std::optional<win::UniqueHandle> file = win::open_single_name(path, access, share, OPEN_EXISTING);
    if (!file) return std::nullopt;
    return OsFile(win::to_handle_value(file->release()), true);
}

OsFile OsFile::standard(StandardStream stream) {
    return OsFile(win::to_handle_value(win::standard_handle(stream)), false);
}

bool OsFile::is_open() const { return handle_ != kClosed; }

std::size_t OsFile::write_all(std::string_view data, std::string& error) {
    std::size_t done = 0;
    error.clear();
    while (done < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, kMaxTransfer));
        DWORD written = 0;
        if (!WriteFile(handle_of(handle_), data.data() + done, chunk, &written, nullptr)) {
            error = win::last_error_text();
            break;
        }
        if (written == 0) {  // nothing moved: do not spin
            error = win::error_text(ERROR_WRITE_FAULT);
            break;
        }
        done += written;
    }
    return done;
}

std::size_t OsFile::read_some(char* buffer, std::size_t size) {
    DWORD got = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, kMaxTransfer));
    if (!ReadFile(handle_of(handle_), buffer, wanted, &got, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
        fail(error);
    }
    return got;
}

std::optional<char> OsFile::byte_at(std::uint64_t offset) const {
    // A read at an offset moves a synchronous handle's position: it is put
    // back afterwards.
    const HANDLE h = handle_of(handle_);
    LARGE_INTEGER position{};
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &position, FILE_CURRENT)) return std::nullopt;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    char byte = 0;
    DWORD got = 0;
    const bool read = ReadFile(h, &byte, 1, &got, &at) && got == 1;
    SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (!read) return std::nullopt;
    return byte;
}

std::optional<OsFileStatus> OsFile::status() const {
    const HANDLE h = handle_of(handle_);
    if (GetFileType(h) != FILE_TYPE_DISK) return OsFileStatus{0, false};  // a console or a pipe
    const std::optional<win::FileFacts> facts = win::file_facts(h);
    if (!facts) return std::nullopt;
    const FileMetadata m = win::metadata_of(*facts);
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return std::nullopt;
    return OsFileStatus{m.size, m.kind == FileKind::Regular,
                        static_cast<std::uint64_t>(std::max<LONGLONG>(standard.AllocationSize.QuadPart, 0)),
                        standard.DeletePending ? 0 : facts->info.nNumberOfLinks};
}

std::optional<std::string> OsFile::shared_with_others() const {
    const std::unique_ptr<win::AccountFacts> facts = win::system_account_facts();
    return win::untrusted_change_reason(handle_of(handle_), "it", win::kUseIt, win::owner_only_accounts(),
                                       win::AdministratorsMembers::Trusted, *facts);
}

std::string OsFile::resize(std::uint64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(handle_of(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(handle_of(handle_)))
        return win::last_error_text();
    return {};
}

std::string OsFile::sync() {
    if (!FlushFileBuffers(handle_of(handle_))) return win::last_error_text();
    return {};
}

std::string OsFile::close() {
    const std::intptr_t handle = std::exchange(handle_, kClosed);
    if (handle == kClosed || !owned_) return {};
    if (!CloseHandle(handle_of(handle))) return win::last_error_text();
    return {};
}

std::string OsFile::restrict_to_owner() {
    win::OwnerOnlySecurity owner_only(win::OwnerOnlySecurity::Target::File);
    const DWORD error = SetSecurityInfo(handle_of(handle_), SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                        nullptr, owner_only.acl(), nullptr);
    if (error != ERROR_SUCCESS) return win::error_text(error);
    return {};
}

std::string OsFile::give_name(const std::filesystem::path&, const std::filesystem::path& to) {
    // The handle's own file, whatever its name: the rename takes the
    // system's form of the full path ("\??\" in place of "\\?\").
    std::wstring target = win::extended_path(to);
    if (target.rfind(L"\\\\?\\", 0) == 0) target[1] = L'?';
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    if (!SetFileInformationByHandle(handle_of(handle_), FileRenameInfo, info, static_cast<DWORD>(buffer.size())))
        return win::last_error_text();
    FlushFileBuffers(handle_of(handle_));
    return {};
}

std::string replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Written through: the rename is on the disk when this returns.
    if (!MoveFileExW(win::extended_path(from).c_str(), win::extended_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return win::last_error_text();
    return {};
}

std::string rename_to_new_name(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING, which a folder cannot be moved with.
    if (!MoveFileExW(win::extended_path(from).c_str(), win::extended_path(to).c_str(), MOVEFILE_WRITE_THROUGH))
        return win::last_error_text();
    return {};
}

}  // namespace tw::platform
