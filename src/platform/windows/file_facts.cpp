/*
 * Reads what the system reports about an open handle, derives the program's file kind and metadata
 * from it, and decodes raw reparse data into a link's target text. file_facts gathers the file
 * type, the handle information and, for reparse points only, the tag. kind_of and metadata_of work
 * from that FileFacts alone. reparse_target_text parses its bytes with read_at and name_in, giving
 * empty text for data it cannot use.
 */
#include "platform/windows/file_facts.hpp"

#include <cstdint>
#include <cstring>

#include "platform/file_time.hpp"

namespace tw::platform::win {

namespace {

// Tags of the reparse points whose data this reader decodes.
constexpr DWORD kSymlinkTag = 0xA000000CUL;
constexpr DWORD kMountPointTag = 0xA0000003UL;
constexpr DWORD kLinuxSymlinkTag = 0xA000001DUL;
// is_link tests this bit, not the specific tags above, so any name-surrogate reparse point counts
// as a link.
constexpr DWORD kNameSurrogateBit = 0x20000000UL;

template <class T>
bool read_at(std::string_view data, std::size_t offset, T& out) {
    // offset is checked first so the subtraction cannot wrap: a 6-byte buffer, offset 4 and a
    // 4-byte T fail since 2 < 4.
    if (offset > data.size() || data.size() - offset < sizeof(T)) return false;
    std::memcpy(&out, data.data() + offset, sizeof(T));
    return true;
}

// A UTF-16 name of `length` bytes at `offset` of the path buffer.
std::optional<std::wstring> name_in(std::string_view buffer, std::uint16_t offset, std::uint16_t length) {
    // An odd byte count cannot be whole UTF-16 units; offset counts from the start of the names,
    // not from the start of the reparse data.
    if (length % 2 != 0 || offset > buffer.size() || buffer.size() - offset < length) return std::nullopt;
    std::wstring name(length / 2, L'\0');
    std::memcpy(name.data(), buffer.data() + offset, length);
    return name;
}

std::wstring without_nt_prefix(std::wstring name) {
    if (name.starts_with(L"\\??\\UNC\\")) return L"\\\\" + name.substr(8);
    if (name.starts_with(L"\\??\\")) return name.substr(4);
    return name;
}

}  // namespace

std::optional<FileFacts> file_facts(HANDLE handle) {
    FileFacts facts;
    facts.file_type = GetFileType(handle);
    if (!GetFileInformationByHandle(handle, &facts.info)) return std::nullopt;
    if (facts.info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return std::nullopt;
        facts.reparse_tag = tag.ReparseTag;
    }
    return facts;
}

bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (reparse_tag & kNameSurrogateBit) != 0;
}

FileKind kind_of(DWORD attributes, DWORD reparse_tag, DWORD file_type) {
    // A handle not on disk, such as a pipe, is Other whatever its attributes. A link is classed as
    // Link before the directory test, since a junction also has the directory attribute.
    if (file_type != FILE_TYPE_DISK) return FileKind::Other;
    if (is_link(attributes, reparse_tag)) return FileKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
    return FileKind::Regular;
}

FileKind kind_of(const FileFacts& facts) {
    return kind_of(facts.info.dwFileAttributes, facts.reparse_tag, facts.file_type);
}

std::int64_t unix_seconds(FILETIME time) {
    const std::uint64_t units = file_time_value(time);
    // A count past INT64_MAX gives 0 rather than a negative value, as does an empty result from
    // the conversion.
    if (units > static_cast<std::uint64_t>(INT64_MAX)) return 0;
    return unix_seconds_of_file_time(static_cast<std::int64_t>(units)).value_or(0);
}

FileMetadata metadata_of(const FileFacts& facts) {
    const BY_HANDLE_FILE_INFORMATION& info = facts.info;
    FileMetadata m;
    m.kind = kind_of(facts);
    // Example: high 1 and low 5 give 2^32 + 5 = 4294967301.
    m.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    m.mtime = unix_seconds(info.ftLastWriteTime);
    m.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    m.device = info.dwVolumeSerialNumber;
    m.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return m;
}

bool is_missing_error(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

std::string reparse_target_text(std::string_view data) {
    // The reparse data: tag, length of what follows the eight-byte header,
    // then the tag's own layout.
    DWORD tag = 0;
    std::uint16_t length = 0;
    if (!read_at(data, 0, tag) || !read_at(data, 4, length) || data.size() - 8 < length) return {};
    const std::string_view body = data.substr(8, length);
    // Skips the four-byte version and returns the rest as is; a shorter body gives empty text.
    if (tag == kLinuxSymlinkTag) {
        // A format version, then the target in UTF-8.
        return body.size() < 4 ? std::string() : std::string(body.substr(4));
    }
    if (tag != kSymlinkTag && tag != kMountPointTag) return {};
    std::uint16_t substitute_offset = 0, substitute_length = 0, print_offset = 0, print_length = 0;
    if (!read_at(body, 0, substitute_offset) || !read_at(body, 2, substitute_length) ||
        !read_at(body, 4, print_offset) || !read_at(body, 6, print_length))
        return {};
    // A symbolic link has a flags field before its names; a junction does not.
    const std::size_t names_at = tag == kSymlinkTag ? 12 : 8;
    if (body.size() < names_at) return {};
    const std::string_view names = body.substr(names_at);
    std::optional<std::wstring> name = name_in(names, print_offset, print_length);
    if (!name || name->empty()) {
        name = name_in(names, substitute_offset, substitute_length);
        if (!name) return {};
        *name = without_nt_prefix(std::move(*name));
    }
    return utf8_from_wide(*name);
}

}  // namespace tw::platform::win
