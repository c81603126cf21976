#include "security/redaction/name_value_arguments.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "security/redaction/command_starts.hpp"
#include "security/redaction/names.hpp"
#include "security/redaction/name_syntaxes.hpp"
#include "util/text.hpp"

namespace tw::redaction {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// The variable an -Name or -Path option names: env:NAME, Env:\NAME and
// variable:NAME name NAME; a name is itself.
std::string_view named_variable(std::string_view option, std::string_view value) {
    value = unquoted(value);
    const std::size_t colon = value.find(':');
    const bool path = ascii_iequals(option, "path") || ascii_iequals(option, "literalpath");
    if (colon != std::string_view::npos) {
        const std::string_view drive = value.substr(0, colon);
        if (!ascii_iequals(drive, "env") && !ascii_iequals(drive, "variable")) return path ? std::string_view() : value;
        value = value.substr(colon + 1);
        while (!value.empty() && (value.front() == '\\' || value.front() == '/')) value.remove_prefix(1);
        return value;
    }
    return path ? std::string_view() : value;
}

// An option word: its name without dashes or slash, and the value's place
// (after "=" or ":", else the next word).
struct OptionAt {
    std::string_view name;
    std::size_t value = std::string_view::npos;
    std::size_t value_end = std::string_view::npos;
};

// The options of the command from `pos` to its end (a line break or a
// shell operator, as far as a command reaches), up to the second -Value
// (which begins another pair).
std::vector<OptionAt> options_of_command(std::string_view text, std::size_t pos) {
    std::vector<OptionAt> out;
    int values = 0;
    const std::size_t stop = std::min(text.size(), pos + kReach);
    while (pos < stop) {
        while (pos < stop && is_blank(text[pos])) ++pos;
        if (pos >= stop || text[pos] == '\n' || text[pos] == '\r') break;
        const std::size_t end = std::min(argument_end(text, pos), stop);
        if (end == pos || is_shell_operator(text.substr(pos, end - pos))) break;
        const char c = text[pos];
        if ((c == '-' || c == '/') && end > pos + 1) {
            std::size_t n = pos + 1;
            if (n < end && text[n] == '-') ++n;
            std::size_t name_end = n;
            while (name_end < end && text[name_end] != '=' && text[name_end] != ':') ++name_end;
            OptionAt o{text.substr(n, name_end - n)};
            if (name_end < end) {
                o.value = name_end + 1;
                o.value_end = end;
            } else {
                std::size_t v = end;
                while (v < stop && is_blank(text[v])) ++v;
                if (v < stop) {
                    o.value = v;
                    o.value_end = argument_end(text, v);
                }
            }
            out.push_back(o);
            if (ascii_iequals(o.name, "value") && ++values == 2) break;
        }
        pos = end;
    }
    return out;
}

bool names_option(std::string_view name) {
    return ascii_iequals(name, "name") || ascii_iequals(name, "key") || ascii_iequals(name, "path") ||
           ascii_iequals(name, "literalpath");
}

// -Name NAME … -Value VALUE and -Value VALUE … -Name NAME on one command:
// the value, when NAME is a password name.
std::size_t read_value_option(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    // Back to the command's start, or to the -Value of another pair.
    std::size_t start = m.begin(0);
    while (start > 0 && m.begin(0) - start < kReach && text[start - 1] != '\n' && text[start - 1] != ';' &&
           text[start - 1] != '|') {
        --start;
        if (start + 6 <= m.begin(0) && start < m.begin(0) && ascii_iequals(text.substr(start, 6), "-value")) {
            start += 6;
            break;
        }
    }
    const std::vector<OptionAt> options = options_of_command(text, start);
    bool secret = false;
    const OptionAt* value = nullptr;
    for (const OptionAt& o : options) {
        if (o.value == std::string_view::npos) continue;
        const std::string_view v = std::string_view(text).substr(o.value, o.value_end - o.value);
        const bool values = ascii_iequals(o.name, "value");
        // Another -Value begins another pair.
        if (values && value != nullptr) break;
        if (names_option(o.name)) secret = secret || is_password_name(named_variable(o.name, v));
        if (values && o.value >= m.begin(0) && text[o.value] != '-') value = &o;
    }
    if (secret && value != nullptr) hide_value(m, value->value, value->value_end, hidden);
    return std::max(m.end(0), value != nullptr ? value->value_end : m.end(0));
}

// f("NAME", VALUE): the value, quoted or to "," or ")".
std::size_t read_call_argument(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t value = m.end(0);
    std::size_t end = value;
    if (value < text.size() && is_quote(text[value])) {
        end = quoted_end(text, value);
        if (end == std::string::npos) return m.end(0);
    } else {
        int depth = 0;
        while (end < text.size() && end - value < kReach && text[end] != '\n' &&
               !(depth == 0 && (text[end] == ',' || text[end] == ')'))) {
            if (text[end] == '(') ++depth;
            if (text[end] == ')') --depth;
            ++end;
        }
        // A value longer than a reading reaches runs to the line's end.
        if (end - value == kReach) end = line_end(text, value);
        while (end > value && is_blank(text[end - 1])) --end;
    }
    hide_value(m, value, end, hidden);
    return std::max(m.end(0), end);
}

// The keys of sibling fields: the one that holds the name, the one that
// holds the value.
bool is_name_key(std::string_view key) {
    for (std::string_view k : {"name", "key", "parametername", "parameterkey", "parameter_name", "parameter_key",
                               "variable"})
        if (ascii_iequals(key, k)) return true;
    return false;
}
bool is_value_key(std::string_view key) {
    for (std::string_view k : {"value", "parametervalue", "parameter_value"})
        if (ascii_iequals(key, k)) return true;
    return false;
}

// A field: its key, the key's column on its line, and its value's place.
struct Field {
    std::string_view key;
    std::size_t key_begin = 0;
    char key_quote = '\0';
    char separator = ':';
    std::size_t value = 0;
    std::size_t value_end = 0;
};

// The field whose key begins at `pos` ("key": value, key: value,
// key = value), read to its value's end.
bool field_at(std::string_view text, std::size_t pos, Field& f) {
    std::size_t k = pos;
    char quote = '\0';
    if (k < text.size() && is_quote(text[k])) quote = text[k++];
    const std::size_t key = k;
    while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_' || text[k] == '-')) ++k;
    if (k == key) return false;
    f.key = text.substr(key, k - key);
    f.key_begin = key;
    f.key_quote = '\0';
    if (quote != '\0') {
        if (k >= text.size() || text[k] != quote) return false;
        f.key_quote = quote;
        ++k;
    }
    while (k < text.size() && is_blank(text[k])) ++k;
    if (k >= text.size() || (text[k] != ':' && text[k] != '=')) return false;
    f.separator = ':';  // a field's value is no connection string
    ++k;
    while (k < text.size() && is_blank(text[k])) ++k;
    if (k >= text.size() || text[k] == '\n' || text[k] == '\r' || text[k] == '|' || text[k] == '>') return false;
    f.value = k;
    f.value_end = assigned_value_end(text, key, f.key_quote, f.separator, k);
    while (f.value_end > f.value && (text[f.value_end - 1] == ',' || is_blank(text[f.value_end - 1]))) --f.value_end;
    return f.value_end > f.value;
}

std::size_t line_start(std::string_view text, std::size_t pos) {
    const std::size_t nl = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    return nl == std::string_view::npos ? 0 : nl + 1;
}

// The sibling of the field at `pos` whose key passes `wanted`: later on
// the same line before the object closes, or on a later line at the
// same column before the block ends.
bool sibling_after(std::string_view text, const Field& field, bool (*wanted)(std::string_view), Field& out) {
    // The same line, within the object.
    std::size_t k = field.value_end;
    const std::size_t eol = std::min(line_end(text, k), k + kReach);
    while (k < eol && text[k] != '}' && text[k] != '{' && text[k] != ']' && text[k] != '[') {
        if (is_quote(text[k]) || std::isalpha(static_cast<unsigned char>(text[k]))) {
            Field f;
            if ((k == 0 || !std::isalnum(static_cast<unsigned char>(text[k - 1]))) && field_at(text, k, f)) {
                if (wanted(f.key)) {
                    out = f;
                    return true;
                }
                // A field of the same kind begins another pair.
                if (is_name_key(f.key) == is_name_key(field.key) && is_value_key(f.key) == is_value_key(field.key))
                    return false;
                k = f.value_end;
                continue;
            }
            if (is_quote(text[k])) {
                const std::size_t q = quoted_end(text, k);
                if (q == std::string_view::npos) return false;
                k = q;
                continue;
            }
        }
        ++k;
    }
    // Later lines, at the key's column.
    const std::size_t start = line_start(text, field.key_begin);
    const std::size_t column = field.key_begin - start - (field.key_quote != '\0' ? 1 : 0);
    std::size_t pos = eol;
    for (int lines = 0; pos < text.size() && lines < 64; ++lines) {
        pos = text.find('\n', pos);
        if (pos == std::string_view::npos) return false;
        ++pos;
        std::size_t indent = pos;
        while (indent < text.size() && text[indent] == ' ') ++indent;
        if (indent >= text.size() || text[indent] == '\n' || text[indent] == '\r') continue;
        const std::size_t col = indent - pos;
        if (col < column) return false;
        if (col > column) continue;
        Field f;
        if (!field_at(text, indent, f)) return false;
        if (wanted(f.key)) {
            out = f;
            return true;
        }
    }
    return false;
}

// The name field at the match, and its sibling value: the value, when the
// name is a password name.
std::size_t read_sibling_value(const Match& m, std::vector<HiddenRange>& hidden) {
    Field name;
    if (!field_at(m.text, m.begin(1), name)) return m.end(0);
    Field value;
    if (!is_password_name(unquoted(std::string_view(m.text).substr(name.value, name.value_end - name.value))) ||
        !sibling_after(m.text, name, is_value_key, value))
        return m.end(0);
    hide_value(m, value.value, value.value_end, hidden);
    return std::max(m.end(0), value.value_end);
}

// The key whose value is the object that opens at the "{" at `brace`:
// "key": { or key = {.
std::string_view key_before_brace(std::string_view text, std::size_t brace) {
    std::size_t k = brace;
    while (k > 0 && is_blank(text[k - 1])) --k;
    if (k == 0 || (text[k - 1] != ':' && text[k - 1] != '=')) return {};
    --k;
    while (k > 0 && is_blank(text[k - 1])) --k;
    const bool quoted = k > 0 && is_quote(text[k - 1]);
    if (quoted) --k;
    const std::size_t end = k;
    while (k > 0 && (std::isalnum(static_cast<unsigned char>(text[k - 1])) || text[k - 1] == '_' || text[k - 1] == '-' ||
                     text[k - 1] == '.'))
        --k;
    return text.substr(k, end - k);
}

// The key of the object the field stands in ("adminPassword": { "value":
// … }): the "{" before it on its line, or the last line above, indented
// less, that ends with one.
std::string_view parent_key(std::string_view text, const Field& field) {
    const std::size_t start = line_start(text, field.key_begin);
    const std::size_t from = std::max(start, field.key_begin > kReach ? field.key_begin - kReach : 0);
    const std::size_t before = text.substr(from, field.key_begin - from).rfind('{');
    if (before != std::string_view::npos) return key_before_brace(text, from + before);
    if (from > start) return {};
    std::size_t column = field.key_begin - start - (field.key_quote != '\0' ? 1 : 0);
    std::size_t pos = start;
    for (int lines = 0; pos > 0 && lines < 64; ++lines) {
        const std::size_t above = line_start(text, pos - 1);
        const std::string_view line = text.substr(above, pos - 1 - above);
        pos = above;
        const std::size_t indent = line.find_first_not_of(" \t");
        if (indent == std::string_view::npos) continue;
        if (indent >= column) continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        if (line[last] != '{') return {};
        return key_before_brace(text, above + last);
    }
    return {};
}

// The value field at the match, and its sibling name (or the key of the
// object it stands in): the value, when that is a password name.
std::size_t read_value_before_name(const Match& m, std::vector<HiddenRange>& hidden) {
    Field value;
    if (!field_at(m.text, m.begin(1), value)) return m.end(0);
    Field name;
    const bool secret =
        sibling_after(m.text, value, is_name_key, name)
            ? is_password_name(unquoted(std::string_view(m.text).substr(name.value, name.value_end - name.value)))
            : is_password_name(parent_key(m.text, value));
    if (secret) hide_value(m, value.value, value.value_end, hidden);
    return std::max(m.end(0), value.value_end);
}

}  // namespace

