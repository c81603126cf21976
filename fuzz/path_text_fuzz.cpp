// Path texts that are not plain text: the stored form of any byte string
// is valid UTF-8 without a control character, leaves plain text (valid,
// without control characters, not starting with a quote) alone, and
// reads back to exactly the bytes it was made of, so no two paths share a
// stored text; UTF-16 units (unpaired surrogates included) survive the
// lossless UTF-8 form and back. The same bytes as the text of a hashed
// field of an event: its stored form holds no 0x1F, is the text itself
// when the text holds no 0x1F, and else reads back to the text. Cut at
// 0x1E into the hashed texts of an event: the stored event holds no 0x1F
// in any hashed text and reads back (through the list of escaped fields
// in its details) to the event as given, so no two events share a hashed
// input; in particular the event with each 0x1F replaced by the letters
// `\u{1f}` is hashed differently.
//
// Input: the path bytes; read as UTF-16 units (pairs of bytes) too.
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "storage/chain/event_writer.hpp"
#include "storage/chain/hashed_text.hpp"
#include "util/stored_path.hpp"
#include "util/text.hpp"
#include "util/wtf8.hpp"

namespace {

using namespace tw;

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Whether the text holds a C0, DEL or C1 (U+0080 to U+009F) character;
// bytes that are not part of valid UTF-8 are none.
bool holds_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [cp, len] = utf8_char_at(text, i);
        const bool invalid = len == 1 && cp == U'\uFFFD';
        if (!invalid && (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))) return true;
        i += len;
    }
    return false;
}

// Reads a quoted stored text back into the bytes it was made of.
std::string read_back(std::string_view stored) {
    fuzz::require(stored.size() >= 2 && stored.front() == '"' && stored.back() == '"', "quoted form without quotes");
    std::string out;
    const std::string_view body = stored.substr(1, stored.size() - 2);
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '"') fuzz::require(false, "a bare quote inside the quoted form");
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        fuzz::require(i + 1 < body.size(), "a lone backslash at the end");
        const char kind = body[++i];
        if (kind == '\\' || kind == '"') {
            out += kind;
        } else if (kind == 'x') {
            fuzz::require(i + 2 < body.size() && hex(body[i + 1]) >= 0 && hex(body[i + 2]) >= 0, "bad \\x escape");
            out += static_cast<char>(hex(body[i + 1]) * 16 + hex(body[i + 2]));
            i += 2;
        } else {
            fuzz::require(kind == 'u' && body.substr(i, 2) == "u{", "unknown escape");
            const std::size_t close = body.find('}', i);
            fuzz::require(close != std::string_view::npos && close - i == 6, "bad \\u escape");
            std::u16string unit(1, static_cast<char16_t>(std::stoul(std::string(body.substr(i + 2, 4)), nullptr, 16)));
            out += wtf8_from_utf16(unit);
            i = close;
        }
    }
    return out;
}

// Reads the stored form of a hashed text back: a run of n backslashes
// before "u{1f}" is n/2 backslashes and, when n is odd, the byte 0x1F,
// else the letters.
std::string read_back_field(std::string_view stored) {
    std::string out;
    for (std::size_t i = 0; i < stored.size();) {
        std::size_t run = 0;
        while (i + run < stored.size() && stored[i + run] == '\\') ++run;
        if (run == 0) {
            out += stored[i++];
            continue;
        }
        i += run;
        if (!stored.substr(i).starts_with("u{1f}")) {
            out.append(run, '\\');
            continue;
        }
        out.append(run / 2, '\\');
        out += run % 2 == 1 ? std::string_view("\x1f") : std::string_view("u{1f}");
        i += 5;
    }
    return out;
}

// The event's texts that the escape may change, with their column names.
std::vector<std::pair<std::string_view, std::optional<std::string>*>> hashed_texts(Event& e) {
    return {{"user", &e.user},         {"src_ip", &e.src_ip},         {"session_id", &e.session_id},
            {"target", &e.target},     {"before_sha", &e.before_sha}, {"after_sha", &e.after_sha}};
}

