// The judgement behind trusting a file in a folder every account may write
// into (platform/shared_folder_trust.hpp), on the file's owner and access
// list as the system gives them or as a test states them: the test of the
// store's files (only SYSTEM, Administrators or one of its members, and
// the process's own account may own it or hold the rights to change it).
#pragma once

#include <optional>
#include <string>

#include "platform/windows/change_rights.hpp"

namespace tw::platform::win {

// Nothing when the file may be trusted; otherwise why not, naming its
// owner ("it is owned by another account (HOST\mallory)", "it lets
// BUILTIN\Users change it (...); its owner is NT AUTHORITY\SYSTEM").
std::optional<std::string> shared_file_rights_reason(const ObjectSecurity& security, const AccountFacts& accounts);

}  // namespace tw::platform::win
