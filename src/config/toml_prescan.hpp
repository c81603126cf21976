// A lexical pass over a TOML text before the TOML library parses it.
//
// The library is trusted with what it does well, but not with four
// things, which this pass settles first:
//   - Depth. The library builds (and frees) nested tables recursively, so
//     a key or header of tens of thousands of dotted parts overflows the
//     stack. Keys, tables and arrays nested deeper than a fixed limit are
//     refused here.
//   - Characters it misjudges. Outside strings and comments TOML allows
//     only ASCII, but the library first asks whether a character there is
//     white space, and its white-space table is wrong for whole ranges of
//     non-ASCII characters (it reaches code the compiler assumes is never
//     reached). Every non-ASCII character at such a place is refused here
//     with a clear error: outside strings and comments, after a backslash
//     in a multi-line basic string, as the first character after the
//     white space that a line-ending backslash skips, and anywhere in the
//     stretch the library reads ahead after the start of a number, date
//     or time (which runs past quotes, brackets and '=').
//   - Shapes it reads without checking. In a few places the library
//     takes the next character for what must stand there without asking
//     (a key after a table header's brackets, a value in an array, a time
//     after a date and 'T' or after a date, a blank and a digit), and it
//     reads a multi-line string where a key belongs to its end before it
//     refuses it. What it would then do is undefined; these shapes are
//     refused here.
//   - Secrets. Error messages repeat the offending line. The pass records
//     where the value of every secret setting stands, however its key is
//     written (quoted, escaped, dotted, in an inline table, a positional
//     array or under a table header), so those bytes can be masked.
//
// The pass reads what TOML reads and is at least as lenient; where it
// meets what TOML itself rejects it stops, leaving the error to the
// library, which stops there or earlier.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw {

// One step of the path to a value: a key, or a position in an array.
using KeyPathPart = std::variant<std::string, std::size_t>;
using KeyPath = std::vector<KeyPathPart>;

// Keys, tables and arrays may be nested at most this deep.
inline constexpr std::size_t kMaxTomlNesting = 128;

struct ByteSpan {
    std::size_t begin = 0;
    std::size_t end = 0;  // one past the last byte
};

struct TomlPrescan {
    // Where values of secret settings stand, in text order; a value whose
    // end the pass did not reach runs to the end of the text.
    std::vector<ByteSpan> secret_values;
    // The first thing refused: its byte offset and why.
    struct Fault {
        std::size_t offset = 0;
        std::string message;
    };
    std::optional<Fault> fault;
};

// `is_secret` tells whether the value at a path is (or lies inside) a
// secret setting.
TomlPrescan prescan_toml(std::string_view text, const std::function<bool(const KeyPath&)>& is_secret);

}  // namespace tw
