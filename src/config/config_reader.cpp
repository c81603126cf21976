#include "config/config_reader.hpp"

#include <toml++/toml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "config/config_fields.hpp"
#include "config/toml_prescan.hpp"
#include "platform/path_text.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
#include "util/float_text.hpp"
#include "util/text.hpp"

namespace tw {
namespace {

using namespace config_fields;

// What a secret is shown as, whatever it holds.
constexpr std::string_view kSecretMarker = "***";

// A reading fault: where the offending value stands and what is wrong.
struct Fault {
    toml::source_region where;  // begin.line == 0 when the position is unknown
    std::string message;
    std::string key_path;
    // The message comes from the TOML library or the pass before it and
    // may quote the text at the fault; ours never quote a secret.
    bool quotes_text = false;
};

bool position_known(const Fault& f) {
    return f.where.begin.line != 0;
}

bool comes_before(const Fault& a, const Fault& b) {
    if (!position_known(b)) return position_known(a);
    if (!position_known(a)) return false;
    return std::tie(a.where.begin.line, a.where.begin.column) <
           std::tie(b.where.begin.line, b.where.begin.column);
}

// A text as a debugging listing shows it: in double quotes, with quotes,
// backslashes and NUL escaped and everything a terminal would obey shown
// escaped.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    std::size_t done = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '"' && c != '\\' && c != '\0') continue;
        out += escape_for_display(s.substr(done, i - done));
        out += c == '"' ? "\\\"" : c == '\\' ? "\\\\" : "\\0";
        done = i + 1;
    }
    out += escape_for_display(s.substr(done));
    return out + "\"";
}

// Shortest text that reads back as `d`, never with an exponent; a whole
// number keeps ".0".
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return finite_float_text(d);
}

// What the file holds, as the type errors name it; the value of a secret
// is shown as the marker.
std::string describe(const toml::node& n, bool secret = false) {
    const auto value = [&](const std::string& text) { return secret ? std::string(kSecretMarker) : text; };
    switch (n.type()) {
        case toml::node_type::string:
            return "string " + (secret ? "\"" + std::string(kSecretMarker) + "\"" : debug_quoted(n.as_string()->get()));
        case toml::node_type::integer:
            return "integer `" + value(std::to_string(n.as_integer()->get())) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + value(float_text(n.as_floating_point()->get())) + "`";
        case toml::node_type::boolean:
            return "boolean `" + value(n.as_boolean()->get() ? "true" : "false") + "`";
        case toml::node_type::array:
            return "sequence";
        default:
            return "map";  // tables, and dates and times
    }
}

[[noreturn]] void invalid_type(const toml::node& n, const std::string& path,
                               std::string_view expected) {
    throw Fault{n.source(), "invalid type: " + describe(n) + ", expected " + std::string(expected),
                path};
}

[[noreturn]] void invalid_value(const toml::node& n, const std::string& path,
                                std::string_view expected) {
    throw Fault{n.source(), "invalid value: " + describe(n) + ", expected " + std::string(expected),
                path};
}

