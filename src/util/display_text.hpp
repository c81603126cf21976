// Text shown to people on a terminal or in a log line.
//
// Recorded and configured texts (user names, command lines, paths, parts
// of a configuration file) can hold characters that a terminal obeys
// instead of showing: line breaks that forge a new line, escape sequences
// that move the cursor or recolour the screen, bidirectional overrides
// that display text in another order than it is stored. Every line the
// program writes for people passes such texts through `escape_for_display`
// first, so what is shown is exactly what is there.
#pragma once

#include <string>
#include <string_view>

namespace tw {

// The text with every character that could drive the terminal written in
// a visible escaped form, everything else unchanged:
//   - line feed, carriage return and tab as \n, \r and \t;
//   - other C0 controls, DEL and the C1 controls (U+0080 to U+009F) as
//     \u{XX} (lower-case hexadecimal: ESC is \u{1b}, NEL \u{85});
//   - the line and paragraph separators U+2028 and U+2029, the
//     bidirectional embeddings and overrides U+202A to U+202E and the
//     isolates U+2066 to U+2069 as \u{XXXX};
//   - each byte that is not part of valid UTF-8 as \xXX.
// The output is valid UTF-8, holds no control character and is itself
// left unchanged by a second call. A backslash is not escaped.
std::string escape_for_display(std::string_view text);

// The same for a block of lines shown as lines (a file diff): line feeds,
// tabs and the carriage return of a CRLF line end stay as they are; a lone
// carriage return, which would let a line overwrite what was shown before
// it, is escaped like every other control.
std::string escape_block_for_display(std::string_view text);

}  // namespace tw
