// The twelve rules of the security settings' redaction, in their order:
// secret-named assignments and options, URL passwords, Authorization
// headers, bearer tokens, the MySQL clients' -p, user:password of -u,
// sshpass -p, and the tokens, key ids and private keys of fixed forms.
// Each reads the value it finds whole, by the syntax it stands in, and
// keeps a whole reference to a variable, as every rule does.
#pragma once

#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> basic_rules();

// The marker that stands for a private key, whole.
extern const char* const kKeyMarker;

}  // namespace tw::redaction
