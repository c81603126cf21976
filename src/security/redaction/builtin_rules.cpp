// The built-in rules in the order they run: the rules that follow
// principles first, from the most particular shapes to the most general
// (a credential file's or a command's own grammar before a name's value),
// then the twelve basic rules, which would otherwise take the context a shape
// is known by (the option rule takes "(ConvertTo-SecureString" as the
// value of "-Password"; the assignment rule cuts a value at the ";" of
// "&amp;" or at an escaped quote).
#include "security/redaction/redactor.hpp"

#include <vector>

#include "security/redaction/credential_files.hpp"
#include "security/redaction/name_syntaxes.hpp"
#include "security/redaction/name_value_arguments.hpp"
#include "security/redaction/basic_rules.hpp"
#include "security/redaction/secret_forms.hpp"
#include "security/redaction/sql_clauses.hpp"
#include "security/redaction/standard_input.hpp"
#include "security/redaction/tool_arguments.hpp"
#include "security/redaction/url_secrets.hpp"
#include "security/redaction/windows_commands.hpp"

namespace tw {

using namespace redaction;

Redactor builtin_redaction_rules(bool enabled) {
    std::vector<RedactionRule> basic;
    for (RuleRow& row : basic_rules()) basic.push_back(build_rule(std::move(row), {}));

    std::vector<RuleRow> rows;
    auto add = [&](std::vector<RuleRow> family) {
        for (RuleRow& row : family) rows.push_back(std::move(row));
    };
    add(credential_file_rules());
    add(windows_command_rules());
    add(tool_rules());
    add(sql_clause_rules());
    add(standard_input_rules());
    add(url_secret_rules());
    add(secret_form_rules());
    add(name_value_argument_rules());
    add(name_syntax_rules());

    std::vector<RedactionRule> added;
    for (RuleRow& row : rows) added.push_back(build_rule(std::move(row), basic));
    return Redactor(std::move(added), std::move(basic), enabled);
}

}  // namespace tw
