// Text shown to people and log lines.
//
// Input: a message, a NUL byte, a field value (also read as the logging
// filter variable). The escaped form must be valid UTF-8 without any
// character a terminal obeys, unchanged by a second escaping and equal to
// the text when that is plain printable ASCII; the block form may keep
// line feeds, tabs and the CR of a CRLF only; a log line must be one line;
// the filter must parse or be refused without failing.
#include <array>
#include <chrono>
#include <string>

#include "fuzz_support.hpp"
#include "util/display_text.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

bool obeyed_by_terminals(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void check_shown(std::string_view text) {
    const std::string shown = escape_for_display(text);
    fuzz::require(is_valid_utf8(shown), "escaped text is not valid UTF-8", shown);
    for (std::size_t i = 0; i < shown.size();) {
        const auto [cp, len] = utf8_char_at(shown, i);
        fuzz::require(!obeyed_by_terminals(cp), "escaped text still holds a control character", shown);
        i += len;
    }
    fuzz::require(escape_for_display(shown) == shown, "escaping is not stable", shown);
    bool printable_ascii = true;
    for (char c : text) printable_ascii = printable_ascii && c >= 0x20 && c < 0x7F;
    if (printable_ascii) fuzz::require(shown == text, "plain text was changed by escaping", shown);
}

void check_block(std::string_view text) {
    const std::string shown = escape_block_for_display(text);
    fuzz::require(is_valid_utf8(shown), "an escaped block is not valid UTF-8", shown);
    for (std::size_t i = 0; i < shown.size();) {
        const auto [cp, len] = utf8_char_at(shown, i);
        const bool kept = cp == U'\n' || cp == U'\t' || (cp == U'\r' && i + 1 < shown.size() && shown[i + 1] == '\n');
        fuzz::require(kept || !obeyed_by_terminals(cp), "an escaped block still holds a control character", shown);
        i += len;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto parts = fuzz::split_input(fuzz::as_text(data, size), '\0', 2);
    const std::string_view message = parts[0];
    const std::string_view value = parts.size() > 1 ? parts[1] : std::string_view();
    check_shown(message);
    check_shown(value);
    check_block(message);

    const std::array<log::Field, 2> fields{log::Field("user", value), log::Field("error", message)};
    for (bool color : {false, true}) {
        const std::string line = log::format_line(UtcTime(std::chrono::seconds(1'700'000'000)),
                                                  log::Level::Warn, message, fields, color);
        fuzz::require(line.find_first_of("\n\r") == std::string::npos, "a log line spans several lines", line);
        fuzz::require(is_valid_utf8(line), "a log line is not valid UTF-8", line);
    }

    const std::string variable(value);
    if (const auto filter = log::Filter::parse(variable)) {
        (void)filter->allows(log::Level::Info, "tarnwick");
        (void)filter->allows(log::Level::Debug, "tarnwick::platform::windows");
    }
    (void)log::Filter::from_environment(variable.c_str(), "warn");
    return 0;
}
