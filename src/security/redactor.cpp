#include "security/redactor.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "util/text.hpp"

namespace tw {

namespace {

// The rules in order. `\s` is written out as the Unicode White_Space set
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

RE2::Options rule_options() {
    RE2::Options options;
    options.set_log_errors(false);
    return options;
}

[[noreturn]] void static_regex_failed(const std::string& detail) {
    std::fprintf(stderr, "internal error: static redaction regex: %s\n", detail.c_str());
    std::abort();
}

}  // namespace

Redactor::Redactor(std::vector<RedactionRule> rules, bool enabled) : rules_(std::move(rules)), enabled_(enabled) {
    auto set = std::make_shared<RE2::Set>(rule_options(), RE2::UNANCHORED);
    for (const auto& rule : rules_) {
        std::string error;
        if (set->Add(rule.regex->pattern(), &error) < 0) static_regex_failed(error);
    }
    if (!set->Compile()) static_regex_failed("compiling the rule set");
    any_rule_ = std::move(set);
}

std::string Redactor::redact(std::string_view text) const {
    if (!enabled_) return std::string(text);
    std::string out = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);

    // When no rule matches the text as given, no rule replaces anything,
    // so no later rule can match either: the text comes back unchanged.
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    if (!any_rule_->Match(out, nullptr, &info) && info.kind == RE2::Set::kNoError) return out;

    for (const auto& rule : rules_) RE2::GlobalReplace(&out, *rule.regex, rule.replacement);
    return out;
}

Redactor builtin_redaction_rules(bool enabled) {
    std::vector<RedactionRule> rules;
    rules.reserve(kRules.size());
    for (const auto& r : kRules) {
        auto regex = std::make_shared<const RE2>(r.pattern, rule_options());
        if (!regex->ok()) static_regex_failed(regex->error());
        rules.push_back(RedactionRule{std::move(regex), r.replacement});
    }
    return Redactor(std::move(rules), enabled);
}

}  // namespace tw
