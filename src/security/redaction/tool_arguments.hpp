// Reading the command of a well-known tool (the tool table): the tool is
// known by its program's file name where a command starts (with or
// without a folder, ".exe", ".bat", ".cmd" or ".jar", quotes; Windows
// programs' names in any letter case), its words are read to the
// command's end (the arguments Start-Process passes are its words too),
// and the passwords its options and arguments carry are hidden; the same
// letters given to any other program are left alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "security/redaction/rule.hpp"

namespace tw::redaction {

// The rule that finds the table's programs.
std::vector<RuleRow> tool_rules();

// The password of an Oracle logon "user/password[@db]" in the argument
// [begin, end) (also after "userid="): appended when there is one.
void find_logon_password(std::string_view text, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden);

}  // namespace tw::redaction