// An event whose texts are the pieces of the input.
Event event_of(std::string_view input) {
    const std::vector<std::string_view> parts = fuzz::split_input(input, '\x1e', 9);
    const auto part = [&](std::size_t i) { return i < parts.size() ? std::string(parts[i]) : std::string(); };
    Event e = Event::make(Category::Auth, part(1), part(2), UtcTime{});
    e.host = part(0);
    std::size_t i = 3;
    for (auto& [name, text] : hashed_texts(e))
        if (i < parts.size()) *text = part(i++);
    return e;
}

// The hashed input of the event's stored texts (the fields it does not
// set are empty).
std::string hashed_input(const Event& e) {
    const std::string details = e.details_json().value_or("");
    const auto text = [](const std::optional<std::string>& t) { return t ? std::string_view(*t) : std::string_view(); };
    const HashedFields fields = {"", e.host, "", e.action, "", "", text(e.user), text(e.src_ip), text(e.session_id),
                                 "", text(e.target), e.message, details, text(e.before_sha), text(e.after_sha)};
    std::string joined;
    for (std::string_view f : fields) {
        fuzz::require(!holds_field_separator(f), "a stored hashed text of an event holds 0x1F", f);
        joined += '\x1f';
        joined += f;
    }
    return joined;
}

// The event a stored event was made of: the texts its details list read
// back, the list itself dropped.
Event read_back_event(Event stored) {
    const nlohmann::json* listed = detail_value(stored, kEscapedFieldsDetail);
    if (!listed) return stored;
    const auto escaped = [&](std::string_view name) {
        for (const auto& n : *listed)
            if (n.is_string() && n.get<std::string>() == name) return true;
        return false;
    };
    if (escaped("host")) stored.host = read_back_field(stored.host);
    if (escaped("action")) stored.action = read_back_field(stored.action);
    if (escaped("message")) stored.message = read_back_field(stored.message);
    for (auto& [name, text] : hashed_texts(stored))
        if (escaped(name)) *text = read_back_field(**text);
    stored.details.erase(std::string(kEscapedFieldsDetail));
    if (stored.details.empty()) stored.details = nullptr;
    return stored;
}

void check_event(std::string_view input) {
    Event given = event_of(input);
    Event stored = given;
    escape_field_separators(stored);
    const std::string input_hashed = hashed_input(stored);
    Event back = read_back_event(stored);
    bool same = back.host == given.host && back.action == given.action && back.message == given.message &&
                back.details == given.details;
    const auto back_texts = hashed_texts(back), given_texts = hashed_texts(given);
    for (std::size_t i = 0; i < back_texts.size(); ++i)
        same = same && *back_texts[i].second == *given_texts[i].second;
    fuzz::require(same, "a stored event does not read back to the event given");

    std::string lookalike(input);
    for (std::size_t at = 0; (at = lookalike.find('\x1f', at)) != std::string::npos;) lookalike.replace(at, 1, "\\u{1f}");
    if (lookalike == input) return;
    Event twin = event_of(lookalike);
    escape_field_separators(twin);
    fuzz::require(hashed_input(twin) != input_hashed,
                  "an event holding 0x1F and one holding the letters of its escape hash alike");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view path = fuzz::as_text(data, size);
    const std::string stored = stored_path_text(path);
    fuzz::require(is_valid_utf8(stored), "stored path text is not valid UTF-8");
    fuzz::require(!holds_control(stored), "stored path text holds a control character");
    if (is_valid_utf8(path) && !path.starts_with('"') && !holds_control(path))
        fuzz::require(stored == path, "plain text was changed");
    else
        fuzz::require(read_back(stored) == path, "stored text does not read back to its path");

    const std::string field = escape_field_separator(path);
    fuzz::require(!holds_field_separator(field), "a stored field text holds 0x1F");
    if (holds_field_separator(path))
        fuzz::require(read_back_field(field) == path, "a stored field text does not read back to its text");
    else
        fuzz::require(field == path, "a field text without the byte was changed");
    check_event(path);

    std::u16string units;
    for (std::size_t i = 0; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    const std::string text = wtf8_from_utf16(units);
    fuzz::require(utf16_from_wtf8(text) == units, "UTF-16 units changed on their way through UTF-8");
    fuzz::require(is_valid_utf8(stored_path_text(text)), "stored text of a Windows name is not valid UTF-8");
    return 0;
}
