/*
 * Byte-level helpers for UTF-8 text. One checker, utf8_sequence_length, decides what counts as a
 * valid character: no overlong forms, no surrogates and nothing above U+10FFFF. Validation,
 * repair, decoding at a position, trimming, counting and padding are all built on it, so they
 * agree on where a character starts and how long it is. An invalid byte is never skipped silently;
 * each one is taken as one U+FFFD of length 1. The ASCII-only helpers cover case folding and blank
 * splitting, and the two unsigned number parsers share one overflow-checked digit loop.
 */
#include "util/text.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tw {

// Only space and tab separate words. Runs of them, and blanks at either end, never give an empty
// word, so an empty or all-blank line yields an empty vector. The views point into `line`, which
// must outlive them.
std::vector<std::string_view> blank_separated_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        // After a trailing run of blanks `i` equals `start`, so nothing is added.
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    // Bytes are read as unsigned so that the comparisons with 0x80 and above hold where char is
    // signed.
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t len;
    std::uint32_t cp;
    // 0xC0 and 0xC1 are not accepted as leads, since they could only start an overlong form of an
    // ASCII character.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so nothing is read past the end.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        unsigned char cc = b(i + k);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Three-byte forms below U+0800 are overlong, and U+D800 to U+DFFF are surrogates. For
    // example, ED A0 80 decodes to 0xD800 and is rejected, which is why wtf8.cpp recognises those
    // bytes itself.
    if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
    // Four-byte forms must lie from U+10000 to U+10FFFF; F4 90 80 80 would give 0x110000 and is
    // rejected.
    if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
    return len;
}

// Decodes one valid character at s[i]; returns its code point and length.
std::pair<std::uint32_t, std::size_t> decode(std::string_view s, std::size_t i) {
    // Validation comes first, and the code point is then rebuilt with the same lead masks. An
    // invalid byte gives U+FFFD of length 1, so callers always advance by at least one byte.
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return {0xFFFD, 1};
    auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return {cp, len};
}

