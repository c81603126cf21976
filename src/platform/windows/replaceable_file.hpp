// Whether accounts other than the trusted ones could change or replace a
// file that a LocalSystem service relies on (the program it runs, the
// configuration file it reads): by changing the file itself, by adding to
// or changing the folder that holds it (a library planted beside the
// program is loaded too), or by moving aside a folder anywhere above it and
// putting another in its place. So the file and its folder are judged for
// every right that changes them, and each folder above, up to the drive's
// root, for the rights that let an account move or replace what it holds
// (delete, delete entries, change the access list, take ownership), not
// for adding entries.
//
// Only the accounts listed are trusted, never a member of Administrators in
// its own name: the programs such an account runs without elevation carry
// it too.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_file_trust.hpp"
#include "platform/windows/change_rights.hpp"

namespace tw::platform::win {

// The owner and access list of the file or folder at a path; nothing when
// they cannot be read, with the system's text in `error` (a fake in tests).
using SecurityReader =
    std::function<std::optional<ObjectSecurity>(const std::filesystem::path& path, bool folder, std::string& error)>;

// Nothing when only `trusted` accounts could change or replace the file at
// `file` (an absolute path, with or without the "\\?\" prefix); otherwise
// the first reason found, from the file up to the root, naming the path it
// concerns and the account.
std::optional<std::string> replaceable_file_reason(const std::filesystem::path& file, const SecurityReader& read,
                                                   const std::vector<SidBytes>& trusted,
                                                   const AccountFacts& accounts);

// The accounts trusted with what a LocalSystem service runs and reads:
// SYSTEM, Administrators and TrustedInstaller (the account Windows installs
// its own programs as). Throws tw::Error.
std::vector<SidBytes> service_file_trusted_accounts();

// Reads through the file system.
std::optional<ObjectSecurity> security_at(const std::filesystem::path& path, bool folder, std::string& error);

// `read`, with Administrators as the owner of everything it reads when
// `owners` says so.
SecurityReader with_judged_owners(SecurityReader read, JudgedOwners owners);

}  // namespace tw::platform::win
