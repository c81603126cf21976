// A secret fed on standard input to a command that reads a password there:
// the arguments of echo, printf or Write-Output, or a PowerShell literal,
// piped into it, and the value of a here-string (<<<) given to it. A
// command reads a password on standard input when it is chpasswd,
// chgpasswd, passwd, kinit or ConvertTo-SecureString, or is given an
// option that says so (--password-stdin, passwd --stdin, sudo -S,
// smbpasswd -s, htpasswd -i, --with-token, a pass phrase source "stdin").
// What chpasswd reads is user:password: only the password is hidden.
#pragma once

#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> standard_input_rules();

}  // namespace tw::redaction