bool is_unicode_space(std::uint32_t cp) {  // see is_unicode_white_space
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool is_unicode_white_space(char32_t cp) { return is_unicode_space(cp); }

std::pair<char32_t, std::size_t> utf8_char_at(std::string_view s, std::size_t i) {
    auto [cp, len] = decode(s, i);
    return {static_cast<char32_t>(cp), len};
}

std::pair<char32_t, std::size_t> utf8_char_before(std::string_view s, std::size_t i) {
    // The walk goes back over at most three continuation bytes to a candidate lead, never below
    // byte 0.
    std::size_t start = i - 1;
    std::size_t floor = i >= 4 ? i - 4 : 0;
    while (start > floor && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // The candidate counts only if its sequence ends exactly at i. For C3 A9 with i = 2, the lead
    // is at 0 and its length 2 matches, giving U+00E9; a stray A9 gives U+FFFD of length 1.
    if (utf8_sequence_length(s, start) == i - start) return utf8_char_at(s, start);
    return {U'\uFFFD', 1};
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        // Runs of ASCII are passed eight bytes at a time.
        std::uint64_t word;
        // Each word is loaded with memcpy, which needs no alignment. Any set top bit means a
        // non-ASCII byte, so the scan falls back to the per-character check from that word's first
        // byte.
        while (i + sizeof word <= s.size()) {
            std::memcpy(&word, s.data() + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += sizeof word;
        }
        // This is reached when the text ends on whole ASCII words, so no check starts past the
        // end.
        if (i == s.size()) break;
        std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    // Valid text is copied as it is; the byte-by-byte rebuild runs only for invalid text.
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    // Each invalid byte grows to three bytes, so the extra 8 covers only a few replacements before
    // the string reallocates.
    out.reserve(s.size() + 8);
    for (std::size_t i = 0; i < s.size();) {
        std::size_t len = utf8_sequence_length(s, i);
        if (len == 0) {
            // One U+FFFD is written per invalid byte, so FF FE becomes two replacement characters.
            out += "\xEF\xBF\xBD";
            i += 1;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace_end(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len = utf8_sequence_length(s, start);
        // An invalid or incomplete last sequence stops the trim, so such bytes are kept rather
        // than taken for space.
        if (len != end - start) break;
        auto [cp, l] = decode(s, start);
        (void)l;
        if (!is_unicode_space(cp)) break;
        // For "a" followed by U+3000 (E3 80 80), end goes from 4 to 1 and the result is "a".
        end = start;
    }
    return s.substr(0, end);
}

std::string_view trim_unicode_whitespace(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        auto [cp, len] = decode(s, begin);
        // Only a valid sequence may be trimmed; decode would report an invalid byte as U+FFFD,
        // which is not a space in any case.
        if (utf8_sequence_length(s, begin) == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    // The start is trimmed first, then the rest is passed to the end trim.
    return trim_unicode_whitespace_end(s.substr(begin));
}

void append_utf8(std::string& out, char32_t cp) {
    // The range picks the length. The lead byte carries the top bits and each following byte six
    // more; for example, U+00E9 gives C3 A9.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string_view trim_ascii(std::string_view s) {
    // The blanks are space and \t through \r (tab, newline, vertical tab, form feed, carriage
    // return); non-ASCII blanks are kept.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Texts of different lengths can never match, so the byte loop is skipped.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool starts_with_ascii_ci(std::string_view s, std::string_view prefix) {
    // The size check comes first, so substr never asks for more than the text holds.
    return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

std::size_t floor_char_boundary(std::string_view s, std::size_t n) {
    // If n is at or past the end, the full length is returned, so a short text is never cut.
    if (n >= s.size()) return s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

std::string cut_with_marker(std::string_view s, std::size_t max_bytes) {
    if (s.size() <= max_bytes) return std::string(s);
    // "héllo" is 6 bytes (é is C3 A9). With max_bytes 2 the cut lands on A9, so keep is 1 and the
    // result is "h…[truncated 5 bytes]". The marker is added after the cut, so the result can be
    // longer than max_bytes.
    std::size_t keep = floor_char_boundary(s, max_bytes);
    return fmt::format("{}\u2026[truncated {} bytes]", s.substr(0, keep), s.size() - keep);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    // Each step uses decode's length, so an invalid byte counts as one character.
    for (std::size_t i = 0; i < s.size(); i += decode(s, i).second) ++n;
    return n;
}

std::string pad_right(std::string_view s, std::size_t width) {
    std::string out(s);
    const std::size_t n = char_count(s);
    // Width is counted in characters, not bytes: "é" (two bytes) padded to 5 gets four blanks.
    if (n < width) out.append(width - n, ' ');
    return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
    const std::size_t n = char_count(s);
    std::string out(n < width ? width - n : 0, ' ');
    out += s;
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The last piece is whatever follows the final separator. So "a,,b" gives "a", "",
            // "b"; a trailing separator gives a trailing empty piece; an empty text gives one
            // empty piece.
            out.emplace_back(s.substr(start));
            return out;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

namespace {

// Digits of `base` (10 or 16, either case) with one optional leading "+".
std::optional<std::uint64_t> parse_unsigned_digits(std::string_view s, std::uint64_t max, unsigned base) {
    // At most one '+' is dropped. "+" alone is then empty and fails, and "++1" fails on its second
    // '+'.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        std::uint64_t digit;
        // Letters are digits only when base is 16; in base 10 any letter returns nullopt.
        if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = static_cast<std::uint64_t>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = static_cast<std::uint64_t>(c - 'A' + 10);
        else return std::nullopt;
        // Overflow is checked before each step: value times base must not exceed max, then the
        // digit must fit in what is left. With max 255, "256" reaches 25, then 250, and 6 exceeds
        // 255 − 250 = 5, so the result is nullopt.
        if (value > max / base) return std::nullopt;
        value *= base;
        if (digit > max - value) return std::nullopt;
        value += digit;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view s, std::uint64_t max) {
    return parse_unsigned_digits(s, max, 10);
}

std::optional<std::uint64_t> parse_unsigned_hex(std::string_view s, std::uint64_t max) {
    return parse_unsigned_digits(s, max, 16);
}

}  // namespace tw
