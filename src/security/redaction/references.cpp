/*
 * Decides whether a value names where a secret is kept rather than holding it, so that the rules
 * that hide values can leave it as it is. `is_kept_value` runs the value through `unquoted`, keeps
 * an empty value and the prompt "*", and then tries each shape in turn: dollar references, cmd
 * references, template variables, pass phrase sources and PowerShell expressions. `group_end`,
 * also used by the other rules, finds where a parenthesised group closes, and both `$(…)` and
 * PowerShell expressions count only when that close is the value's last character. The file keeps
 * no state.
 */
#include "security/redaction/references.hpp"
#include "util/text.hpp"

#include <string>

#include "security/redaction/value_reading.hpp"

namespace tw::redaction {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool name_char(char c) { return ascii_alpha(c) || ascii_digit(c) || c == '_'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether the whole text is a name: a letter or "_", then letters, digits
// and "_".
bool is_name(std::string_view s) {
    // A leading digit is refused, so "_1" is a name and "1a" is not.
    if (s.empty() || ascii_digit(s[0])) return false;
    for (char c : s)
        if (!name_char(c)) return false;
    return true;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!ascii_digit(c)) return false;
    return true;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// $NAME, $1, $env:NAME (and PowerShell's other scopes), ${NAME},
// ${env:NAME}, $(…).
bool is_dollar_reference(std::string_view v) {
    if (v.size() < 2 || v[0] != '$') return false;
    const std::string_view rest = v.substr(1);
    // Only one digit is accepted after "$": "$1" is kept, but "$12" finds no colon further down
    // and is hidden.
    if (is_name(rest) || (rest.size() == 1 && ascii_digit(rest[0]))) return true;
    // The group must close at the very end: for "$(cat f)x", group_end returns 8 while the size is
    // 9, so the value is hidden.
    if (rest[0] == '(') return group_end(v, 0) == v.size();
    if (rest[0] == '{') {
        // Four characters is the shortest form, as in "${x}".
        if (v.size() < 4 || v.back() != '}') return false;
        // For "${{ secrets.X }}", inner is "{ secrets.X }", which takes the template branch.
        std::string_view inner = v.substr(2, v.size() - 3);
        if (inner.size() >= 2 && inner[0] == '{' && inner.back() == '}') {
            // A template's expression: ${{ secrets.NAME }}.
            inner = inner.substr(1, inner.size() - 2);
            while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
            while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
            for (char c : inner)
                if (!name_char(c) && c != '.') return false;
            return !inner.empty();
        }
        const std::size_t colon = inner.find(':');
        if (colon != std::string_view::npos && !is_name(inner.substr(0, colon))) return false;
        // With a colon, both sides must be names. Without one, inner may instead be all digits, so
        // "${10}" is kept.
        return is_name(colon == std::string_view::npos ? inner : inner.substr(colon + 1)) || all_digits(inner);
    }
    // A scope: $env:NAME, $script:NAME, $global:NAME, …
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view scope = rest.substr(0, colon);
    // A known scope keeps the value only when a name follows the colon: "$env:" alone is hidden.
    for (std::string_view known : {"env", "script", "global", "local", "using", "private", "variable"})
        if (ascii_iequals(scope, known)) return is_name(rest.substr(colon + 1));
    return false;
}

// %NAME%, %1, %~dp1, %%h, %h (cmd's variables and parameters); !NAME!
// (delayed expansion).
bool is_cmd_reference(std::string_view v) {
    if (v.size() >= 3 && ((v.front() == '%' && v.back() == '%') || (v.front() == '!' && v.back() == '!'))) {
        const std::string_view inner = v.substr(1, v.size() - 2);
        // A "%" or "!" inside the delimiters means more than one reference, as in "%A%%B%", so the
        // value is hidden.
        if (inner.find_first_of("%!") != std::string_view::npos || inner.empty()) return false;
        // ":", "~", "," and "=" let substring and replace forms through, such as "%PATH:~0,5%".
        for (char c : inner)
            if (!name_char(c) && c != '-' && c != '.' && c != '(' && c != ')' && c != ':' && c != '~' && c != ',' &&
                c != '=')
                return false;
        return true;
    }
    if (v.size() >= 2 && v[0] == '%') {
        std::string_view rest = v.substr(1);
        if (rest.size() == 1 && ascii_digit(rest[0])) return true;
        if (rest[0] == '~') {
            std::size_t k = 1;
            while (k < rest.size() && ascii_alpha(rest[k])) ++k;
            // For "%~dp1", rest is "~dp1": the loop stops at k = 3, and 3 + 1 equals the size,
            // with "1" as a digit. The size test comes first, so rest[k] is never read past the
            // end.
            return k + 1 == rest.size() && ascii_digit(rest[k]);
        }
        // One "%" is dropped, so both "%%h" and "%h" come down to a single letter.
        if (rest[0] == '%') rest.remove_prefix(1);
        return rest.size() == 1 && ascii_alpha(rest[0]);
    }
    return false;
}

// {{ name }}, {{ vault.name }}: a template's variable.
bool is_template_reference(std::string_view v) {
    // "{{x}}" is the shortest template reference.
    if (v.size() < 5 || !starts_with(v, "{{") || v.substr(v.size() - 2) != "}}") return false;
    std::string_view inner = v.substr(2, v.size() - 4);
    while (!inner.empty() && inner.front() == ' ') inner.remove_prefix(1);
    while (!inner.empty() && inner.back() == ' ') inner.remove_suffix(1);
    if (inner.empty()) return false;
    for (char c : inner)
        if (!name_char(c) && c != '.') return false;
    return true;
}

// A pass phrase source of OpenSSL's kind other than pass:.
bool is_pass_phrase_source(std::string_view v) {
    if (v == "stdin") return true;
    if (starts_with(v, "env:")) return is_name(v.substr(4));
    if (starts_with(v, "fd:")) return all_digits(v.substr(3));
    // "file:" with nothing after it is not a source, so it is hidden.
    return starts_with(v, "file:") && v.size() > 5;
}

// A PowerShell command word: Verb-Noun.
bool is_cmdlet_name(std::string_view word) {
    const std::size_t dash = word.find('-');
    // Only the first dash counts, so "Get-Foo-Bar" fails because its second dash is not a letter.
    if (dash == 0 || dash == std::string_view::npos || dash + 1 >= word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (i != dash && !ascii_alpha(word[i])) return false;
    return true;
}

// (Get-Credential), (Read-Host -AsSecureString), ($a + $b): a PowerShell
// expression whose value the command computes.
bool is_powershell_expression(std::string_view v) {
    // "(Get-Credential)" passes because group_end returns its full size. "(x) y" does not pass.
    if (v.size() < 3 || v[0] != '(' || group_end(v, 0) != v.size()) return false;
    std::string_view inner = v.substr(1, v.size() - 2);
    while (!inner.empty() && (inner.front() == ' ' || inner.front() == '\t')) inner.remove_prefix(1);
    if (inner.empty()) return false;
    // A leading "$", "[", "@" or "(" is taken as an expression without any further check.
    if (inner[0] == '$' || inner[0] == '[' || inner[0] == '@' || inner[0] == '(') return true;
    return is_powershell_command(inner);
}

}  // namespace

std::size_t group_end(std::string_view text, std::size_t pos) {
    std::size_t k = pos;
    // The "$" is optional, so "(" and "$(" open groups alike.
    if (k < text.size() && text[k] == '$') ++k;
    if (k >= text.size() || text[k] != '(') return std::string_view::npos;
    int depth = 0;
    char quote = '\0';
    // The scan stops at a newline, so a group that does not close on its own line gives npos.
    for (; k < text.size() && text[k] != '\n'; ++k) {
        const char c = text[k];
        // Inside quotes, parentheses do not count. A quote ends at the next same quote character,
        // with no escapes.
        if (quote != '\0') {
            if (c == quote) quote = '\0';
            continue;
        }
        // Depth counts from the first "(": in "$(a (b) c)" the inner ")" brings depth back to 1,
        // and the last one returns 10.
        if (is_quote(c)) quote = c;
        else if (c == '(') ++depth;
        else if (c == ')' && --depth == 0) return k + 1;
    }
    return std::string_view::npos;
}

bool is_powershell_command(std::string_view value) {
    std::size_t end = 0;
    while (end < value.size() && value[end] != ' ' && value[end] != '\t') ++end;
    return is_cmdlet_name(value.substr(0, end));
}

bool is_kept_value(std::string_view v) {
    v = unquoted(v);
    if (v.empty() || v == "*") return true;
    return is_dollar_reference(v) || is_cmd_reference(v) || is_template_reference(v) || is_pass_phrase_source(v) ||
           is_powershell_expression(v);
}

}  // namespace tw::redaction
