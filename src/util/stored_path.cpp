#include "util/stored_path.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/wtf8.hpp"

namespace tw {

namespace {

// C0 controls, DEL and the C1 controls (U+0080 to U+009F).
bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Valid UTF-8 without a control character that does not begin with a
// quote. In valid UTF-8 a C1 control is the lead byte C2 followed by 80
// to 9F.
bool plain_text(std::string_view path) {
    if (path.starts_with('"') || !is_valid_utf8(path)) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c == 0xC2 && i + 1 < path.size() && static_cast<unsigned char>(path[i + 1]) <= 0x9F) return false;
    }
    return true;
}

void append_bytes(std::string& out, std::string_view bytes) {
    for (char b : bytes) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(b));
}

}  // namespace

std::string stored_path_text(std::string_view path) {
    if (plain_text(path)) return std::string(path);
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        const auto [cp, len] = utf8_char_at(path, i);
        const bool valid = !(len == 1 && cp == U'\uFFFD');  // an invalid byte reads as U+FFFD of one byte
        if (valid && len == 1 && (cp == '\\' || cp == '"')) {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (valid && is_control(cp)) {
            append_bytes(out, path.substr(i, len));
        } else if (valid) {
            out += path.substr(i, len);
        } else if (const char32_t s = wtf8_surrogate_at(path, i)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(s));
            i += 3;
            continue;
        } else {
            append_bytes(out, path.substr(i, 1));
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace tw
