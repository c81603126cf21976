// The judgement behind trusting a file in a folder every account may write
// into (platform/shared_folder_trust.hpp), on the file's owner and access
// list as the system gives them or as a test states them: the test of the
// store's files (only SYSTEM, Administrators or one of its members, and
// the process's own account may own it or hold the rights to change it),
// to which a reader other than the agent adds the account of the process
// the file names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/change_rights.hpp"

namespace tw::platform::win {

// Nothing when the file may be trusted; otherwise why not, naming its
// owner ("it is owned by another account (HOST\mallory)", "it lets
// BUILTIN\Users change it (...); its owner is NT AUTHORITY\SYSTEM").
// `named_account`: an account trusted besides those of the store's files.
std::optional<std::string> shared_file_rights_reason(const ObjectSecurity& security, const AccountFacts& accounts,
                                                     const std::optional<SidBytes>& named_account = std::nullopt);

// The account a running process runs as; nothing when it has ended or
// cannot be asked.
std::optional<SidBytes> account_of_process(std::uint64_t pid);

}  // namespace tw::platform::win
