// The built-in suspicious-command rules (regular expressions over process
// command lines: download-and-execute, reverse shells, miners, credential
// dumping, log clearing, backup destruction and the like) and the name
// lists of the web-server shell rule. The tables are fixed in the program.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/event.hpp"

namespace re2 {
class RE2;
}

namespace tw {

struct CommandRule {
    std::shared_ptr<const re2::RE2> pattern;
    std::string name;  // the alert's rule name; several rows share one
    std::string title;
    Severity severity = Severity::Medium;
};

// The 22 rules in table order (the order of evaluation). A pattern that
// does not compile is an internal error "static command regex ...".
std::vector<CommandRule> builtin_command_rules();

// The first rule, in order, whose pattern occurs anywhere in the command
// line; nullptr when none does. Linear in the command line's length.
const CommandRule* first_matching_command_rule(const std::vector<CommandRule>& rules,
                                               std::string_view command_line);

// Lower-case process name of a command shell.
bool is_shell_name(std::string_view lower_name);
// Lower-case parent name matching one of the web-server name patterns.
bool is_web_server_name(std::string_view lower_parent);

}  // namespace tw
