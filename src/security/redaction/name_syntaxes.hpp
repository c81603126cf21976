// The name principle in every syntax in which a name precedes its value:
// options (-name value, --name value, --name=value, /name:value, /name
// value, /name=value, -name:value), assignments with "=", ":", "=>" and
// ":=" (settings lines, JSON, YAML, INI and TOML keys, shell, cmd and
// PowerShell variables, hashtable keys), XML elements and the key/value
// attributes of .NET settings, YAML block values, and settings lines
// "name value". Which names hold a password, `is_password_name` decides.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> name_syntax_rules();

// The value assigned to the name group, from the value group, read by the
// syntax it stands in; a working folder, a PowerShell variable given a
// command's output and a reference are kept.
std::size_t read_assigned(const Match& m, std::vector<HiddenRange>& hidden);

// The argument of an option, from the value group (the name group is the
// option's name, tested when the rule tests names); none when the next
// word is another option, or the option is a flag.
std::size_t read_option(const Match& m, std::vector<HiddenRange>& hidden);

// Name tests: a password name that is no sudoers tag; the names of the
// basic assignment rule, which are all password names but for a sudoers
// tag and SQL's SET PASSWORD keyword; an attribute's name, which may also
// be a section's key (Jwt:Key).
bool password_name(std::string_view text, std::size_t begin, std::size_t end);
bool basic_assignment_name(std::string_view text, std::size_t begin, std::size_t end);
bool secret_attribute_name(std::string_view text, std::size_t begin, std::size_t end);

}  // namespace tw::redaction
