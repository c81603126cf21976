// Passwords of Windows commands read by their own grammar: net user NAME
// PASSWORD and net use [X:] \\host\share PASSWORD (net.exe or net1.exe at
// a command's start, switches around), and the plain text given to
// PowerShell's ConvertTo-SecureString.
#pragma once

#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> windows_command_rules();

// A PowerShell text in quotes (with `" and "" or '' inside), and the
// command that makes a secure string of one.
inline constexpr const char* kPowerShellQuoted = R"re("(?:[^"`\n]|`.|"")*"|'(?:[^'\n]|'')*')re";
inline constexpr const char* kSecureString = "(?i:ConvertTo-SecureString)";

}  // namespace tw::redaction
