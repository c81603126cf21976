// Files that hold credentials in a form of their own: PGP private key
// blocks, the private lines of PuTTY keys, .netrc password tokens, and
// whole .pgpass lines (five fields, the second a port number or "*", the
// host no number and the line no IPv6 address).
#pragma once

#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> credential_file_rules();

}  // namespace tw::redaction
