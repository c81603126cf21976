// Who may change a file or folder: the question behind trusting the store's
// folder and the service's executable. An account may change an object when
// it owns it (an owner may always rewrite the access list) or when an
// access entry that applies to the object itself grants it the right to
// write, append, change attributes, delete (the object or, for a folder,
// what it holds), rewrite the access list or take ownership.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/owner_only_security.hpp"
#include "platform/windows/win32.hpp"

namespace tw::platform::win {

// The rights that let an account change an object or what a folder holds.
inline constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                               FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                               WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Opens a file or folder (FILE_FLAG_BACKUP_SEMANTICS among `flags`) for
// reading its security, sharing everything.
UniqueHandle open_for_security(const std::filesystem::path& path, DWORD flags);

// "DOMAIN\name", or the SID's text when it names no account.
std::string account_name(PSID sid);

// Nothing when only `trusted` accounts own `object` (opened with
// READ_CONTROL) and may change it; otherwise why not, beginning with
// `what` ("C:\x lets BUILTIN\Users change it (...)"). The creator-owner
// and creator-group placeholders, which stand for no account on the
// object itself, are not counted.
std::optional<std::string> untrusted_change_reason(HANDLE object, const std::string& what,
                                                   const std::vector<SidBytes>& trusted);

}  // namespace tw::platform::win
