// The UTF-8 and text helpers every subsystem leans on, checked against
// each other: repair gives valid text and leaves valid text alone, the
// character walk forwards and backwards agree, trimming and cutting stay
// on character boundaries, and the decimal reader agrees with the
// standard one.
#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

// The repair must give valid UTF-8, leave valid input as it is, and change nothing on a second
// pass.
void check_repair(std::string_view text) {
    const std::string repaired = to_valid_utf8(text);
    fuzz::require(is_valid_utf8(repaired), "repaired text is not valid UTF-8");
    if (is_valid_utf8(text)) fuzz::require(repaired == text, "valid text was changed by repair");
    fuzz::require(to_valid_utf8(repaired) == repaired, "repair is not stable");
}

void check_walk(std::string_view text) {
    std::vector<std::pair<char32_t, std::size_t>> forward;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = utf8_char_at(text, i);
        // Each step covers one to four bytes and stays inside the text, so the walk ends exactly
        // at the end.
        fuzz::require(c.second >= 1 && c.second <= 4 && i + c.second <= text.size(), "bad character length");
        forward.push_back(c);
        i += c.second;
    }
    bool every_character_valid = true;
    // An undecodable byte shows as U+FFFD with length 1; a U+FFFD actually written in the text is
    // three bytes long and counts as valid.
    for (const auto& [cp, len] : forward) every_character_valid = every_character_valid && !(cp == U'\uFFFD' && len == 1);
    fuzz::require(is_valid_utf8(text) == every_character_valid, "validation disagrees with the character walk");
    // The backward walk is checked only on valid text, where the character boundaries cannot be
    // read another way.
    if (!is_valid_utf8(text)) return;
    std::size_t end = text.size();
    for (auto it = forward.rbegin(); it != forward.rend(); ++it) {
        const auto c = utf8_char_before(text, end);
        fuzz::require(c == *it, "walking backwards finds other characters than forwards");
        end -= c.second;
    }
}

void check_trim_and_cut(std::string_view text, std::size_t n) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    // Trimming must return a view into the given text, not a copy.
    fuzz::require(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size(),
                  "trimming left the text");
    fuzz::require(trim_unicode_whitespace(trimmed) == trimmed, "trimming is not stable");
    const std::string_view ascii = trim_ascii(text);
    fuzz::require(trim_ascii(ascii) == ascii, "ASCII trimming is not stable");

    const std::size_t boundary = floor_char_boundary(text, n);
    // The cut lies within the limit unless the limit reaches past the text: with 5 bytes and n = 9
    // it may be anything up to 5.
    fuzz::require(boundary <= text.size() && (boundary <= n || n >= text.size()), "boundary beyond the limit");
    // Only on valid text must the cut prefix and the capped text be valid, and a text no longer
    // than n must come back unchanged.
    if (is_valid_utf8(text)) {
        fuzz::require(is_valid_utf8(text.substr(0, boundary)), "a cut split a character");
        const std::string cut = cut_with_marker(text, n);
        fuzz::require(is_valid_utf8(cut), "a capped text is not valid UTF-8", cut);
        if (text.size() <= n) fuzz::require(cut == text, "a short text was capped");
    }
}

void check_counting(std::string_view text, std::size_t width) {
    std::size_t walked = 0;
    // Each undecodable byte counts as one character, as in the walk above.
    for (std::size_t i = 0; i < text.size(); i += utf8_char_at(text, i).second) ++walked;
    fuzz::require(char_count(text) == walked, "character count disagrees with the walk");
    for (const std::string& padded : {pad_right(text, width), pad_left(text, width)})
        fuzz::require(char_count(padded) == std::max(walked, width), "padding gave another width");
    std::string encoded;
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = utf8_char_at(text, i);
        append_utf8(encoded, cp);
        i += len;
    }
    // The repair must therefore replace each undecodable byte with U+FFFD and keep everything
    // else.
    fuzz::require(encoded == to_valid_utf8(text), "re-encoding the characters differs from repair");
}

// The reference reading is an optional single '+', then one or more digits only, and a value that
// fits 64 bits: "+42" gives 42; "-1", " 7", "" and "18446744073709551616" give nothing.
void check_decimal(std::string_view text) {
    std::optional<std::uint64_t> expected;
    std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
    std::uint64_t value = 0;
    const bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (plain && ec == std::errc() && end == digits.data() + digits.size()) expected = value;
    fuzz::require(parse_unsigned_decimal(text) == expected, "decimal reader disagrees with from_chars");
    const auto capped = parse_unsigned_decimal(text, 65535);
    // With the cap, "65535" still reads but "65536" gives nothing.
    fuzz::require(capped == (expected && *expected <= 65535 ? expected : std::nullopt), "decimal cap ignored");
}

void check_case_and_split(std::string_view text) {
    const std::string lower = ascii_lower(text);
    // Folding keeps the length, and the folded text must still compare equal to the original
    // without regard to case.
    fuzz::require(lower.size() == text.size() && ascii_iequals(lower, text), "ASCII folding disagrees");
    fuzz::require(ascii_lower(ascii_upper(text)) == lower, "ASCII upper and lower case disagree");
    const auto pieces = split(text, ',');
    std::string joined;
    for (std::size_t i = 0; i < pieces.size(); ++i) joined += (i ? "," : "") + pieces[i];
    // Joining must rebuild the text, so empty pieces are kept: ",a," must split into "", "a" and
    // "".
    fuzz::require(joined == text, "split pieces do not join back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_repair(text);
    check_walk(text);
    // The first byte picks a limit from 0 to size: with 10 bytes and a first byte of 25, 25 % 11
    // gives 3.
    check_trim_and_cut(text, size == 0 ? 0 : data[0] % (size + 1));
    // The last byte picks a pad width from 0 to 63.
    check_counting(text, size == 0 ? 0 : data[size - 1] % 64);
    check_decimal(text);
    check_case_and_split(text);
    return 0;
}
