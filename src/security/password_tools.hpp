// Well-known tools that take a password on their command line, each with
// the options (or the argument position) that carry it, as the tools'
// own documentation gives them: SQL Server, MySQL/MariaDB and Oracle
// clients, the OpenLDAP and Active Directory tools, container registry
// logins, SMB, RDP and remote-shell clients, BMC tools, key-value store
// clients, web-server password-file tools, cloud command-line logins,
// certificate and key tools, Windows remote-administration tools and the
// registry. A tool is known by its program's file name at the start of a
// command (with or without a path, ".exe" or quotes; names of Windows
// programs in any letter case); the same letters given to any other
// program are left alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "security/secret_values.hpp"

namespace tw {

// A regular expression that finds the program names of the table: group
// 1 is the name, group 2 the ".exe" after it.
std::string password_tool_pattern();

// A pattern that every name of the table contains, for the combined scan.
std::string password_tool_names();

// For the program name at [name_begin, name_end) (".exe" included):
// when it begins a command, appends the ranges of the passwords given to
// it and returns where its command ends; otherwise returns name_end.
std::size_t find_tool_passwords(std::string_view text, std::size_t name_begin, std::size_t name_end,
                                std::vector<HiddenRange>& hidden);

// The password of an Oracle logon "user/password[@db]" in the argument
// [begin, end) (also after "userid="): appended when there is one.
void find_logon_password(std::string_view text, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden);

}  // namespace tw
