// Text helpers shared by every subsystem: UTF-8 validation and lossy
// repair, Unicode white-space trimming, ASCII case folding, character
// counts and padding, and the one truncation marker used by every size
// cap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

bool is_valid_utf8(std::string_view s);

// Invalid sequences become U+FFFD; valid text is returned unchanged.
std::string to_valid_utf8(std::string_view s);

// Trims Unicode White_Space characters at both ends (ASCII blanks, NEL,
// NBSP, the U+2000 block, line and paragraph separators, ideographic space).
std::string_view trim_unicode_whitespace(std::string_view s);
// The same at the end only.
std::string_view trim_unicode_whitespace_end(std::string_view s);

// Trims ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view trim_ascii(std::string_view s);

// Unicode White_Space (the set `trim_unicode_whitespace` removes).
bool is_unicode_white_space(char32_t cp);

// The character that starts at byte `i` / ends just before byte `i`, with
// its length in bytes; an invalid byte decodes as U+FFFD of length 1.
std::pair<char32_t, std::size_t> utf8_char_at(std::string_view s, std::size_t i);
std::pair<char32_t, std::size_t> utf8_char_before(std::string_view s, std::size_t i);

// Appends the UTF-8 encoding of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Lower-cases A-Z (upper-cases a-z) only; other bytes are unchanged.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);

// The largest UTF-8 character boundary at or below `n` (n itself when the
// text is at most n bytes long).
std::size_t floor_char_boundary(std::string_view s, std::size_t n);

// The text unchanged when it has at most `max_bytes` bytes; otherwise the
// text cut at the largest character boundary not above `max_bytes`,
// followed by "…[truncated N bytes]" with N the number of bytes cut off.
std::string cut_with_marker(std::string_view s, std::size_t max_bytes);

// The number of characters (Unicode scalar values; an invalid byte counts
// as one).
std::size_t char_count(std::string_view s);

// The text padded with blanks on the right (left) to `width` characters;
// a longer text is kept whole.
std::string pad_right(std::string_view s, std::size_t width);
std::string pad_left(std::string_view s, std::size_t width);

// Splits at `sep`, keeping empty pieces.
std::vector<std::string> split(std::string_view s, char sep);

// The words of a line: the pieces between runs of blanks and tabs.
std::vector<std::string_view> blank_separated_words(std::string_view line);

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);

// An unsigned decimal number: ASCII digits with one optional leading "+",
// nothing else (no blanks, no sign "-"), not above `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view s,
                                                    std::uint64_t max = UINT64_MAX);

// The same with hexadecimal digits of either case: "+1f4" and "1F4" read 500.
std::optional<std::uint64_t> parse_unsigned_hex(std::string_view s, std::uint64_t max = UINT64_MAX);

}  // namespace tw
