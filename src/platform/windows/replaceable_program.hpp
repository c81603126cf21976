// Whether accounts other than the trusted ones could replace a program:
// by changing the program itself, by adding to or changing the folder that
// holds it (a library planted beside it is loaded too), or by moving aside
// a folder anywhere above it and putting another in its place. So the
// program and its folder are judged for every right that changes them, and
// each folder above, up to the drive's root, for the rights that let an
// account move or replace what it holds (delete, delete entries, change
// the access list, take ownership), not for adding entries.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/change_rights.hpp"

namespace tw::platform::win {

// The owner and access list of the file or folder at a path; nothing when
// they cannot be read, with the system's text in `error` (a fake in tests).
using SecurityReader =
    std::function<std::optional<ObjectSecurity>(const std::filesystem::path& path, bool folder, std::string& error)>;

// Nothing when only `trusted` accounts and members of Administrators could
// replace the program at `program` (an absolute path); otherwise the first
// reason found, from the program up to the root, naming the path it
// concerns.
std::optional<std::string> replaceable_program_reason(const std::filesystem::path& program,
                                                      const SecurityReader& read,
                                                      const std::vector<SidBytes>& trusted,
                                                      const AccountFacts& accounts);

// Reads through the file system.
std::optional<ObjectSecurity> security_at(const std::filesystem::path& path, bool folder, std::string& error);

}  // namespace tw::platform::win
