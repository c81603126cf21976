#include "util/display_text.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace tw {
namespace {

// These ranges are the controls, separators and directional marks listed in the header; every
// other code point passes through.
bool needs_escape(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// True when every byte is printable ASCII: the common case, copied as is.
bool plain_ascii(std::string_view text) {
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

}  // namespace

std::string escape_for_display(std::string_view text) {
    if (plain_ascii(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = utf8_char_at(text, i);
        // utf8_char_at yields U+FFFD of length one for a byte it cannot decode, while an encoded
        // U+FFFD takes three bytes, so a length of one with a lead byte of 0x80 or more marks an
        // undecodable byte.
        const bool invalid = cp == U'\uFFFD' && len == 1 &&
                             static_cast<unsigned char>(text[i]) >= 0x80;
        if (invalid) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
        } else if (cp == U'\n') {
            out += "\\n";
        } else if (cp == U'\r') {
            out += "\\r";
        } else if (cp == U'\t') {
            out += "\\t";
        } else if (needs_escape(cp)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string escape_block_for_display(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A carriage return is kept only when a line feed follows it, so a final or lone CR goes
        // through escape_for_display and comes out as \r.
        const bool kept = c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if (!kept) continue;
        out += escape_for_display(text.substr(start, i - start));
        out += c;
        start = i + 1;
    }
    out += escape_for_display(text.substr(start));
    return out;
}

}  // namespace tw
