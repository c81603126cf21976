// The text a file path is stored and shown as.
//
// A path as the system gives it need not be valid Unicode: POSIX names
// are bytes, Windows names are UTF-16 units that may hold an unpaired
// surrogate (which the agent carries as the three bytes `wtf8.hpp`
// describes). Such a path is stored in double quotes, with `\` and `"`
// written `\\` and `\"`, an unpaired surrogate as `\u{d800}` and every
// other byte that is not part of valid UTF-8 as `\xff`; valid text is
// copied. A path that is valid UTF-8 is its own text, except one that
// begins with `"` (never an absolute path), which is quoted too. So two
// different paths never share a text, and every path that is valid text
// is stored as it always was.
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string stored_path_text(std::string_view path);

}  // namespace tw
