// Building a Windows command line from separate arguments, quoted so that
// the standard Windows rules split it back into the same arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// An argument that is empty or holds a blank, tab, line feed, vertical tab
// or quotation mark is wrapped in quotation marks; a quotation mark inside
// it gets a backslash before it, and a run of backslashes is doubled where
// it precedes a quotation mark or the closing one. Any other argument is
// returned as it is.
std::string quote_windows_argument(std::string_view argument);

// The arguments, each quoted, separated by one blank.
std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace tw::platform
