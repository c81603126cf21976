// Reading a value whole, by the syntax it stands in: the extent of a
// command-line argument (quoted parts and parenthesised groups included),
// of a quoted text, of a value assigned to a name (quoted, in a connection
// string, to the end of a line that the name begins, or a word), and
// whether a value is already the stand-in "***" a rule put there.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw::redaction {

// The most bytes the reading of one value or command looks back or ahead
// from where it stands: they are shorter, and a text of long lines dense
// with names costs each of its places no more than this.
inline constexpr std::size_t kReach = 4096;

// A range of a text to hide.
struct HiddenRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    // A value that begins with a quote keeps it, around the ***.
    bool keep_quotes = true;
};

// Byte length of the Unicode white-space character at `pos` (0 when none).
std::size_t white_space_length(std::string_view text, std::size_t pos);

// The end of the line that holds `pos` (the position of its line break,
// before a carriage return, or the end of the text).
std::size_t line_end(std::string_view text, std::size_t pos);

// The end of the command-line argument that begins at `pos`: up to the
// next white space outside quotes. A quote that pairs with a later one on
// the line encloses what lies between (\" and `" escape a double quote, ""
// stands for one inside double quotes, '' inside single ones); a quote
// without a partner is a character of the argument, except one that ends
// it (followed by no more than two of , ; ) } ] >), which closes a string
// around it ("--password abc"}). A
// closing tag ("</") ends an argument inside XML text.
std::size_t argument_end(std::string_view text, std::size_t pos);

// The end of the quoted text whose opening quote is at `pos` (after its
// closing quote), or npos when the quote is not closed on its line. A
// doubled quote stands for one inside; a double-quoted text is read with
// \ as its escape, with ` and with none, and ends where the reading that
// runs furthest ends it.
std::size_t quoted_end(std::string_view text, std::size_t pos);

// Where the value assigned at `value` ends: `name` is where the name
// begins, `key_quote` the quote that closed a quoted name (0 when none),
// `separator` the '=' or ':' between them.
// - A quoted value runs to its closing quote (escaped quotes inside), and
//   on over characters glued to it that no syntax puts after a value;
//   &quot;…&quot; counts as quoted.
// - In a connection string (after ";" or an opening quote, or when a ";"
//   and the next name=value pair or the string's end follow) to the next
//   ";", to the quote that closes the string holding it, or to the end of
//   the line, blanks included; XML entities, \-escapes and ODBC's braced
//   {…} (with "}}" inside) are inside it.
// - A name that begins its line (after indentation, a list dash or
//   "set") takes the rest of that line; a JSON value keeps its comma.
// - After a quoted name elsewhere (JSON): a literal, up to , } ] or space.
// - Otherwise: the argument at `value` (`argument_end`).
std::size_t assigned_value_end(std::string_view text, std::size_t name, char key_quote, char separator,
                               std::size_t value);

// Whether the value at `pos` is the stand-in a rule already put there:
// "***", with or without quotes around it (and SQL's N before a quote),
// followed by no letter or digit.
bool is_stand_in(std::string_view text, std::size_t pos);

// The word without the quotes around it, when it is quoted whole.
std::string_view unquoted(std::string_view word);

// Whether a word of a command line is a shell operator rather than an
// argument: |, ||, &, &&, ;, a parenthesis or a redirection without its
// file (<, >, >>, 2>, 2>&1).
bool is_shell_operator(std::string_view word);

}  // namespace tw::redaction
