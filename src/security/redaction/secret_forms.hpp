// Values that are secrets by their form wherever they stand: a pass
// phrase given as pass:SECRET (env:, file:, fd: and stdin name none),
// user%secret and user:secret given to a user option (-u, -U, --user,
// --proxy-user), and Oracle logons user/secret@db after SQL*Plus's
// CONNECT in scripts.
#pragma once

#include <cstddef>
#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> secret_form_rules();

// user:secret (or user%secret, for the rules that keep quotes) in the
// argument that begins at the name group: what follows the first ":" is
// the password, a closing quote of the argument kept.
std::size_t read_user_secret(const Match& m, std::vector<HiddenRange>& hidden);

}  // namespace tw::redaction
