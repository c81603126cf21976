/*
 * Parses the search language into a SearchQuery. The text is split into tokens at unquoted white
 * space. Each token is then classified as a severity bound, a negated or plain key=value filter,
 * or a free word, and keys are resolved through the kFields table. The same table supplies each
 * field's SQL column. The file also holds the LIKE escaping and the row-limit conversion used by
 * the statement builders.
 */
#include "storage/queries/search_query.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

struct FieldInfo {
    FilterField field;
    std::string_view column;
    // filter_field_for_key skips the empty slots, so an empty key never matches one.
    std::array<std::string_view, 4> keys;  // unused slots are empty
};

// Entry n must describe FilterField value n, because filter_column indexes this array by the
// enum's number. Keys are stored lower-case because the typed key is lower-cased before
// comparison.
constexpr std::array<FieldInfo, 12> kFields{{
    {FilterField::User, "user", {"u", "user"}},
    {FilterField::SrcIp, "src_ip", {"ip", "src", "src_ip", "source"}},
    {FilterField::Action, "action", {"a", "action"}},
    {FilterField::Category, "category", {"cat", "category"}},
    {FilterField::SessionId, "session_id", {"sid", "session"}},
    {FilterField::Target, "target", {"path", "file", "target"}},
    {FilterField::Host, "host", {"host"}},
    {FilterField::ProcessName, "process_name", {"proc", "process"}},
    {FilterField::CommandLine, "command_line", {"cmd", "command"}},
    {FilterField::Outcome, "outcome", {"outcome"}},
    {FilterField::Pid, "pid", {"pid"}},
    {FilterField::Id, "id", {"id"}},
}};

[[noreturn]] void unknown_field(std::string_view key) {
    throw Error(fmt::format(
        "unknown field '{}' (fields: user, ip, action, category, session, target/path, host, process, command, "
        "outcome, pid, id, sev)",
        key));
}

Severity severity_or_throw(std::string_view text) {
    if (auto s = parse_severity(text)) return *s;
    throw Error(fmt::format("unknown severity '{}'", text));
}

// Splits at white space outside double quotes; the quotes themselves are
// dropped and empty tokens are not kept.
std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::string current;
    bool in_quotes = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = utf8_char_at(text, i);
        // A quote only toggles quoting and is not copied, so ab"c d"e becomes the single token abc
        // de.
        if (cp == U'"') {
            in_quotes = !in_quotes;
        } else if (!in_quotes && is_unicode_white_space(cp)) {
            if (!current.empty()) tokens.push_back(std::exchange(current, {}));
        } else {
            // The bytes as they are: an invalid byte passes through unchanged.
            current.append(text.substr(i, len));
        }
        i += len;
    }
    if (in_quotes) throw Error("unterminated quote in query");
    // The last token has no white space after it to push it, so it is pushed here.
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

void add_key_value(SearchQuery& query, std::string_view key, std::string_view value, bool negated) {
    // A token that begins with = or != gives an empty key, which is reported as unknown.
    if (key.empty()) unknown_field(key);
    // These severity keys match in any case, while the sev>= and severity>= prefixes in
    // parse_search_query must be lower-case. Either form sets the minimum severity.
    if (ascii_iequals(key, "sev") || ascii_iequals(key, "severity")) {
        query.min_severity = severity_or_throw(value);
        return;
    }
    const auto field = filter_field_for_key(key);
    if (!field) unknown_field(key);
    query.filters.push_back(FieldFilter{std::string(value), negated, *field});
}

}  // namespace

// This relies on kFields listing the fields in the enum's order.
std::string_view filter_column(FilterField field) { return kFields[static_cast<std::size_t>(field)].column; }

bool is_integer_field(FilterField field) { return field == FilterField::Pid || field == FilterField::Id; }

std::optional<FilterField> filter_field_for_key(std::string_view key) {
    const std::string lower = ascii_lower(key);
    for (const auto& info : kFields)
        for (auto k : info.keys)
            if (!k.empty() && k == lower) return info.field;
    return std::nullopt;
}

SearchQuery parse_search_query(std::string_view text) {
    // No stored text can hold a NUL byte that a query could look for, and
    // the full-text engine takes a NUL as the end of its query text.
    if (text.find('\0') != std::string_view::npos) throw Error("NUL character in query");
    SearchQuery query;
    for (const std::string& token : tokenize(text)) {
        const std::string_view t = token;
        // The severity prefixes are tested before any '=' split; otherwise sev>=high would yield
        // the unknown key sev>.
        if (t.starts_with("sev>=")) {
            query.min_severity = severity_or_throw(t.substr(5));
        } else if (t.starts_with("severity>=")) {
            query.min_severity = severity_or_throw(t.substr(10));
        } else if (const auto ne = t.find("!="); ne != std::string_view::npos) {
            add_key_value(query, t.substr(0, ne), t.substr(ne + 2), true);
        } else if (const auto eq = t.find('='); eq != std::string_view::npos) {
            add_key_value(query, t.substr(0, eq), t.substr(eq + 1), false);
        } else {
            // Any other token is a free word, kept with its bytes and case as typed.
            query.terms.push_back(token);
        }
    }
    return query;
}

std::string escape_like(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // For example, 50%_off becomes 50\%\_off, which matches those characters literally under
        // ESCAPE '\'.
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out;
}

std::int64_t sql_row_limit(std::uint64_t limit) {
    // Limits above the int64 maximum saturate there instead of wrapping to a negative, which
    // SQLite would read as no limit.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace tw
