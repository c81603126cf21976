// The text a file path is stored and shown as.
//
// A path as the system gives it need not be valid Unicode: POSIX names
// are bytes, Windows names are UTF-16 units that may hold an unpaired
// surrogate (which the agent carries as the three bytes `wtf8.hpp`
// describes). Nor need it be fit to show or to hash: a name may hold
// control characters, among them the byte 0x1F that separates the hashed
// fields of a stored event. Such a path is stored in double quotes, with
// `\` and `"` written `\\` and `\"`, an unpaired surrogate as `\u{d800}`,
// and every byte of a control character (C0, DEL, C1) and every byte that
// is not part of valid UTF-8 as `\xNN` (`\x1f`, `\xc2\x85`, `\xff`);
// other text is copied. A path that is valid UTF-8 without control
// characters is its own text, except one that begins with `"` (never an
// absolute path), which is quoted too. So two different paths never share
// a text, no stored path holds a control character, and every path that
// is plain text is stored as it always was.
#pragma once

#include <string>
#include <string_view>

namespace tw {

std::string stored_path_text(std::string_view path);

}  // namespace tw
