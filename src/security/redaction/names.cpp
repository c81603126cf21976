#include "security/redaction/names.hpp"

#include "util/text.hpp"

#include <algorithm>
#include <iterator>

namespace tw::redaction {

const char* const kNameCandidate =
    "[A-Za-z0-9_.-]*(?i:pass|pw|secret|token|credential|(?:api|access|account|auth|client|decryption|encryption|"
    "license|master|private|secret|shared|signing|subscription|validation)[_.-]?key)[A-Za-z0-9_.-]*";

const char* const kNameWord = "(?i:pass|pw|secret|token|credential|key)";

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return ascii_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

template <std::size_t N>
bool one_of(std::string_view word, const std::string_view (&words)[N]) {
    return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

// The words that make a name a password's.
constexpr std::string_view kPasswordWords[] = {
    "pass", "passwd", "password", "passphrase", "pwd", "pw", "secret", "token", "credential", "credentials", "apikey"};

// Words that make a key secret: ApiKey, AccountKey, SigningKey.
constexpr std::string_view kKeyKinds[] = {
    "api",    "access", "account", "auth",   "client", "decryption", "encryption", "license",
    "master", "private", "secret", "shared", "signing", "subscription", "validation"};

// English words that end in a password word and hold none.
constexpr std::string_view kEnglishWords[] = {
    "bypass", "compass", "encompass", "surpass", "overpass", "underpass", "trespass", "impass", "impasse"};

// Glued names that end in a password word and describe no password: the
// shells' previous working folder, and net accounts' count of passwords
// remembered.
constexpr std::string_view kGluedOthers[] = {"oldpwd", "uniquepw"};

// Last parts of names that describe a secret rather than hold one: where
// it is kept or comes from (file, path, map, env, url, helper, command,
// process), its size, age and history, the policy and the limits it
// follows, when it was set, changes or expires, how it is made, asked
// for, checked, announced or referred to (type, format, method, prompt,
// notification, ref, name).
constexpr std::string_view kDescriptors[] = {
    "file",       "files",        "filename",  "path",        "paths",     "dir",        "directory",
    "folder",     "length",       "len",       "size",        "age",       "history",    "policy",
    "policies",   "min",          "max",       "minimum",     "maximum",   "count",      "limit",
    "expires",    "expiry",       "expiration", "expired",    "expire",    "lifetime",   "ttl",
    "days",       "interval",     "timeout",   "tries",       "attempts",  "retries",    "at",
    "on",         "date",         "time",      "timestamp",   "since",     "until",      "set",
    "changed",    "chg",          "req",       "required",    "enabled",   "disabled",   "complexity",
    "strength",   "quality",      "rules",     "pattern",     "prompt",    "hint",       "label",
    "field",      "name",         "ref",       "reference",   "url",       "uri",        "endpoint",
    "issuer",     "env",          "var",       "variable",    "fd",        "stdin",      "type",
    "mode",       "format",       "encoding",  "algorithm",   "encryption", "authentication", "helper",
    "provider",   "source",       "command",   "cmd",         "header",    "process",    "program",
    "warn",       "warning",      "logon",     "arn",         "prefix",    "method",     "notification",
    "notify",     "reminder",     "enforcement", "map",       "maps"};

// Extensions of the files a name may be (TokenCache.cs, secret_store.py):
// a file's name, in a stack trace or a listing, holds no value.
constexpr std::string_view kFileExtensions[] = {
    "c",    "cc",   "cpp",  "cs",   "h",    "hpp",  "java", "kt",   "go",   "rs",   "py",   "rb",   "php", "js",
    "ts",   "jsx",  "tsx",  "vb",   "fs",   "swift", "scala", "pl",  "pm",   "lua",  "sh",   "ps1",  "psm1", "bat",
    "cmd",  "sql",  "dll",  "exe",  "so",   "jar",  "class", "json", "xml",  "yml",  "yaml", "ini",  "toml", "conf",
    "cfg",  "config", "txt", "log", "md",   "html", "htm",  "css",  "csv"};

// Words that, after "pass", give it another meaning (pass_through).
constexpr std::string_view kPassPhrases[] = {"through", "thru"};

bool is_password_word(std::string_view part) { return one_of(part, kPasswordWords); }

// A part glued in one case that ends in a password word: SAPWD,
// requirepass, rootpw, sqlsvcpassword.
bool ends_in_password_word(std::string_view part) {
    if (one_of(part, kEnglishWords) || one_of(part, kGluedOthers)) return false;
    for (std::string_view word : kPasswordWords)
        if (part.size() > word.size() && part.substr(part.size() - word.size()) == word) return true;
    return false;
}

// A part glued of a secret kind and "key": apikey, secretkey.
bool is_glued_secret_key(std::string_view part) {
    if (part.size() <= 3 || part.substr(part.size() - 3) != "key") return false;
    return one_of(part.substr(0, part.size() - 3), kKeyKinds);
}

bool describes_secret(std::string_view last) { return one_of(last, kDescriptors); }

}  // namespace

std::vector<std::string> name_parts(std::string_view name) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        // A part begins at an upper-case letter after a lower-case one or
        // a digit, and at the last capital of a run that a lower-case
        // letter follows (APIKey: api, key).
        const bool boundary = !ascii_alnum(c) ||
                              (ascii_upper(c) && i > 0 &&
                               (ascii_lower(name[i - 1]) || ascii_digit(name[i - 1]) ||
                                (ascii_upper(name[i - 1]) && i + 1 < name.size() && ascii_lower(name[i + 1]))));
        if (boundary && !parts.back().empty()) parts.emplace_back();
        if (ascii_alnum(c)) parts.back() += lower(c);
    }
    if (parts.back().empty()) parts.pop_back();
    return parts;
}

