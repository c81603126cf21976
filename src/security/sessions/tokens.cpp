/*
 * Finds a token only where it stands alone: each lower-cased occurrence is accepted when the
 * characters on both sides are absent or separators, and otherwise the search resumes after that
 * occurrence.
 */
#include "security/sessions/tokens.hpp"

#include <string>

#include "util/text.hpp"

namespace tw {

bool is_token_separator(char32_t c) {
    switch (c) {
        case U'/': case U'\\': case U'\'': case U'"': case U'=': case U'<': case U'>':
        case U'|': case U';': case U'&': case U'(': case U')': case U',': case U':':
            return true;
        default:
            return is_unicode_white_space(c);
    }
}

bool contains_token(std::string_view text, std::string_view token) {
    if (token.empty()) return false;
    const std::string t = ascii_lower(text);
    const std::string k = ascii_lower(token);
    std::size_t pos = 0;
    while ((pos = t.find(k, pos)) != std::string::npos) {
        const std::size_t end = pos + k.size();
        // Decodes the whole UTF-8 character that ends at pos, so multi-byte white space counts as
        // a separator too.
        const bool before_ok = pos == 0 || is_token_separator(utf8_char_before(t, pos).first);
        const bool after_ok = end == t.size() || is_token_separator(utf8_char_at(t, end).first);
        if (before_ok && after_ok) return true;
        pos = end;  // occurrences do not overlap
    }
    return false;
}

}  // namespace tw
