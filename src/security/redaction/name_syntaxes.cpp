#include "security/redaction/name_syntaxes.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "security/redaction/names.hpp"
#include "security/redaction/ordinary_lines.hpp"
#include "security/redaction/references.hpp"
#include "security/redaction/sql_clauses.hpp"

namespace tw::redaction {

namespace {

bool is_quote(char c) { return c == '"' || c == '\''; }

// Whether the word before `pos` is the method of an HTTP request line
// ("GET /secret HTTP/1.1" in a web server's log): what follows it is a
// path, no switch.
bool follows_http_method(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::size_t begin = end;
    while (begin > 0 && text[begin - 1] >= 'A' && text[begin - 1] <= 'Z') --begin;
    if (begin == end || end == pos) return false;
    static constexpr std::string_view kMethods[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};
    return std::find(std::begin(kMethods), std::end(kMethods), text.substr(begin, end - begin)) != std::end(kMethods);
}

// Whether a value opens a JSON object or list: "{" or "[" and then only
// blanks, a quote, a bracket or the line's end.
bool opens_structure(std::string_view value) {
    if (value.empty() || (value[0] != '{' && value[0] != '[')) return false;
    const std::size_t next = value.find_first_not_of(" \t", 1);
    return next == std::string_view::npos || std::string_view("\"'{}[]").find(value[next]) != std::string_view::npos;
}

// A section's key: the last part "Key" after "." or ":" (Jwt:Key,
// Stripe.Key).
bool is_section_key(std::string_view name) {
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    return (tail[0] == '.' || tail[0] == ':') && (tail[1] == 'K' || tail[1] == 'k') && (tail[2] == 'e' || tail[2] == 'E') &&
           (tail[3] == 'y' || tail[3] == 'Y');
}

// A settings line's value; but a program that changes passwords takes a
// user, and a sentence that begins with a password word goes on in words.
std::size_t read_settings_line(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string_view name = m.view(m.rule.name_group);
    const std::string_view value = m.view(m.rule.value_group);
    if (!is_password_program(name) && !is_prose(name, value))
        hide_value(m, m.begin(m.rule.value_group), m.end(m.rule.value_group), hidden);
    return m.end(0);
}

}  // namespace

bool password_name(std::string_view text, std::size_t begin, std::size_t end) {
    return is_password_name(text.substr(begin, end - begin)) && !is_sudoers_tag(text, begin, end);
}

namespace {

// An option's name (-name:value, --name=value): the option rule reads it.
bool names_an_option(std::string_view text, std::size_t begin) {
    std::size_t k = begin;
    while (k > 0 && text[k - 1] == '-') --k;
    if (k == begin && k > 0 && text[k - 1] == '/') --k;
    if (k == begin) return false;
    return k == 0 || std::string_view(" \t\r\n\"'(").find(text[k - 1]) != std::string_view::npos;
}

// An option's name: a password name, or (as PowerShell lets a parameter's
// name be shortened) one with a part of at least five letters that begins
// "password", "passwd" or "passphrase" (-Passw, -NewPasswo).
bool option_name(std::string_view text, std::size_t begin, std::size_t end) {
    if (password_name(text, begin, end)) return true;
    for (const std::string& part : name_parts(text.substr(begin, end - begin)))
        if (part.size() >= 5)
            for (std::string_view word : {"password", "passwd", "passphrase"})
                if (part.size() < word.size() && word.substr(0, part.size()) == part) return true;
    return false;
}

// The name of an assignment: a password name that no option holds.
bool assigned_name(std::string_view text, std::size_t begin, std::size_t end) {
    return password_name(text, begin, end) && !names_an_option(text, begin);
}

}  // namespace

bool basic_assignment_name(std::string_view text, std::size_t begin, std::size_t end) {
    return !is_sudoers_tag(text, begin, end) && !is_sql_set_password(text, begin, end);
}

bool secret_attribute_name(std::string_view text, std::size_t begin, std::size_t end) {
    const std::string_view name = text.substr(begin, end - begin);
    return is_password_name(name) || is_section_key(name);
}

std::size_t read_assigned(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t name = m.begin(m.rule.name_group);
    const std::size_t name_end = m.end(m.rule.name_group);
    const std::size_t value = m.begin(m.rule.value_group);
    const char key_quote = is_quote(text[name_end]) ? text[name_end] : '\0';
    std::size_t separator = text.find_first_of("=:", name_end);
    // "=>" and ":=" assign as ":" does: no connection string.
    char separator_char = text[separator];
    if (separator + 1 < text.size() && (text[separator + 1] == '>' || text[separator + 1] == '=')) separator_char = ':';
    // A YAML block's header (password: |) is hidden with its block.
    if (!m.rule.hides_quotes && separator_char == ':' && (text[value] == '|' || text[value] == '>')) return m.end(0);
    const std::size_t end = assigned_value_end(text, name, key_quote, separator_char, value);
    const std::string_view value_text = std::string_view(text).substr(value, end - value);
    const std::string_view name_text = m.view(m.rule.name_group);
    if (is_working_folder(name_text, value_text) || is_name_service_sources(name_text, value_text)) return end;
    // $password = Read-Host -AsSecureString: a command's output.
    if (name > 0 && text[name - 1] == '$' && is_powershell_command(value_text)) return end;
    if (is_sql_password_call(value_text)) return end;
    // An object or a list that opens here: its members are read by their
    // own names ("adminPassword": { "value": … }).
    if (opens_structure(value_text)) return end;
    hide_value(m, value, end, hidden);
    // The search goes on after the value as read, even where the pattern
    // took more (a quote left open, up to one on a later line).
    return end;
}

std::size_t read_option(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t value = m.begin(m.rule.value_group);
    const char before = text[value - 1];
    const bool separate = before != '=' && before != ':';
    // When nothing is hidden, the search goes on at the value: it may be
    // the next option.
    const std::size_t resume = separate ? value - 1 : value;
    const std::size_t end = argument_end(text, value);
    char switch_char = '-';
    if (m.rule.secret_name) {
        // A flag (--password-stdin) takes no value; nor does the path of an
        // HTTP request ("POST /token HTTP/1.1"); a shell operator is none.
        if (names_a_password_flag(m.view(m.rule.name_group))) return resume;
        if (is_shell_operator(std::string_view(text).substr(value, end - value))) return resume;
        if (text[m.begin(1)] == '/' && follows_http_method(text, m.begin(1))) return resume;
        switch_char = text[m.begin(1)];
    }
    if (separate && (text[value] == '-' || text[value] == switch_char)) return resume;
    // keytool's -storepass:env NAME and -storepass:file PATH name where
    // the password is.
    const std::string_view value_text = std::string_view(text).substr(value, end - value);
    if (before == ':' && (value_text == "env" || value_text == "file")) return resume;
    hide_value(m, value, end, hidden);
    return hidden.empty() ? resume : std::max(m.end(0), end);
}

std::vector<RuleRow> name_syntax_rules() {
    using namespace patterns;
    const std::string name = kNameCandidate;

    // XML elements: an optional namespace prefix, attributes, no
    // self-closing tag; their text, trimmed, or a CDATA section.
    const std::string ns = "(?:[A-Za-z_][A-Za-z0-9_.-]*:)?";
    const std::string attributes = "(?:" + ws + R"re((?:[^<>]*[^/<>])?)?>)re";
    const std::string element_text =
        R"re([^<\t-\r\x{85}\p{Z}](?:[^<]*[^<\t-\r\x{85}\p{Z}])?|<!\[CDATA\[(?s:.)*?\]\]>)re";
    // The <Value> child of a setup file's password (<Password><Value>…),
    // after sibling elements such as <PlainText>.
    const std::string value_child = "(?:" + ws + "*(?:<" + ns + "[A-Za-z][A-Za-z0-9_.-]*" + attributes + "[^<]*</[^<>]+>" +
                                    ws + "*)*<" + ns + "(?i:value)" + attributes + ")?";

    // The name held by a key or name attribute: one that may name a secret
    // (a password word or a section's key).
    const std::string attribute_name = R"re(([^"'<>]*(?:)re" + name + R"re(|[.:](?i:key))[^"'<>]*))re";
    const std::string named = R"re(\b(?i:key|name))re" + ws + "*=" + ws + R"re(*["'])re" + attribute_name + R"re(["'])re";
    const std::string value_attribute = R"re(\b(?i:value))re" + ws + "*=" + ws + "*";
    const std::string quoted = R"re((?:"[^"]*"|'[^']*'))re";
    const std::string quoted_not_hidden =
        "(?:" + quoted_not_stand_in("\"", "[^\"]", "[^\"*]") + "|" + quoted_not_stand_in("'", "[^']", "[^'*]") + ")";

    // Where an option begins: the start, white space, a quote or a bracket.
    const std::string option_start = R"re((?:^|[\t-\r\x{85}\p{Z}"'(]))re";

    const std::string yaml_block =
        "(?m)^[ \\t]*(?:-[ \\t]+)?[\"']?(" + name + R"re()["']?[ \t]*:[ \t]*[|>][-+1-9]*[ \t]*(?:#[^\n]*)?\r?\n)re";

    // A settings line: indentation, the name, one value (quoted, or a word
    // that begins with no "=" or ":"), and perhaps a comment.
    const std::string settings_line = "(?m)^[ \\t]*(" + name + ")[ \\t]+";
    const std::string line_value =
        R"re(("(?:[^"\\\n]|\\.)*"|'(?:[^'\n]|'')*'|[^\t-\r\x{85}\p{Z}"'=:#][^\t-\r\x{85}\p{Z}]*))re";

    const PatternAndGate element = with_value("<" + ns + "(" + name + ")" + attributes + value_child + ws + "*",
                                              R"re((?:[^<\t-\r\x{85}\p{Z}"'*]|<!\[CDATA\[))re",
                                              "(" + element_text + ")" + ws + "*</");
    const PatternAndGate option =
        with_value(option_start + "((?:--?|/)(" + name + "))(=|:|" + blank + "+)", not_blank, "(" + word + ")");
    const PatternAndGate key_then_value = with_value(named + "[^<>]*?" + value_attribute, "", "(" + quoted + ")");
    const PatternAndGate setting = with_value("<(?i:setting)\\b[^<>]*" + named + "[^<>]*>" + ws + "*<(?i:value)>",
                                              R"re([^<"'*])re", "([^<]+)</(?i:value)>");
    // <entry key="smtp.password">VALUE</entry>, <param name="password">VALUE</param>:
    // an element named by its key or name attribute, its text the value.
    const PatternAndGate keyed_element =
        with_value("<[A-Za-z_][A-Za-z0-9_.:-]*" + ws + "[^<>]*?" + named + "(?:[^<>]*[^/<>])?>" + ws + "*",
                   R"re((?:[^<\t-\r\x{85}\p{Z}"'*]|<!\[CDATA\[))re", "(" + element_text + ")" + ws + "*</");
    const PatternAndGate line = with_value(settings_line, R"re([^\t-\r\x{85}\p{Z}"'=:#*])re", line_value + R"re([ \t]*(?:#[^\n]*)?\r?$)re");
    const PatternAndGate assignment = with_value(
        "\\b(" + name + ")[\"']?\\]?" + blank + "*(?:=>|:=|[=:])" + blank + "*", not_blank, "(" + word + ")");

    const std::string word_then_separator = std::string(kNameWord) + "[A-Za-z0-9_.-]*[\"']?\\]?" + ws + "*[=:]";

    return {
        // YAML block values after a secret key (password: | and the lines
        // indented past the key). The gate looks past the first line's
        // indentation.
        {.pattern = yaml_block,
         .gate = yaml_block + "[ \\t]*" + not_stand_in(R"re([^ \t"'*])re"),
         .required = {std::string(kNameWord) + R"re([A-Za-z0-9_.-]*["']?[ \t]*:[ \t]*[|>])re"},
         .reading = read_groups,
         .name_group = 1,
         .secret_name = password_name,
         .hides_indented_block = true},
        // XML elements named as secrets: <password>…</password>,
        // <Pass encoding="base64">…</Pass>, <AdministratorPassword><Value>…</Value>.
        {.pattern = element.pattern,
         .gate = element.gate,
         .required = {"<" + ns + "[A-Za-z0-9_.-]*" + kNameWord},
         .reading = read_groups,
         .hidden_groups = {2},
         .name_group = 1,
         .secret_name = password_name},
        // Options with a password name, in every syntax: -name value,
        // --name value, --name=value, /name:value, /name value,
        // /name=value, -name:value.
        {.pattern = option.pattern,
         .gate = option.gate,
         .required = {kNameWord},
         .reading = read_option,
         .name_group = 2,
         .value_group = 4,
         .secret_name = option_name,
         .defer_to = 1},
        // <add key="SmtpPassword" value="VALUE" />, either order.
        {.pattern = key_then_value.pattern,
         .gate = key_then_value.gate,
         .required = {"(?i:value)" + ws + "*="},
         .reading = read_groups,
         .hidden_groups = {2},
         .name_group = 1,
         .secret_name = secret_attribute_name},
        {.pattern = value_attribute + "(" + quoted + ")[^<>]*?" + named,
         .gate = value_attribute + quoted_not_hidden + "[^<>]*?" + named,
         .required = {"(?i:value)" + ws + "*="},
         .reading = read_groups,
         .hidden_groups = {1},
         .name_group = 2,
         .secret_name = secret_attribute_name},
        // <setting name="ApiKey" ...><value>VALUE</value>
        {.pattern = setting.pattern,
         .gate = setting.gate,
         .required = {"<(?i:setting)"},
         .reading = read_groups,
         .hidden_groups = {2},
         .name_group = 1,
         .secret_name = secret_attribute_name},
        {.pattern = keyed_element.pattern,
         .gate = keyed_element.gate,
         .required = {"(?i:key|name)" + ws + "*=", "</"},
         .reading = read_groups,
         .hidden_groups = {2},
         .name_group = 1,
         .secret_name = secret_attribute_name},
        // Settings lines "name value": requirepass VALUE, rootpw VALUE.
        {.pattern = line.pattern,
         .gate = line.gate,
         .required = {std::string(kNameWord) + "[A-Za-z0-9_.-]*[ \\t]"},
         .reading = read_settings_line,
         .name_group = 1,
         .value_group = 2,
         .secret_name = password_name},
        // NAME=VALUE, NAME: VALUE, NAME => VALUE, NAME := VALUE for every
        // password name (Pwd=…; DB_PASS=…, "SmtpPass": "…", $pass = '…',
        // ENV['DB_PASSWORD'] = '…'), the value read by the syntax it stands
        // in; the names of the basic assignment rule are left to it.
        {.pattern = assignment.pattern,
         .gate = assignment.gate,
         .required = {word_then_separator},
         .reading = read_assigned,
         .name_group = 1,
         .value_group = 2,
         .secret_name = assigned_name,
         .defer_to = 0,
         .defer_at_name = true},
    };
}

}  // namespace tw::redaction
