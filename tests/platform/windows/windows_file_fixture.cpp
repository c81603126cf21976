/*
 * Builds and inspects file system states for the Windows tests by calling Win32 and ntdll
 * directly: symbolic links and junctions, trees removed without following links, files read and
 * written at any path length, and access lists copied out of security descriptors. Most paths pass
 * through native() first, so names Windows would otherwise rewrite reach the system as given.
 * TreeBeyondPathLimit keeps one handle per level and makes each level relative to the one above,
 * so no call gets the full path, and its destructor deletes through those same handles.
 * WindowsFiles makes its long non-ASCII folders as each test starts and removes the whole tree
 * when it ends.
 */
#include "platform/windows/windows_file_fixture.hpp"

// After <windows.h>, whose types they use.
#include <aclapi.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstring>

#include "platform/file_system.hpp"
#include "util/error.hpp"

namespace tw::test {

namespace {

// Named as it stands: a test makes files whose names Windows would
// rewrite ("web.aspx.", "CON").
std::wstring native(const std::filesystem::path& path) { return win::listed_path(platform::utf8_from_path(path)); }

}  // namespace

bool running_under_wine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // A run counts as Wine when the loaded ntdll exports wine_get_version.
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

bool make_symlink(const std::filesystem::path& link, const std::wstring& target, bool folder) {
    // The unprivileged flag lets the call succeed without administrator rights where the system
    // allows it; the directory flag must match the kind of target.
    const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
    if (!CreateSymbolicLinkW(native(link).c_str(), target.c_str(), flags)) return false;
    // Some systems report success and make nothing.
    const DWORD attributes = GetFileAttributesW(native(link).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool make_junction(const std::filesystem::path& link, const std::filesystem::path& target) {
    // The junction starts as an ordinary empty folder, and the reparse data is then set through a
    // handle on that folder itself; if a later step fails, the empty folder stays at link.
    if (!CreateDirectoryW(native(link).c_str(), nullptr)) return false;
    const win::UniqueHandle folder(CreateFileW(native(link).c_str(), GENERIC_WRITE, win::kShareAll, nullptr,
                                               OPEN_EXISTING,
                                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) return false;
    // Mount-point reparse data: tag, length, reserved; then the offsets and
    // lengths of the substitute and printed names, and both names with
    // their terminating NULs.
    const std::wstring printed = win::without_extended_prefix(native(target));
    const std::wstring substitute = L"\\??\\" + printed;
    const auto substitute_bytes = static_cast<std::uint16_t>(substitute.size() * 2);
    const auto printed_bytes = static_cast<std::uint16_t>(printed.size() * 2);
    const std::uint16_t printed_offset = substitute_bytes + 2;
    // For a printed name of 4 characters the substitute has 8, so substitute_bytes is 16,
    // printed_bytes 8, printed_offset 18 and length 8 + 16 + 2 + 8 + 2 = 36; the buffer is those
    // 36 bytes plus the 8-byte header, 44 in all.
    const std::uint16_t length = 8 + substitute_bytes + 2 + printed_bytes + 2;
    // The zero fill supplies the reserved field at bytes 6 and 7 and both terminating NULs.
    std::vector<char> data(8 + length, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    const std::uint16_t zero = 0;
    std::memcpy(&data[0], &tag, 4);
    std::memcpy(&data[4], &length, 2);
    // Bytes 8 to 15 hold the substitute name's offset (0, as it comes first in the path buffer),
    // its length, the printed name's offset and its length; the names start at byte 16.
    std::memcpy(&data[8], &zero, 2);
    std::memcpy(&data[10], &substitute_bytes, 2);
    std::memcpy(&data[12], &printed_offset, 2);
    std::memcpy(&data[14], &printed_bytes, 2);
    std::memcpy(&data[16], substitute.data(), substitute_bytes);
    std::memcpy(&data[16 + printed_offset], printed.data(), printed_bytes);
    DWORD returned = 0;
    return DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                           nullptr, 0, &returned, nullptr) != 0;
}

void remove_tree(const std::filesystem::path& path) {
    const std::wstring native_path = native(path);
    const DWORD attributes = GetFileAttributesW(native_path.c_str());
    // A missing path is nothing to remove; later failures are ignored as well.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // Read-only is cleared first, because the system refuses to delete a read-only file.
    SetFileAttributesW(native_path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        DeleteFileW(native_path.c_str());
        return;
    }
    // A folder that is a reparse point, such as a junction or folder link, is removed as the link
    // itself without being listed, so the content of its target is left alone.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((native_path + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring_view name = found.cFileName;
                // Each child path is rebuilt from path and goes through native() again at the next
                // level.
                if (name != L"." && name != L"..") remove_tree(path / found.cFileName);
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    RemoveDirectoryW(native_path.c_str());
}

void write_native(const std::filesystem::path& path, const std::string& content) {
    // CREATE_ALWAYS truncates an existing file or makes a new one, and the content goes out in a
    // single WriteFile.
    const win::UniqueHandle file(CreateFileW(native(path).c_str(), GENERIC_WRITE, win::kShareAll, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) win::fail_last_error("writing a test file");
    DWORD written = 0;
    if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr))
        win::fail_last_error("writing a test file");
}

std::string read_native(const std::filesystem::path& path) {
    const win::UniqueHandle file(CreateFileW(native(path).c_str(), GENERIC_READ, win::kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) win::fail_last_error("reading a test file");
    // A single ReadFile into a 1 << 20 byte buffer returns at most that much; the string is then
    // cut to the count read, so an empty file gives an empty string.
    std::string content(1 << 20, '\0');
    DWORD got = 0;
    if (!ReadFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &got, nullptr))
        win::fail_last_error("reading a test file");
    content.resize(got);
    return content;
}

AccessList access_list_of(PSECURITY_DESCRIPTOR descriptor) {
    AccessList list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // If the control bits cannot be read, is_protected stays false.
    if (GetSecurityDescriptorControl(descriptor, &control, &revision)) list.is_protected = control & SE_DACL_PROTECTED;
    BOOL present = FALSE, defaulted = FALSE;
    ACL* acl = nullptr;
    // No DACL, or a null one, gives a list with no grants.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &acl, &defaulted) || !present || acl == nullptr) return list;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        // An entry that GetAce cannot read is skipped and counted nowhere.
        if (!GetAce(acl, i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            // Any entry that is not access-allowed, deny entries included, is only counted.
            ++list.other_entries;
            continue;
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        const auto* sid = reinterpret_cast<const unsigned char*>(&allowed->SidStart);
        // The SID sits inline from SidStart on, and its length comes from the SID itself; its
        // bytes are copied so the grant outlives the descriptor.
        const DWORD sid_size = GetLengthSid(const_cast<unsigned char*>(sid));
        list.grants.push_back(Grant{win::SidBytes(sid, sid + sid_size), allowed->Mask, header->AceFlags});
    }
    return list;
}

AccessList access_list_at(const std::filesystem::path& path) {
    // READ_CONTROL is enough to read the DACL, and backup semantics let the same open work on
    // folders.
    const win::UniqueHandle file(CreateFileW(native(path).c_str(), READ_CONTROL, win::kShareAll, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) win::fail_last_error("reading an access list");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         nullptr, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) throw Error("reading an access list: " + win::error_text(status));
    AccessList list = access_list_of(descriptor);
    // GetSecurityInfo allocates the descriptor, which is released with LocalFree once the list has
    // been copied out.
    LocalFree(descriptor);
    return list;
}

namespace {

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                        ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

// Opens or makes `name` in the folder `parent` through its handle, so the
// full path never goes through the system in one piece.
HANDLE create_below(HANDLE parent, const std::wstring& name, bool folder) {
    // Looked up once, on the first call; NtCreateFile takes a name relative to a directory handle,
    // which CreateFileW cannot.
    static const auto nt_create_file =
        reinterpret_cast<NtCreateFileFn>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile"));
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.c_str());
    // Lengths are in bytes and leave out the terminating NUL.
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE handle = nullptr;
    // DELETE access lets delete_on_close mark the item through this handle later; SYNCHRONIZE with
    // FILE_SYNCHRONOUS_IO_NONALERT makes I/O on the handle synchronous, as the plain WriteFile in
    // the constructor needs.
    const ACCESS_MASK access = DELETE | SYNCHRONIZE | (folder ? FILE_LIST_DIRECTORY : GENERIC_WRITE);
    const ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE);
    const NTSTATUS status = nt_create_file(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           folder ? FILE_OPEN_IF : FILE_OVERWRITE_IF, options, nullptr, 0);
    // Any status other than zero throws, with the status written as a decimal number.
    if (status != 0)
        throw Error("making a level of a deep test tree: NTSTATUS " + std::to_string(static_cast<unsigned long>(status)));
    return handle;
}

void delete_on_close(HANDLE handle) {
    // Marks the item for deletion so that it goes when the handle closes; a folder can be deleted
    // this way only once it is empty, and a failed mark is ignored.
    FILE_DISPOSITION_INFO disposition{TRUE};
    SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    CloseHandle(handle);
}

}  // namespace

TreeBeyondPathLimit::TreeBeyondPathLimit(const std::filesystem::path& base, const std::string& content)
    : dir_(platform::utf8_from_path(base)) {
    // The base is opened with list and synchronize rights only; it serves as the parent handle for
    // the first level and is never deleted.
    HANDLE top = CreateFileW(native(base).c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, win::kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (top == INVALID_HANDLE_VALUE) win::fail_last_error("opening the base of a deep test tree");
    handles_.push_back(top);
    const std::wstring name(200, L'd');
    // Each pass adds a level of 200 ASCII characters, and the loop stops at the first dir_ longer
    // than kMaxPathChars, so the full path passes the limit by less than one level.
    while (dir_.size() <= win::kMaxPathChars) {
        handles_.push_back(create_below(handles_.back(), name, true));
        dir_ = platform::join_path(dir_, platform::utf8_from_path(name));
    }
    HANDLE file = create_below(handles_.back(), L"deep.txt", false);
    DWORD written = 0;
    // The content goes in one write through the new handle, which stays open until the destructor
    // deletes the file.
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    handles_.push_back(file);
}

TreeBeyondPathLimit::~TreeBeyondPathLimit() {
    // The file, then each folder from the deepest up; not the base.
    for (std::size_t i = handles_.size(); i-- > 1;) delete_on_close(handles_[i]);
    CloseHandle(handles_[0]);
}

// A text path longer than kMaxPathChars by construction.
std::string TreeBeyondPathLimit::file() const { return platform::join_path(dir_, "deep.txt"); }

WindowsFiles::WindowsFiles() {
    // Three folders of 100 characters each, named in Latin, Greek and Han
    // letters: the whole path is far past 260 characters.
    std::wstring path = native(dir_.path());
    // Each level needs the one above it, so the folders are made in order; a folder that already
    // exists or any other failure goes to fail_last_error.
    for (const wchar_t* letter : {L"\u00e9", L"\u03a9", L"\u4e2d"}) {
        path += L"\\" + std::wstring(99, L'd') + letter;
        if (!CreateDirectoryW(path.c_str(), nullptr)) win::fail_last_error("making a deep test folder");
    }
    // Tests get the long path without the extended prefix.
    deep_dir_ = std::filesystem::path(win::without_extended_prefix(path));
}

WindowsFiles::~WindowsFiles() { remove_tree(dir_.path()); }

std::filesystem::path WindowsFiles::plain(const std::string& utf8_name) const {
    // plain and deep only join names and create nothing.
    return dir_.path() / platform::path_from_utf8(utf8_name);
}

std::filesystem::path WindowsFiles::deep(const std::string& utf8_name) const {
    return deep_dir_ / platform::path_from_utf8(utf8_name);
}

}  // namespace tw::test
