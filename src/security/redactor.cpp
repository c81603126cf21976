#include "security/redactor.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/process_exit.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

// The twelve rules in order. `\s` is written out as the Unicode White_Space set
// ([\t-\r\x{85}\p{Z}]) because RE2's own \s is ASCII only; `[\s\S]` is
// written (?s:.). RE2's \b is ASCII: every \b below sits next to an ASCII
// word character, so it finds at least the boundaries a Unicode \b finds.
struct RuleText {
    const char* pattern;
    const char* replacement;
};

constexpr std::array<RuleText, 12> kRules{{
    // 1. Secret-named assignments: db_password=..., token: "...", and
    //    quoted keys of JSON and YAML files ("password": "...").
    {R"re((?i)\b((?:[a-z0-9_]*_)?(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret))(["']?[\t-\r\x{85}\p{Z}]*[=:][\t-\r\x{85}\p{Z}]*)("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"',;]+))re",
     R"(\1\2***)"},
    // 2. Secret-named options with a separate value: --password xyz.
    {R"re((?i)([\t-\r\x{85}\p{Z}]--?(?:[a-z0-9]+[-_])?(?:password|passwd|secret|token|api[-_]?key|access[-_]?key|client[-_]?secret))([\t-\r\x{85}\p{Z}]+)("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"'-][^\t-\r\x{85}\p{Z}"']*))re",
     R"(\1\2***)"},
    // 3. Passwords inside URLs: scheme://user:password@host.
    {R"re((?i)([a-z][a-z0-9+.-]*://[^/\t-\r\x{85}\p{Z}:@]+:)[^@\t-\r\x{85}\p{Z}/]+@)re", R"(\1***@)"},
    // 4. Authorization header values.
    {R"re((?i)(authorization:[\t-\r\x{85}\p{Z}]*(?:bearer|basic|token)[\t-\r\x{85}\p{Z}]+)[^\t-\r\x{85}\p{Z}]+)re",
     R"(\1***)"},
    // 5. Bearer tokens of at least 8 characters.
    {R"re((?i)(\bbearer[\t-\r\x{85}\p{Z}]+)[A-Za-z0-9._~+/=-]{8,})re", R"(\1***)"},
    // 6. MySQL / MariaDB clients with the password glued to -p.
    {R"re((\b(?:mysql|mysqldump|mariadb|mysqladmin)\b[^\n]*?[\t-\r\x{85}\p{Z}]-p)([^\t-\r\x{85}\p{Z}]+))re",
     R"(\1***)"},
    // 7. user:password given to -u or --user.
    {R"re(([\t-\r\x{85}\p{Z}](?:-u|--user)[\t-\r\x{85}\p{Z}]+[^\t-\r\x{85}\p{Z}:]+:)[^\t-\r\x{85}\p{Z}]+)re",
     R"(\1***)"},
    // 8. sshpass -p.
    {R"re((\bsshpass[\t-\r\x{85}\p{Z}]+-p[\t-\r\x{85}\p{Z}]*)[^\t-\r\x{85}\p{Z}]+)re", R"(\1***)"},
    // 9. Access tokens of the public code-hosting service.
    {R"re(\b(ghp|gho|ghu|ghs|github_pat)_[A-Za-z0-9_]{20,})re", R"(\1_***)"},
    // 10. Access-key ids of the public cloud provider.
    {R"re(\bAKIA[0-9A-Z]{16}\b)re", "AKIA***"},
    // 11. Chat-service tokens.
    {R"re(\bxox[abps]-[A-Za-z0-9-]{10,})re", "xox?-***"},
    // 12. Private keys in PEM form, across line breaks.
    {R"re(-----BEGIN [A-Z ]*PRIVATE KEY-----(?s:.)*?-----END [A-Z ]*PRIVATE KEY-----)re",
     "-----REDACTED PRIVATE KEY-----"},
}};

// The Windows rules, built from the pieces below. Every pattern keeps the
// white space of the twelve (Unicode White_Space).
struct WindowsRuleText {
    std::string pattern;
    const char* replacement;
    int name_group = 0;  // 0: no name is kept
    std::string kept_names = {};  // names kept besides kPublicNames
};

// Names of values that are public by nature: an assembly's public key and
// its token fill every .NET configuration file.
constexpr std::string_view kPublicNames = ".*publickey(?:token)?";

