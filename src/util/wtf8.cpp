/*
 * Converts between UTF-16 units and the byte form wtf8.hpp describes. A surrogate pair becomes one
 * four-byte character and a lone surrogate becomes three bytes starting ED. Reading back tests for
 * those three bytes before calling the UTF-8 decoder, which rejects them.
 */
#include "util/wtf8.hpp"

#include "util/text.hpp"

namespace tw {

namespace {

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

char32_t wtf8_surrogate_at(std::string_view s, std::size_t i) {
    if (i + 3 > s.size()) return 0;
    const auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
               b2 = static_cast<unsigned char>(s[i + 2]);
    // Only lead ED with a second byte from A0 to BF encodes U+D800 to U+DFFF. For example, ED A0
    // 80 gives 0xD000 | (0x20 << 6) | 0 = 0xD800. The 0 returned on failure is never a surrogate,
    // so callers can test it as false.
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    return 0xD000 | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
}

std::string wtf8_from_utf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t u = units[i];
        if (is_high_surrogate(u) && i + 1 < units.size() && is_low_surrogate(units[i + 1])) {
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the low
            // unit is then skipped.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        if (u >= 0xD800 && u <= 0xDFFF) {  // unpaired: encoded as itself
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

std::u16string utf16_from_wtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // This check comes first because utf8_char_at reads these three bytes as invalid and would
        // return U+FFFD of length 1.
        if (const char32_t s = wtf8_surrogate_at(text, i)) {
            out += static_cast<char16_t>(s);
            i += 3;
            continue;
        }
        const auto [cp, len] = utf8_char_at(text, i);
        // A code point above the 16-bit range is split back into a high and a low surrogate.
        if (cp >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

}  // namespace tw
