#include "util/stored_path.hpp"

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/wtf8.hpp"

namespace tw {

std::string stored_path_text(std::string_view path) {
    if (is_valid_utf8(path) && !path.starts_with('"')) return std::string(path);
    std::string out = "\"";
    for (std::size_t i = 0; i < path.size();) {
        const auto [cp, len] = utf8_char_at(path, i);
        const bool valid = !(len == 1 && cp == U'\uFFFD');  // an invalid byte reads as U+FFFD of one byte
        if (valid && len == 1 && (cp == '\\' || cp == '"')) {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (valid) {
            out += path.substr(i, len);
        } else if (const char32_t s = wtf8_surrogate_at(path, i)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(s));
            i += 3;
            continue;
        } else {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(path[i]));
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace tw
