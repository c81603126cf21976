// Which names hold a password: the one principle every syntax in which a
// name precedes its value follows (options, assignments, settings keys,
// XML elements and attributes, variables, settings lines, name-then-value
// arguments and sibling fields, URL parameters).
//
// A name's parts are split at '-', '_', '.', blanks (any character but a
// letter or digit) and changes of letter case. A password name has a
// password word among its parts (pass, passwd, password, passphrase, pwd,
// pw, secret, token, credential, credentials, apikey, or "api key"), a
// part glued in one case that ends in a password word (SAPWD,
// requirepass), or ends in a key of a secret kind (ApiKey,
// StorageAccountKey, secret_key_base). English words that merely end in a
// password word (bypass, compass, …), the shells' previous working folder
// (OLDPWD), a password policy's count (uniquepw) and public keys are no
// password names, and neither is a name whose last part says it describes
// a secret rather than holds one (file, path, length, age, policy, min,
// max, count, expires, …).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::redaction {

// The parts of a name, in lower case.
std::vector<std::string> name_parts(std::string_view name);

// Whether a value given to this name is a password (see above).
bool is_password_name(std::string_view name);

// Whether the name has a password word among its parts (or a part glued
// in one case that ends in one), whatever its last part says.
bool has_password_word(std::string_view name);

// Whether a URL query parameter so named carries a secret: a password
// name, or a signature or key (sig, signature, key, code, access_token
// and the signed-URL parameters of object stores).
bool is_secret_parameter(std::string_view name);

// Whether an option so named takes no value: it says that the password is
// read from standard input or asked for (--password-stdin, --ask-pass).
bool names_a_password_flag(std::string_view name);

// A regular expression matching every password name (and more): an
// identifier holding a password word or a secret kind of key. Patterns
// find names with it; `is_password_name` decides.
extern const char* const kNameCandidate;

// The words of `kNameCandidate` without the identifier around them, for
// the patterns that every match of a rule contains.
extern const char* const kNameWord;

}  // namespace tw::redaction
