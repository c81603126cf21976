// Secrets in URLs: the password of the user-info in any scheme (the user
// name empty or holding "@", the password read with quoted parts), query
// parameters named with a password word or as a signature or key (sig,
// signature, key, code, token, access_token, X-Amz-Signature,
// X-Amz-Security-Token, X-Goog-Signature, Signature), in full URLs,
// request paths and markup (&amp;), and a user part that alone is a long
// token (https://TOKEN@host/…).
#pragma once

#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> url_secret_rules();

}  // namespace tw::redaction
