/*
 * Opens a path without following links. The handle is kept only after the open handle itself shows
 * a regular file with exactly one name.
 */
#include "platform/windows/single_name_file.hpp"

#include <string>

#include "platform/os_file.hpp"
#include "platform/windows/file_facts.hpp"
#include "util/error.hpp"

namespace tw::platform::win {

std::optional<UniqueHandle> open_single_name(const std::filesystem::path& path, DWORD access, DWORD share,
                                             DWORD disposition, SECURITY_ATTRIBUTES* security) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself so the kind check sees it.
    // FILE_FLAG_BACKUP_SEMANTICS lets a folder open, so it is refused by kind instead of failing
    // with an access error.
    UniqueHandle file(CreateFileW(extended_path(path).c_str(), access, share, security, disposition,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                  nullptr));
    if (!file) {
        const DWORD error = GetLastError();
        // Nothing stands at the path: this counts as a quiet nothing only when the caller asked to
        // open an existing file. With a creating disposition, every failure throws.
        if (disposition == OPEN_EXISTING && is_missing_error(error)) return std::nullopt;
        throw Error(error_text(error));
    }
    // The facts come from the opened handle, so they describe the very file that will be used.
    const std::optional<FileFacts> facts = file_facts(file.get());
    if (!facts) fail_last_error();
    const FileKind kind = kind_of(*facts);
    if (kind == FileKind::Link) throw FileRefusedError("it is a link (symbolic link or junction); refusing to follow it");
    if (kind != FileKind::Regular) throw FileRefusedError("not a regular file");
    // A hard link gives the file a second name, and writing through this handle would change what
    // that name shows too. For example, 2 links gives "it has 2 links (names)".
    if (facts->info.nNumberOfLinks != 1)
        throw FileRefusedError("it has " + std::to_string(facts->info.nNumberOfLinks) +
                               " links (names); it must have exactly one");
    return file;
}

}  // namespace tw::platform::win