namespace {

// Whether one of the parts is a password word, a part glued in one case
// that ends in one, or "api key".
bool holds_password_word(const std::vector<std::string>& parts) {
    const std::size_t n = parts.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (parts[i] == "pass" && i + 1 < n && one_of(std::string_view(parts[i + 1]), kPassPhrases)) continue;
        if (is_password_word(parts[i]) || ends_in_password_word(parts[i]) || is_glued_secret_key(parts[i]) ||
            (parts[i] == "api" && i + 1 < n && parts[i + 1] == "key"))
            return true;
    }
    return false;
}

}  // namespace

bool has_password_word(std::string_view name) { return holds_password_word(name_parts(name)); }

bool is_password_name(std::string_view name) {
    // A file's name: its last part after a "." is an extension.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
        if (one_of(std::string_view(tw::ascii_lower(name.substr(dot + 1))), kFileExtensions)) return false;
    }
    const std::vector<std::string> parts = name_parts(name);
    if (parts.empty()) return false;
    const std::size_t n = parts.size();
    // Public by nature: an assembly's public key and its token.
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (parts[i] == "public" && parts[i + 1] == "key") return false;
    if (n == 1 && (parts[0] == "publickey" || parts[0] == "publickeytoken")) return false;

    const bool holds = holds_password_word(parts);
    // A key of a secret kind as the last part (or before "base").
    std::size_t key = n;
    if (parts[n - 1] == "key") key = n - 1;
    else if (n >= 2 && parts[n - 1] == "base" && parts[n - 2] == "key") key = n - 2;
    if (!holds && key < n && key > 0 && one_of(std::string_view(parts[key - 1]), kKeyKinds)) return true;
    if (!holds) return false;
    const std::string& last = parts[n - 1];
    return is_password_word(last) || !describes_secret(last);
}

bool is_secret_parameter(std::string_view name) {
    if (is_password_name(name)) return true;
    const std::vector<std::string> parts = name_parts(name);
    if (parts.empty()) return false;
    if (parts.size() == 1)
        for (std::string_view word : {"sig", "signature", "key", "code", "token", "sign", "auth"})
            if (parts[0] == word) return true;
    // The signed-URL parameters of object stores: X-Amz-Signature,
    // X-Goog-Signature, q-signature, x-oss-signature; and their tokens.
    return parts.back() == "signature" || parts.back() == "sig";
}

bool names_a_password_flag(std::string_view name) {
    const std::vector<std::string> parts = name_parts(name);
    return !parts.empty() &&
           (parts.front() == "ask" || std::find(parts.begin(), parts.end(), "stdin") != parts.end());
}

}  // namespace tw::redaction
