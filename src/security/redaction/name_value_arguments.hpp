// A password name and its value in separate places: a function call whose
// argument is a password name followed by the value
// (SetEnvironmentVariable("DB_PASSWORD", "…"), define('DB_PASSWORD',
// '…')), a command's -Name/-Value (--name/--value, -Path env:NAME) pair of
// options in either order, and sibling name/value fields of one object
// (a container's "- name: DB_PASSWORD" and "value: …", JSON's {"name":
// …, "value": …}, HCL's name = … value = …) in either order. Commands that
// take NAME VALUE by position (setx, setenv, CONFIG SET) are in the tool
// table.
#pragma once

#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

std::vector<RuleRow> name_value_argument_rules();

}  // namespace tw::redaction
