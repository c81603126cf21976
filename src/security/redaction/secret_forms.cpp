#include "security/redaction/secret_forms.hpp"

#include <algorithm>
#include <string>

#include "security/redaction/tool_arguments.hpp"

namespace tw::redaction {

namespace {

// An Oracle logon user/password@db in the argument from the value group.
std::size_t read_logon(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::size_t word = m.begin(m.rule.value_group);
    const std::size_t end = argument_end(m.text, word);
    find_logon_password(m.text, word, end, hidden);
    return std::max(m.end(0), end);
}

}  // namespace

std::size_t read_user_secret(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t word = m.begin(m.rule.name_group);
    const std::size_t end = argument_end(text, word);
    const std::size_t user = text[word] == '"' || text[word] == '\'' ? word + 1 : word;
    const char* separators = m.rule.hides_quotes ? ":" : ":%";
    const std::size_t at = std::string_view(text).substr(0, end).find_first_of(separators, user);
    if (at == std::string::npos || at <= user || at + 1 >= end) return std::max(m.end(0), end);
    std::size_t secret_end = end;
    if (user > word && text[end - 1] == text[word] && end - 1 > at + 1) --secret_end;
    hide_value(m, at + 1, secret_end, hidden);
    return std::max(m.end(0), end);
}

std::vector<RuleRow> secret_form_rules() {
    using namespace patterns;
    // Where an option begins: the start, white space, a quote or a bracket.
    const std::string option_start = R"re((?:^|[\t-\r\x{85}\p{Z}"'(]))re";
    // The user of a user option, to the ":" or "%" before the password.
    const std::string user_option = option_start + "(?:-[uU](?:=|" + blank + "+)?|--(?:proxy-)?user(?:=|" + blank +
                                    R"re(+))([^\t-\r\x{85}\p{Z}$%-]))re";
    const PatternAndGate connect =
        with_value(R"re((?im)(?:^|[;\t-\r\x{85}\p{Z}])conn(?:ect)?[ \t]+([A-Za-z0-9_$#."\\]+/))re", not_blank, "");
    const PatternAndGate pass =
        with_value(R"re((?:^|[\t-\r\x{85}\p{Z}=])(["']?pass:))re", not_blank, R"re([^\t-\r\x{85}\p{Z}])re");

    return {
        // SQL*Plus CONNECT user/password@db in scripts.
        {.pattern = connect.pattern,
         .gate = connect.gate,
         .required = {"(?i:conn)"},
         .reading = read_logon,
         .value_group = 1},
        // pass:SECRET (the env:, file: and fd: forms name no secret).
        {.pattern = pass.pattern, .gate = pass.gate, .required = {"pass:"}, .reading = read_user_secret, .name_group = 1},
        // user%secret and user:secret given to a user option; the gate
        // reads to the first ":" or "%".
        {.pattern = user_option,
         .gate = user_option + "[^:%]*[:%]" + not_stand_in(R"re([^"'*])re"),
         .required = {"-[uU]|--user|--proxy-user"},
         .reading = read_user_secret,
         .name_group = 1},
    };
}

}  // namespace tw::redaction
