#include "storage/chain/hashed_text.hpp"

namespace tw {

namespace {

constexpr std::string_view kEscape = "\\u{1f}";
// What follows the backslashes of the escape.
constexpr std::string_view kEscapeTail = kEscape.substr(1);

bool needs_escape(std::string_view text) {
    return holds_field_separator(text) || text.find(kEscape) != std::string_view::npos;
}

// Calls `f` with each text of the event that the chain hash covers and
// that a producer or the pipeline chose (the others are names of enums,
// digits and the time).
template <typename EventRef, typename F>
void for_each_text(EventRef& event, F&& f) {
    f(event.host);
    f(event.action);
    f(event.message);
    for (auto* field : {&event.user, &event.src_ip, &event.session_id, &event.target, &event.before_sha,
                        &event.after_sha})
        if (*field) f(**field);
}

}  // namespace

bool holds_field_separator(std::string_view text) { return text.find(kFieldSeparator) != std::string_view::npos; }

std::string escape_field_separator(std::string_view text) {
    if (!needs_escape(text)) return std::string(text);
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
    for_each_text(event, [&](const std::string& text) { needed = needed || needs_escape(text); });
    return needed;
}

void escape_field_separators(Event& event) {
    for_each_text(event, [](std::string& text) {
        if (needs_escape(text)) text = escape_field_separator(text);
    });
}

}  // namespace tw
