#include "security/redaction/sql_clauses.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "security/redaction/references.hpp"
#include "util/text.hpp"

namespace tw::redaction {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A literal or word that holds no password: NULL, DEFAULT, a variable
// (@pw, :pw, $1) or a reference.
bool is_no_password(std::string_view v) {
    if (ascii_iequals(v, "null") || ascii_iequals(v, "default")) return true;
    if (!v.empty() && (v[0] == '@' || v[0] == ':' || v[0] == '?')) return true;
    return is_kept_value(v);
}

// Hides the literals and words of the groups the rule names (the quotes
// kept), except those that hold no password.
std::size_t read_sql_values(const Match& m, std::vector<HiddenRange>& hidden) {
    for (int g : m.rule.hidden_groups) {
        if (!m.has(g) || m.view(g).empty()) continue;
        const std::string_view v = m.view(g);
        // A bare word that is a keyword of the clause: IDENTIFIED BY VALUES
        // '…', BY PASSWORD '…' (their literal is read by the quoted form).
        if (ascii_iequals(v, "password") || ascii_iequals(v, "values")) continue;
        if (!is_no_password(v)) hide_value(m, m.begin(g), m.end(g), hidden);
    }
    return m.end(0);
}

// A system procedure that takes a login's password, and where.
struct Procedure {
    std::string_view name;
    std::vector<int> positions;               // arguments holding a password, from 0
    std::vector<std::string_view> parameters;  // the same by name (@new = …)
};

const Procedure kProcedures[] = {
    {.name = "sp_addlogin", .positions = {1}, .parameters = {"@passwd"}},
    {.name = "sp_password", .positions = {0, 1}, .parameters = {"@old", "@new"}},
    {.name = "sp_addapprole", .positions = {1}, .parameters = {"@password"}},
    {.name = "sp_approlepassword", .positions = {1}, .parameters = {"@newpwd"}},
    {.name = "sp_setapprole", .positions = {1}, .parameters = {"@password"}},
    {.name = "sp_addlinkedsrvlogin", .positions = {4}, .parameters = {"@rmtpassword"}},
    {.name = "sp_change_users_login", .positions = {3}, .parameters = {"@password"}},
    {.name = "changeUserPassword", .positions = {1}, .parameters = {}},
    {.name = "db.auth", .positions = {1}, .parameters = {}},
};

// The end of the argument at `pos`: a literal ('…' with '' inside, "…",
// N'…') or a word, up to "," ")" ";" or a line break.
std::size_t argument_stop(std::string_view text, std::size_t pos) {
    std::size_t k = pos;
    if (k < text.size() && (text[k] == 'N' || text[k] == 'n') && k + 1 < text.size() && text[k + 1] == '\'') ++k;
    if (k < text.size() && (text[k] == '\'' || text[k] == '"')) {
        const char q = text[k];
        ++k;
        while (k < text.size() && text[k] != '\n') {
            if (text[k] == q) {
                if (k + 1 < text.size() && text[k + 1] == q) {
                    k += 2;
                    continue;
                }
                return k + 1;
            }
            ++k;
        }
        return k;
    }
    while (k < text.size() && text[k] != ',' && text[k] != ')' && text[k] != ';' && text[k] != '\n') ++k;
    while (k > pos && is_blank(text[k - 1])) --k;
    return k;
}

// The arguments of a procedure's call after its name: positional ones at
// the procedure's positions, named ones by its parameters.
std::size_t read_procedure_arguments(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::string_view name = m.view(1);
    const Procedure* procedure = nullptr;
    for (const Procedure& p : kProcedures)
        if (ascii_iequals(name, p.name)) procedure = &p;
    if (procedure == nullptr) return m.end(0);
    std::size_t pos = m.end(0);
    for (int index = 0; pos < text.size(); ++index) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        // A named argument: @name = value.
        bool wanted = std::find(procedure->positions.begin(), procedure->positions.end(), index) !=
                      procedure->positions.end();
        if (pos < text.size() && text[pos] == '@') {
            std::size_t k = pos + 1;
            while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
            const std::string_view parameter = std::string_view(text).substr(pos, k - pos);
            std::size_t eq = k;
            while (eq < text.size() && (text[eq] == ' ' || text[eq] == '\t')) ++eq;
            if (eq < text.size() && text[eq] == '=') {
                wanted = false;
                for (std::string_view p : procedure->parameters)
                    if (ascii_iequals(parameter, p)) wanted = true;
                pos = eq + 1;
                while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
            }
        }
        const std::size_t stop = argument_stop(text, pos);
        if (wanted && stop > pos) {
            std::size_t literal = pos;
            if ((text[literal] == 'N' || text[literal] == 'n') && literal + 1 < stop && text[literal + 1] == '\'') ++literal;
            const std::string_view v = std::string_view(text).substr(literal, stop - literal);
            if (!is_no_password(v)) hide_value(m, literal, stop, hidden);
        }
        pos = stop;
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos >= text.size() || text[pos] != ',') break;
        ++pos;
    }
    return std::max(m.end(0), pos);
}

}  // namespace

