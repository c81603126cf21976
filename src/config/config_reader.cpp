#include "config/config_reader.hpp"

#include <toml++/toml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "config/config_fields.hpp"
#include "util/float_text.hpp"
#include "util/error.hpp"

namespace tw {
namespace {

using namespace config_fields;

// A reading fault: where the offending value stands and what is wrong.
struct Fault {
    toml::source_region where;  // begin.line == 0 when the position is unknown
    std::string message;
    std::string key_path;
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
// backslashes and control characters escaped.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        unsigned code = 0;
        if (c < 0x20 || c == 0x7F) {
            code = c;
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(s[++i]);  // C1 control
        } else {
            out += static_cast<char>(c);
            continue;
        }
        char hex[8];
        auto [end, ec] = std::to_chars(hex, hex + sizeof hex, code, 16);
        out += "\\u{" + std::string(hex, end) + "}";
    }
    return out + "\"";
}

// Shortest text that reads back as `d`, never with an exponent; a whole
// number keeps ".0".
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    return finite_float_text(d);
}

// What the file holds, as the type errors name it.
std::string describe(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::string:
            return "string " + debug_quoted(n.as_string()->get());
        case toml::node_type::integer:
            return "integer `" + std::to_string(n.as_integer()->get()) + "`";
        case toml::node_type::floating_point:
            return "floating point `" + float_text(n.as_floating_point()->get()) + "`";
        case toml::node_type::boolean:
            return n.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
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

void read_value(const toml::node& n, std::filesystem::path& out, const std::string& path) {
    const auto* s = n.as_string();
    if (!s) invalid_type(n, path, "path string");
    out = s->get();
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

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Where the value of the next secret key assigned on this line at or after
// `from` starts (just after its '='), or npos.
std::size_t next_secret_value(std::string_view line, std::size_t from) {
    static constexpr std::array<std::string_view, 3> kSecretKeys = {"smtp_password",
                                                                    "resend_api_key", "url"};
    std::size_t best = std::string_view::npos;
    for (auto key : kSecretKeys) {
        for (auto pos = line.find(key, from); pos != std::string_view::npos;
             pos = line.find(key, pos + 1)) {
            std::size_t after = pos + key.size();
            if ((pos > 0 && is_key_char(line[pos - 1])) ||
                (after < line.size() && is_key_char(line[after])))
                continue;
            if (after < line.size() && (line[after] == '"' || line[after] == '\'')) ++after;
            while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
            if (after < line.size() && line[after] == '=') {
                best = std::min(best, after + 1);
                break;
            }
        }
    }
    return best;
}

// Where the value starting at `pos` ends: after its closing quote (the end
// of the line when there is none), or before the next ',' or '}' for a
// value that is not quoted.
std::size_t value_end(std::string_view line, std::size_t pos) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    if (pos >= line.size()) return pos;
    const char quote = line[pos];
    if (quote != '"' && quote != '\'') {
        const auto end = line.find_first_of(",}", pos);
        return end == std::string_view::npos ? line.size() : end;
    }
    const std::string_view closing = line.substr(pos).starts_with(std::string(3, quote))
                                         ? line.substr(pos, 3)
                                         : line.substr(pos, 1);
    for (std::size_t i = pos + closing.size(); i < line.size(); ++i) {
        if (quote == '"' && line[i] == '\\') {
            ++i;
        } else if (line.substr(i).starts_with(closing)) {
            return i + closing.size();
        }
    }
    return line.size();
}

// The line with the values of secret keys starred out, one star per
// character so that the caret line still lines up.
std::string mask_secrets(std::string_view line) {
    std::string out;
    std::size_t done = 0;
    for (auto start = next_secret_value(line, 0); start != std::string_view::npos;
         start = next_secret_value(line, done)) {
        const auto end = value_end(line, start);
        out += line.substr(done, start - done);
        for (std::size_t i = start; i < end; ++i) {
            const char c = line[i];
            if (c == ' ' || c == '\t') {
                out += c;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                out += '*';
            }
        }
        done = end;
    }
    out += line.substr(done);
    return out;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

std::string_view nth_line(std::string_view text, std::size_t line) {
    for (std::size_t i = 1; i < line; ++i) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return {};
        text.remove_prefix(nl + 1);
    }
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    return text;
}

// The error text: position, the offending line with carets under the
// fault, then the message. Without a position: the message and the key.
std::string describe_fault(std::string_view text, const Fault& f) {
    if (!position_known(f)) return f.message + "\nin `" + f.key_path + "`";
    const auto line_no = f.where.begin.line;
    const auto column = static_cast<std::size_t>(f.where.begin.column);
    const std::string line = mask_secrets(nth_line(text, line_no));
    // The span on this line; a span that runs onto later lines is marked
    // to the end of this one.
    std::size_t carets = 1;
    if (f.where.end.line == line_no && f.where.end.column > f.where.begin.column) {
        carets = f.where.end.column - f.where.begin.column;
    } else if (f.where.end.line > line_no) {
        const auto length = char_count(line);
        if (length >= column) carets = length - column + 1;
    }
    const std::string number = std::to_string(line_no);
    const std::string gutter(number.size() + 1, ' ');
    std::string out =
        "TOML parse error at line " + number + ", column " + std::to_string(column) + "\n";
    out += gutter + "|\n";
    out += number + " | " + line + "\n";
    out += gutter + "|" + std::string(column, ' ') + std::string(carets, '^') + "\n";
    out += f.message;
    return out;
}

}  // namespace

Config parse_config_toml(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    toml::table document;
    try {
        document = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw Error(describe_fault(text, Fault{e.source(), std::string(e.description()), {}}));
    }
    Config config;
    try {
        read_value(document, config, "");
    } catch (const Fault& f) {
        throw Error(describe_fault(text, f));
    }
    return config;
}

}  // namespace tw
