#include "storage/chain/hashed_text.hpp"

#include <vector>

namespace tw {

namespace {

constexpr std::string_view kEscape = "\\u{1f}";
// What follows the backslashes of the escape.
constexpr std::string_view kEscapeTail = kEscape.substr(1);

// Calls `f` with the column name and each text of the event that the
// chain hash covers and that a producer or the pipeline chose (the others
// are names of enums, digits, the time and JSON).
template <typename EventRef, typename F>
void for_each_text(EventRef& event, F&& f) {
    f("host", event.host);
    f("action", event.action);
    if (event.user) f("user", *event.user);
    if (event.src_ip) f("src_ip", *event.src_ip);
    if (event.session_id) f("session_id", *event.session_id);
    if (event.target) f("target", *event.target);
    f("message", event.message);
    if (event.before_sha) f("before_sha", *event.before_sha);
    if (event.after_sha) f("after_sha", *event.after_sha);
}

}  // namespace

bool holds_field_separator(std::string_view text) { return text.find(kFieldSeparator) != std::string_view::npos; }

std::string escape_field_separator(std::string_view text) {
    if (!holds_field_separator(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t backslashes = 0;  // the run of backslashes just copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += c;
            ++backslashes;
            continue;
        }
        const bool separator = c == kFieldSeparator;
        if (separator || (backslashes > 0 && text.substr(i).starts_with(kEscapeTail)))
            out.append(backslashes, '\\');
        backslashes = 0;
        if (separator)
            out += kEscape;
        else
            out += c;
    }
    return out;
}

bool needs_field_separator_escape(const Event& event) {
    bool needed = false;
    for_each_text(event, [&](std::string_view, const std::string& text) { needed = needed || holds_field_separator(text); });
    return needed;
}

void escape_field_separators(Event& event) {
    std::vector<std::string> escaped;
    for_each_text(event, [&](std::string_view name, std::string& text) {
        if (!holds_field_separator(text)) return;
        text = escape_field_separator(text);
        escaped.emplace_back(name);
    });
    if (!escaped.empty()) event.set_detail(kEscapedFieldsDetail, escaped);
}

}  // namespace tw