bool is_sql_set_password(std::string_view text, std::size_t begin, std::size_t end) {
    if (!ascii_iequals(text.substr(begin, end - begin), "password")) return false;
    std::size_t k = begin;
    while (k > 0 && is_blank(text[k - 1])) --k;
    if (k == begin || k < 3 || !ascii_iequals(text.substr(k - 3, 3), "set")) return false;
    // The clause reads a literal or PASSWORD('…'); any other value (cmd's
    // set PASSWORD=…, to the line's end) is the assignment's.
    std::size_t after = text.find('=', end);
    if (after == std::string_view::npos) return false;
    ++after;
    while (after < text.size() && (text[after] == ' ' || text[after] == '\t')) ++after;
    const std::string_view value = text.substr(after);
    return (!value.empty() && (value[0] == '\'' || value[0] == '"')) || value.substr(0, 2) == "N'" ||
           is_sql_password_call(value);
}

bool is_sql_password_call(std::string_view value) {
    return starts_with_ascii_ci(value, "password(") || starts_with_ascii_ci(value, "old_password(");
}

std::vector<RuleRow> sql_clause_rules() {
    // A literal: '…' with '' inside, "…", each with the N of a national
    // literal before it (outside the group, so the quotes stay).
    const std::string literal = R"re(N?('(?:[^'\n]|'')*'|"[^"\n]*"))re";
    const std::string bare = R"re(([^\t-\r\x{85}\p{Z}'";,()]+))re";
    const std::string s = R"re([\t-\r\x{85}\p{Z}])re";
    const std::string literal_or_bare = "(?:" + literal + "|" + bare + ")";
    // A user statement, to the clause (no ";" between).
    const std::string user_statement = "(?i)\\b(?:create|alter)" + s + "+(?:user|role|login|group)\\b[^;]*?";
    const std::string encrypted = "(?:(?:un)?encrypted" + s + "+)?";

    return {
        // IDENTIFIED [WITH plugin] BY 'literal' [REPLACE 'literal'], in any
        // text.
        {.pattern = "(?i)\\bidentified(?:" + s + "+with" + s + "+[A-Za-z0-9_]+)?" + s + "+by" + s +
                    "+(?:(?:password|values)" + s + "+)?" + literal + "(?:" + s + "+replace" + s + "+" + literal + ")?",
         .required = {"(?i)identified"},
         .reading = read_sql_values,
         .hidden_groups = {1, 2}},
        // IDENTIFIED BY word [REPLACE word] in a user statement or a
        // database link's CONNECT TO.
        {.pattern = "(?is)\\b(?:(?:create|alter)" + s + "+user|connect" + s + "+to)\\b[^;]*?\\bidentified" + s + "+by" +
                    s + "+" + bare + "(?:" + s + "+replace" + s + "+" + literal_or_bare + ")?",
         .required = {"(?i)identified"},
         .reading = read_sql_values,
         .hidden_groups = {1, 2, 3}},
        // WITH [ENCRYPTED] PASSWORD [=] 'literal', in any text.
        {.pattern = "(?i)\\bwith" + s + "+" + encrypted + "password" + s + "*=?" + s + "*" + literal,
         .required = {"(?i)password"},
         .reading = read_sql_values,
         .hidden_groups = {1}},
        // [ENCRYPTED] PASSWORD [=] 'literal' or word in a user or role
        // statement (CREATE ROLE app LOGIN PASSWORD '…', OPTIONS (user
        // '…', password '…')).
        {.pattern = user_statement + "\\b" + encrypted + "password" + s + "*=?" + s + "*" + literal_or_bare,
         .required = {"(?i)password"},
         .reading = read_sql_values,
         .hidden_groups = {1, 2}},
        // SET PASSWORD [FOR user] = 'literal' or PASSWORD('literal')
        // [REPLACE 'literal'].
        {.pattern = "(?i)\\bset" + s + "+password(?:" + s + "+for" + s + "+[^=;\\n]+?)?" + s + "*=" + s +
                    "*(?:(?:old_)?password" + s + "*\\(" + s + "*)?" + literal + "(?:" + s + "*\\))?(?:" + s +
                    "+replace" + s + "+" + literal + ")?",
         .required = {"(?i)password"},
         .reading = read_sql_values,
         .hidden_groups = {1, 2}},
        // CONNECT TO db USER name USING password.
        {.pattern = "(?i)\\bconnect" + s + "+to" + s + "+[^\\t-\\r\\x{85}\\p{Z};]+" + s + "+user" + s +
                    "+[^\\t-\\r\\x{85}\\p{Z};]+" + s + "+using" + s + "+" + literal_or_bare,
         .required = {"(?i)using"},
         .reading = read_sql_values,
         .hidden_groups = {1, 2}},
        // System procedures that take a login's password.
        {.pattern = "(?i)(?:\\b|\\.)(sp_addlogin|sp_password|sp_addapprole|sp_approlepassword|sp_setapprole|"
                    "sp_addlinkedsrvlogin|sp_change_users_login|changeUserPassword|db\\.auth)" + s + "*\\(?",
         .required = {"(?i)sp_|changeuserpassword|db\\.auth"},
         .reading = read_procedure_arguments},
    };
}

}  // namespace tw::redaction