std::string child_path(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

std::string element_path(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

template <Record R>
void read_value(const toml::node& n, R& record, const std::string& path);
template <Record R>
void read_value(const toml::node& n, std::vector<R>& list, const std::string& path);

void read_value(const toml::node& n, std::string& out, const std::string& path) {
    const auto* s = n.as_string();
    if (!s) invalid_type(n, path, "a string");
    out = s->get();
}

void read_value(const toml::node& n, std::string& out, const std::string& path, SecretTag) {
    const auto* s = n.as_string();
    if (!s) throw Fault{n.source(), "invalid type: " + describe(n, true) + ", expected a string", path};
    out = s->get();
}

void read_value(const toml::node& n, std::filesystem::path& out, const std::string& path) {
    const auto* s = n.as_string();
    if (!s) invalid_type(n, path, "path string");
    out = platform::path_from_utf8(s->get());
}

void read_value(const toml::node& n, std::optional<std::filesystem::path>& out,
                const std::string& path) {
    std::filesystem::path value;
    read_value(n, value, path);
    out = std::move(value);
}

void read_value(const toml::node& n, bool& out, const std::string& path) {
    const auto* b = n.as_boolean();
    if (!b) invalid_type(n, path, "a boolean");
    out = b->get();
}

template <class T>
void read_unsigned(const toml::node& n, T& out, const std::string& path,
                   std::string_view expected) {
    const auto* i = n.as_integer();
    if (!i) invalid_type(n, path, expected);
    const std::int64_t v = i->get();
    if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
        invalid_value(n, path, expected);
    out = static_cast<T>(v);
}

void read_value(const toml::node& n, std::uint16_t& out, const std::string& path) {
    read_unsigned(n, out, path, "u16");
}
void read_value(const toml::node& n, std::uint32_t& out, const std::string& path) {
    read_unsigned(n, out, path, "u32");
}
void read_value(const toml::node& n, std::uint64_t& out, const std::string& path) {
    read_unsigned(n, out, path, "u64");
}
void read_value(const toml::node& n, std::uint64_t& out, const std::string& path, CountTag) {
    read_unsigned(n, out, path, "usize");
}

void read_value(const toml::node& n, float& out, const std::string& path) {
    if (const auto* f = n.as_floating_point()) {
        out = static_cast<float>(f->get());
    } else if (const auto* i = n.as_integer()) {
        out = static_cast<float>(i->get());
    } else {
        invalid_type(n, path, "f32");
    }
}

void read_value(const toml::node& n, std::vector<std::string>& out, const std::string& path) {
    const auto* a = n.as_array();
    if (!a) invalid_type(n, path, "a sequence");
    std::vector<std::string> items(a->size());
    for (std::size_t i = 0; i < a->size(); ++i)
        read_value(*a->get(i), items[i], element_path(path, i));
    out = std::move(items);
}

template <Record R>
void read_value(const toml::node& n, std::vector<R>& list, const std::string& path) {
    const auto* a = n.as_array();
    if (!a) invalid_type(n, path, "a sequence");
    std::vector<R> items(a->size());
    for (std::size_t i = 0; i < a->size(); ++i)
        read_value(*a->get(i), items[i], element_path(path, i));
    list = std::move(items);
}

// A record from a table (keys by name; unknown keys ignored) or from an
// array (values in declaration order). Members without a value keep what
// the record already holds, its defaults.
template <Record R>
void read_value(const toml::node& n, R& record, const std::string& path) {
    if (const auto* table = n.as_table()) {
        // Read every present key and report the fault that stands first in
        // the file, as a reader going through the file would.
        std::optional<Fault> first;
        visit_fields(record, [&](std::string_view key, auto& member, auto... tag) {
            const toml::node* child = table->get(key);
            if (!child) return;
            try {
                read_value(*child, member, child_path(path, key), tag...);
            } catch (Fault& f) {
                if (!first || comes_before(f, *first)) first = std::move(f);
            }
        });
        if (first) throw std::move(*first);
    } else if (const auto* array = n.as_array()) {
        std::size_t index = 0;
        visit_fields(record, [&](std::string_view key, auto& member, auto... tag) {
            if (index < array->size())
                read_value(*array->get(index), member, child_path(path, key), tag...);
            ++index;
        });
    } else {
        invalid_type(n, path, "struct " + std::string(record_name(&record)));
    }
}

// Whether the value at `path`, below `member`, is or lies inside a secret.
// `secret` tells whether `member` itself is one.
template <class T>
bool secret_below(const T&, std::span<const KeyPathPart>, bool secret) {
    return secret;  // a value, and whatever the file nests under it
}

template <Record R>
bool secret_below(const R& record, std::span<const KeyPathPart> rest, bool) {
    if (rest.empty()) return false;
    bool result = false;
    std::size_t index = 0;
    visit_fields(record, [&](std::string_view key, const auto& member, auto... tag) {
        const auto* name = std::get_if<std::string>(&rest.front());
        const bool named = name ? *name == key : std::get<std::size_t>(rest.front()) == index;
        ++index;
        if (named) result = secret_below(member, rest.subspan(1), (std::is_same_v<decltype(tag), SecretTag> || ...));
    });
    return result;
}

template <Record R>
bool secret_below(const std::vector<R>&, std::span<const KeyPathPart> rest, bool) {
    static const R element{};
    if (rest.empty() || !std::holds_alternative<std::size_t>(rest.front())) return false;
    return secret_below(element, rest.subspan(1), false);
}

bool is_secret_setting(const KeyPath& path) {
    static const Config defaults{};
    return secret_below(defaults, std::span<const KeyPathPart>(path), false);
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Byte offsets of the start and the end (before its line break) of a
// 1-based line; the end of the text for a line past it.
std::pair<std::size_t, std::size_t> line_bounds(std::string_view text, std::size_t line) {
    std::size_t begin = 0;
    for (std::size_t i = 1; i < line; ++i) {
        const auto nl = text.find('\n', begin);
        if (nl == std::string_view::npos) return {text.size(), text.size()};
        begin = nl + 1;
    }
    std::size_t end = std::min(text.find('\n', begin), text.size());
    if (end > begin && text[end - 1] == '\r') --end;
    return {begin, end};
}

// The 1-based line and column (in characters) of a byte offset.
toml::source_position position_of(std::string_view text, std::size_t offset) {
    const auto line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    const std::size_t begin = line_start == std::string_view::npos || offset == 0 ? 0 : line_start + 1;
    const auto line = static_cast<toml::source_index>(
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(begin), '\n') + 1);
    return {line, static_cast<toml::source_index>(char_count(text.substr(begin, offset - begin)) + 1)};
}

// The excerpt of one line as shown: escaped for display, with every part
// of a secret value replaced by the marker, and where each character of
// the line ends up on screen.
struct ShownLine {
    std::string text;
    std::vector<std::size_t> column;  // per character, then one past the last
};

ShownLine show_line(std::string_view text, std::size_t begin, std::size_t end,
                    const std::vector<ByteSpan>& secrets) {
    ShownLine shown;
    std::size_t width = 0;
    bool in_marker = false;
    for (std::size_t b = begin; b < end;) {
        const std::size_t len = utf8_char_at(text, b).second;
        const bool secret = std::any_of(secrets.begin(), secrets.end(),
                                        [&](const ByteSpan& s) { return b >= s.begin && b < s.end; });
        if (secret) {
            if (!in_marker) {
                shown.column.push_back(width);
                shown.text += kSecretMarker;
                width += kSecretMarker.size();
            } else {
                shown.column.push_back(width - kSecretMarker.size());
            }
        } else {
            shown.column.push_back(width);
            const std::string piece = escape_for_display(text.substr(b, len));
            shown.text += piece;
            width += char_count(piece);
        }
        in_marker = secret;
        b += len;
    }
    shown.column.push_back(width);
    return shown;
}

constexpr std::string_view kSecretFaultWithheld =
    "the fault lies on a line that holds the value of a secret setting; its text is not shown";

// The error text: position, the offending line with carets under the
// fault, then the message. Without a position: the message and the key.
// Everything taken from the file is escaped for display, and no byte of a
// secret value is repeated.
std::string describe_fault(std::string_view text, const Fault& f, const std::vector<ByteSpan>& secrets) {
    if (!position_known(f)) return escape_for_display(f.message) + "\nin `" + escape_for_display(f.key_path) + "`";
    const auto line_no = f.where.begin.line;
    const auto column = static_cast<std::size_t>(f.where.begin.column);
    const auto [begin, end] = line_bounds(text, line_no);
    const ShownLine line = show_line(text, begin, end, secrets);
    const std::size_t chars = line.column.size() - 1;
    const auto shown_column = [&](std::size_t character) { return line.column[std::min(character, chars)]; };

    // The span on this line; a span that runs onto later lines is marked
    // to the end of this one.
    const std::size_t first = column == 0 ? 0 : column - 1;
    std::size_t last = first + 1;
    if (f.where.end.line == line_no && f.where.end.column > f.where.begin.column) {
        last = static_cast<std::size_t>(f.where.end.column) - 1;
    } else if (f.where.end.line > line_no) {
        last = std::max(chars, first + 1);
    }
    const std::size_t caret_at = shown_column(first);
    const std::size_t carets = std::max<std::size_t>(1, shown_column(last) - std::min(shown_column(last), caret_at));

    const bool line_holds_secret = std::any_of(secrets.begin(), secrets.end(), [&, begin = begin, end = end](const ByteSpan& s) {
        return s.begin <= end && s.end >= begin;
    });
    const std::string message =
        f.quotes_text && line_holds_secret ? std::string(kSecretFaultWithheld) : escape_for_display(f.message);

    const std::string number = std::to_string(line_no);
    const std::string gutter(number.size() + 1, ' ');
    std::string out =
        "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += gutter + "|\n";
    out += number + " | " + line.text + "\n";
    out += gutter + "|" + std::string(caret_at + 1, ' ') + std::string(carets, '^') + "\n";
    out += message;
    return out;
}

}  // namespace

Config parse_config_toml(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // Depth, the characters the library misjudges and where the secrets
    // stand are settled before the library sees the text.
    const TomlPrescan scan = prescan_toml(text, is_secret_setting);
    if (scan.fault) {
        const auto at = position_of(text, scan.fault->offset);
        throw MultiLineError(describe_fault(text, Fault{{at, at}, scan.fault->message, {}, true}, scan.secret_values));
    }
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw MultiLineError(
            describe_fault(text, Fault{e.source(), std::string(e.description()), {}, true}, scan.secret_values));
    }
    Config config;
    try {
        read_value(document, config, "");
    } catch (const Fault& f) {
        throw MultiLineError(describe_fault(text, f, scan.secret_values));
    }
    return config;
}

}  // namespace tw
