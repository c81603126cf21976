#include "security/redaction/basic_rules.hpp"

#include "security/redaction/name_syntaxes.hpp"
#include "security/redaction/secret_forms.hpp"

namespace tw::redaction {

const char* const kKeyMarker = "-----REDACTED PRIVATE KEY-----";

namespace {

// A value's gate: the pattern up to it and a value that is not the
// stand-in, beginning with a character of `first`.
std::string gate(const std::string& head, const std::string& first) { return head + not_stand_in(first); }

}  // namespace

// `\s` is written out as the Unicode White_Space set ([\t-\r\x{85}\p{Z}])
// because RE2's own \s is ASCII only; `[\s\S]` is written (?s:.). RE2's \b
// is ASCII: every \b below sits next to an ASCII word character, so it
// finds at least the boundaries a Unicode \b finds. Rule 1's separator
// also takes "=>" and ":=", and a closing quote of a quoted key before
// it, so it reads the value of every assignment syntax.
std::vector<RuleRow> basic_rules() {
    const std::string ws = patterns::ws;
    const std::string s = R"re([\t-\r\x{85}\p{Z}])re";
    const std::string not_s = R"re([^\t-\r\x{85}\p{Z}])re";

    const std::string rule1 =
        R"re((?i)\b((?:[a-z0-9_]*_)?(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret))(["']?)re" +
        s + "*(?:=>|:=|[=:])" + s + "*)";
    const std::string rule2 =
        R"re((?i)()re" + s +
        R"re(--?(?:[a-z0-9]+[-_])?(?:password|passwd|secret|token|api[-_]?key|access[-_]?key|client[-_]?secret))()re" + s +
        "+)";
    const std::string rule3 = R"re((?i)([a-z][a-z0-9+.-]*://[^/\t-\r\x{85}\p{Z}:@]+:))re";
    const std::string rule4 = R"re((?i)(authorization:)re" + s + "*(?:bearer|basic|token)" + s + "+)";
    const std::string rule5 = R"re((?i)(\bbearer)re" + s + "+)";
    const std::string rule6 = R"re((\b(?:mysql|mysqldump|mariadb|mysqladmin)\b[^\n]*?)re" + s + "-p)";
    const std::string rule7 = "(" + s + "(?:-u|--user)" + s + "+)([^\\t-\\r\\x{85}\\p{Z}:]+:)";
    const std::string rule8 = R"re((\bsshpass)re" + s + "+-p" + s + "*)";

    return {
        // 1. Secret-named assignments: db_password=..., token: "...", and
        //    quoted keys of JSON and YAML files ("password": "...").
        {.pattern = rule1 + R"re(("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"',;]+))re",
         .gate = gate(rule1, R"re([^\t-\r\x{85}\p{Z}"',;*])re"),
         .required = {"(?i)(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret)"
                      "[\"']?" + ws + "*[=:]"},
         .reading = read_assigned,
         .name_group = 1,
         .value_group = 3,
         .hides_quotes = true,
         .secret_name = basic_assignment_name},
        // 2. Secret-named options with a separate value: --password xyz.
        {.pattern = rule2 + R"re(("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"'-][^\t-\r\x{85}\p{Z}"']*))re",
         .gate = gate(rule2, R"re([^\t-\r\x{85}\p{Z}"'*-])re"),
         .required = {"(?i)" + ws + "--?(?:[a-z0-9]+[-_])?(?:password|passwd|secret|token|api|access|client)"},
         .reading = read_option,
         .value_group = 3,
         .hides_quotes = true},
        // 3. Passwords inside URLs: scheme://user:password@host, to the
        //    last "@" before the path.
        {.pattern = rule3 + R"re(([^\t-\r\x{85}\p{Z}/]+)@)re",
         .gate = gate(rule3, R"re([^\t-\r\x{85}\p{Z}/"'*])re"),
         .required = {"://", "@"},
         .reading = read_groups,
         .hidden_groups = {2},
         .hides_quotes = true},
        // 4. Authorization header values.
        {.pattern = rule4 + "(" + not_s + "+)",
         .gate = gate(rule4, patterns::not_blank),
         .required = {"(?i)authorization:"},
         .reading = read_argument,
         .value_group = 2,
         .hides_quotes = true},
        // 5. Bearer tokens of at least 8 characters.
        {.pattern = rule5 + R"re(([A-Za-z0-9._~+/=-]{8,}))re",
         .gate = gate(rule5, "[A-Za-z0-9._~+/=-]"),
         .required = {"(?i)bearer" + ws},
         .reading = read_argument,
         .value_group = 2,
         .hides_quotes = true},
        // 6. MySQL / MariaDB clients with the password glued to -p.
        {.pattern = rule6 + "(" + not_s + "+)",
         .gate = gate(rule6, patterns::not_blank),
         .required = {"mysql|mariadb", ws + "-p"},
         .reading = read_argument,
         .value_group = 2,
         .hides_quotes = true},
        // 7. user:password given to -u or --user.
        {.pattern = rule7 + "(" + not_s + "+)",
         .gate = gate(rule7, patterns::not_blank),
         .required = {ws + "(?:-u|--user)" + ws},
         .reading = read_user_secret,
         .name_group = 2,
         .value_group = 3,
         .hides_quotes = true},
        // 8. sshpass -p.
        {.pattern = rule8 + "(" + not_s + "+)",
         .gate = gate(rule8, patterns::not_blank),
         .required = {"sshpass" + ws},
         .reading = read_argument,
         .value_group = 2,
         .hides_quotes = true},
        // 9. Access tokens of the public code-hosting service.
        {.pattern = R"re(\b(ghp|gho|ghu|ghs|github_pat)_[A-Za-z0-9_]{20,})re",
         .required = {"(?:ghp|gho|ghu|ghs|github_pat)_"},
         .replacement = R"(\1_***)",
         .hides_by_stars = true},
        // 10. Access-key ids of the public cloud provider.
        {.pattern = R"re(\bAKIA[0-9A-Z]{16}\b)re", .required = {"AKIA"}, .replacement = "AKIA***", .hides_by_stars = false},
        // 11. Chat-service tokens.
        {.pattern = R"re(\bxox[abps]-[A-Za-z0-9-]{10,})re",
         .required = {"xox[abps]-"},
         .replacement = "xox?-***",
         .hides_by_stars = false},
        // 12. Private keys in PEM form, across line breaks.
        {.pattern = R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----(?s:.)*?-----END [A-Z ]*PRIVATE KEY-----)re",
         .required = {"-----BEGIN "},
         .replacement = kKeyMarker,
         .hides_by_stars = false},
    };
}

}  // namespace tw::redaction