std::vector<WindowsRuleText> windows_rule_texts() {
    const std::string ws = R"re([\t-\r\x{85}\p{Z}])re";
    const std::string word = R"re([^\t-\r\x{85}\p{Z}])re";
    // White space within a line: a command and its arguments never span
    // a line break, so the next line is never taken for a password.
    const std::string blank = R"re([\t\x{0B}\x{0C}\p{Zs}])re";

    // net.exe (or net1.exe) at the start of a command: after the start of
    // the text, white space, a quote, a path separator or a shell
    // separator, so ".NET user ..." in prose is no command.
    const std::string net = R"re((?:^|[\t-\r\x{85}\p{Z}"'\\/&|;(])(?i:net1?(?:\.exe)?)"?)re" + blank + "+";
    // Switches such as /add or /fullname:"John Smith" before the password.
    const std::string switches =
        "(?:" + blank + R"re(+/[^\t-\r\x{85}\p{Z}"]*(?:"[^"]*"[^\t-\r\x{85}\p{Z}"]*)*)*)re" + blank + "+";
    // The password operand: quoted, or a word that is no switch, no prompt
    // ("*" alone) and no shell operator.
    const std::string net_password =
        R"re("[^"]*"|\*)re" + word + R"re(+|[^\t-\r\x{85}\p{Z}"/*&|<>])re" + word + "*";
    const std::string net_user_name = R"re((?:"[^"]*"|[^\t-\r\x{85}\p{Z}"/&|<>])re" + word + "*)";
    const std::string share = R"re((?:"[^"]*"|\\\\[^\t-\r\x{85}\p{Z}"]+))re";

    // A PowerShell value given in the command: quoted or bare, never a
    // variable, a sub-expression, a splat or the next parameter.
    const std::string ps_value =
        R"re("[^"]*"|'[^']*'|[^\t-\r\x{85}\p{Z}"'$(@-][^\t-\r\x{85}\p{Z}"'();|]*)re";
    const std::string secure_string = "(?i:ConvertTo-SecureString)";

    // The name held by a key or name attribute, when it names a secret: its
    // last word is password, passwd, secret or token, or key or pwd after a
    // non-letter or as a capitalised word (ApiKey, api_key, Stripe.SecretKey;
    // not KeyVaultName, not Hockey).
    const std::string attribute_name =
        R"re(([^"'<>]*(?i:password|passwd|secret|token)|(?:[^"'<>]*[^A-Za-z"'<>])?(?i:pwd|key)|[^"'<>]*[A-Za-z0-9](?:Pwd|Key)))re";
    const std::string named = R"re(\b(?i:key|name))re" + ws + "*=" + ws + R"re(*["'])re" + attribute_name + R"re(["'])re";
    const std::string value_attribute = R"re(\b(?i:value))re" + ws + "*=" + ws + "*";
    const std::string quoted = R"re((?:"[^"]*"|'[^']*'))re";

    // Assignments to a secret name. The names of rule 1 are left to it,
    // unless the value holds XML entities, which carry a ";" of their own
    // ("Tr0ub4dor&amp;3") or quote it ("&quot;a;b&quot;"). The names it
    // does not know: pwd, and names in camel or Pascal case whose last word
    // is Password, Passwd, Pwd, Secret, Token or Key (DbPassword,
    // StorageAccountKey).
    const std::string rule1_name =
        "(?:[a-z0-9_]*_)?(?:password|passwd|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|client[_-]?secret)";
    const std::string assigned_name = "((?i:(?:[a-z0-9_]*_)?pwd|" + rule1_name +
                                      ")|[A-Za-z][A-Za-z0-9]*(?:Password|Passwd|Pwd|Secret|Token|Key))";
    const std::string separator = "([\"']?" + ws + "*[=:]" + ws + "*)";
    const std::string bare = R"re([^\t-\r\x{85}\p{Z}"',;])re";
    const std::string entity = R"re(&(?:amp|lt|gt|quot|apos|#[0-9]+|#[xX][0-9a-fA-F]+);)re";
    const std::string entity_value = "&quot;[^\"<>]*?&quot;|&apos;[^'<>]*?&apos;|" + bare + "*" + entity + "(?:" +
                                     entity + "|" + bare + ")*";
    const std::string plain_value = R"re("[^"]*"|'[^']*'|)re" + bare + "+";

    return {
        // net user NAME PASSWORD [/add]
        {"(" + net + "(?i:user)" + blank + "+" + net_user_name + switches + ")(" + net_password + ")", R"re(\1***)re",
         0},
        // net use [X:] \\host\share PASSWORD /user:NAME
        {"(" + net + "(?i:use)" + blank + "+(?:(?:[A-Za-z]:|\\*)" + blank + "+)?" + share + switches + ")(" +
             net_password + ")",
         R"re(\1***)re", 0},
        // PowerShell: -Password VALUE, -Password:VALUE, -AccountPassword VALUE.
        {"(" + ws + "-(?i:[a-z]*password))(:|" + blank + "+)(" + ps_value + ")", R"re(\1\2***)re", 0},
        // ConvertTo-SecureString [-AsPlainText] [-Force] [-String] VALUE
        {"(" + secure_string + "(?:" + blank + "+-[A-Za-z]+)*(?:" + blank + "+|:))(" + ps_value + ")",
         R"re(\1***)re", 0},
        // "VALUE" | ConvertTo-SecureString
        {quoted + "(" + blank + "*\\|" + blank + "*" + secure_string + "\\b)", R"re(***\1)re", 0},
        // <add key="SmtpPassword" value="VALUE" />, either order.
        {"(" + named + "[^<>]*?" + value_attribute + ")" + quoted, R"re(\1"***")re", 2},
        {"(" + value_attribute + ")" + quoted + "([^<>]*?" + named + ")", R"re(\1"***"\2)re", 3},
        // <setting name="ApiKey" ...><value>VALUE</value>
        {"(<(?i:setting)\\b[^<>]*" + named + "[^<>]*>" + ws + "*<(?i:value)>)[^<]*(</(?i:value)>)", R"re(\1***\3)re",
         2},
        // Assignments: Password=Tr0ub4dor&amp;3; DbPassword=...; "AdminPassword": "..."; Pwd=...;
        {"\\b" + assigned_name + separator + "(" + entity_value + ")", R"re(\1\2***)re", 1},
        {"\\b" + assigned_name + separator + "(" + plain_value + ")", R"re(\1\2***)re", 1, rule1_name},
    };
}

RE2::Options rule_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

[[noreturn]] void static_regex_failed(const std::string& detail) {
    abort_with_message("internal error: static redaction regex: " + detail);
}

std::shared_ptr<const RE2> compile(const std::string& pattern) {
    auto regex = std::make_shared<const RE2>(pattern, rule_options());
    if (!regex->ok()) static_regex_failed(regex->error());
    return regex;
}

// Replaces every non-overlapping match of the rule, left to right, except
// the matches whose name the rule keeps. True when a match was replaced.
bool replace_all(std::string& text, const RedactionRule& rule) {
    if (!rule.keep) return RE2::GlobalReplace(&text, *rule.regex, rule.replacement) > 0;
    const int groups = 1 + rule.regex->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
    const re2::StringPiece input(text);
    std::string out;
    std::size_t pos = 0;
    bool changed = false;
    while (pos < text.size() &&
           rule.regex->Match(input, pos, text.size(), RE2::UNANCHORED, match.data(), groups)) {
        const std::size_t start = static_cast<std::size_t>(match[0].data() - text.data());
        const std::size_t end = start + match[0].size();
        out.append(text, pos, start - pos);
        if (RE2::FullMatch(match[static_cast<std::size_t>(rule.name_group)], *rule.keep)) {
            out.append(match[0].data(), match[0].size());
        } else {
            rule.regex->Rewrite(&out, rule.replacement, match.data(), groups);
            changed = true;
        }
        // No pattern matches the empty text; step over one byte if one did.
        pos = end > start ? end : end + 1;
        if (end == start && start < text.size()) out.push_back(text[start]);
    }
    if (!changed) return false;
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    text = std::move(out);
    return true;
}

}  // namespace

Redactor::Redactor(std::vector<RedactionRule> windows_rules, std::vector<RedactionRule> rules, bool enabled)
    : windows_rules_(std::move(windows_rules)), rules_(std::move(rules)), enabled_(enabled) {
    auto set = std::make_shared<RE2::Set>(rule_options(), RE2::UNANCHORED);
    for (const auto* list : {&windows_rules_, &rules_})
        for (const auto& rule : *list) {
            std::string error;
            if (set->Add(rule.regex->pattern(), &error) < 0) static_regex_failed(error);
        }
    if (!set->Compile()) static_regex_failed("compiling the rule set");
    any_rule_ = std::move(set);
}

std::string Redactor::redact(std::string_view text) const {
    std::string out(text);
    redact_in_place(out);
    return out;
}

bool Redactor::redact_in_place(std::string& text) const {
    if (!enabled_) return false;
    bool replaced = false;
    if (!is_valid_utf8(text)) {
        text = to_valid_utf8(text);
        replaced = true;
    }

    // When no rule matches the text as given, no rule replaces anything,
    // so no later rule can match either: the text comes back unchanged.
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    if (!any_rule_->Match(text, nullptr, &info) && info.kind == RE2::Set::kNoError) return replaced;

    for (const auto* list : {&windows_rules_, &rules_})
        for (const auto& rule : *list) replaced = replace_all(text, rule) || replaced;
    return replaced;
}

Redactor builtin_redaction_rules(bool enabled) {
    std::vector<RedactionRule> windows_rules;
    for (const auto& r : windows_rule_texts()) {
        std::shared_ptr<const RE2> keep;
        if (r.name_group) {
            std::string names = "(?i)" + std::string(kPublicNames);
            if (!r.kept_names.empty()) names += "|" + r.kept_names;
            keep = compile(names);
        }
        windows_rules.push_back(RedactionRule{compile(r.pattern), r.replacement, std::move(keep), r.name_group});
    }
    std::vector<RedactionRule> rules;
    rules.reserve(kRules.size());
    for (const auto& r : kRules) rules.push_back(RedactionRule{compile(r.pattern), r.replacement, nullptr, 0});
    return Redactor(std::move(windows_rules), std::move(rules), enabled);
}

}  // namespace tw
