/*
 * Extracts the numeric status from an HTTP status line by skipping the first word and parsing the
 * second, with no check of the protocol word.
 */
#include "notification/net/http_status.hpp"

#include "util/text.hpp"

namespace tw::net {

namespace {

bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Example: "HTTP/1.1 204 No Content" skips "HTTP/1.1", lands on "204" and returns 204. "HTTP/1.1"
// alone leaves i == end, giving nullopt.
std::optional<std::uint16_t> http_status_code(std::string_view line) {
    std::size_t i = 0;
    auto skip_blanks = [&] {
        while (i < line.size() && is_blank(line[i])) ++i;
    };
    auto word_end = [&] {
        std::size_t j = i;
        while (j < line.size() && !is_blank(line[j])) ++j;
        return j;
    };
    skip_blanks();
    i = word_end();
    skip_blanks();
    const std::size_t end = word_end();
    if (i == end) return std::nullopt;
    // Numbers above 65535 are rejected by the cap passed here, so the cast cannot wrap.
    const auto code = parse_unsigned_decimal(line.substr(i, end - i), 65535);
    if (!code) return std::nullopt;
    return static_cast<std::uint16_t>(*code);
}

}  // namespace tw::net