std::vector<RuleRow> name_value_argument_rules() {
    using namespace patterns;
    const std::string name = kNameCandidate;
    const std::string option_start = R"re((?:^|[\t-\r\x{85}\p{Z}"'(]))re";
    const std::string separator = "(?:" + blank + "+|[=:])";
    const std::string key_start = R"re((?:^|[^A-Za-z0-9_.-]))re";
    const std::string name_key_word = R"re((?i:name|key|parametername|parameterkey|parameter_name|parameter_key|variable))re";
    // Group 1 begins at the key (with its quote).
    const std::string name_key = R"re((["']?)re" + name_key_word + R"re(["']?)re";
    return {
        // f("NAME", VALUE)
        {.pattern = R"re([A-Za-z0-9_\]][ \t]*\([ \t]*["'](?:env:)?()re" + name + R"re()["'][ \t]*,[ \t]*)re",
         .required = {"\\([ \\t]*[\"'](?:env:)?[A-Za-z0-9_.-]*" + std::string(kNameWord)},
         .reading = read_call_argument,
         .name_group = 1,
         .secret_name = password_name},
        // -Name NAME … -Value VALUE, either order.
        {.pattern = option_start + "(?:--?|/)(?i:value)" + separator,
         .required = {"(?:--?|/)(?i:value)"},
         .reading = read_value_option},
        // Sibling fields: the name first, then the value (":" of JSON and
        // YAML, or "=" with blanks before it, as HCL writes it: an XML
        // element's key="…" is the attribute rules').
        {.pattern = key_start + name_key + "(?:" + blank + "*:|" + blank + "+=)" + blank + "*[\"']?" + name + "[\"']?)",
         .required = {name_key_word + "(?:" + blank + "*:|" + blank + "+=)"},
         .reading = read_sibling_value},
        // Sibling fields: the value first, then the name; or the value of
        // an object a password name holds.
        // (":" of JSON and YAML, or "=" with blanks before it, as HCL
        // writes it: an XML element's value="…" is the attribute rules').
        {.pattern = key_start + R"re((["']?(?i:value|parametervalue|parameter_value)["']?)(?:)re" + blank + "*:|" +
                    blank + "+=)",
         .required = {"(?i:value)"},
         .reading = read_value_before_name},
    };
}

}  // namespace tw::redaction
