/*
 * Turns a Config into TOML text by walking each record's fields with visit_fields. Scalars become
 * "key = value" lines, nested records become dotted sub-tables, and records inside lists become
 * inline tables. The render overloads pick the text form by type, and toml_string_value chooses
 * between a literal and a basic string. write_table defers each sub-table in a closure, so every
 * table's own keys are written before any of its sub-tables.
 */
#include "config/config_writer.hpp"

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "config/config_fields.hpp"
#include "util/float_text.hpp"
#include "platform/path_text.hpp"

namespace tw {
namespace {

using namespace config_fields;

// True when a single-quoted literal string cannot hold the text: it contains a quote, or a control
// character other than tab.
bool needs_basic_string(std::string_view s) {
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'' || (u < 0x20 && c != '\t') || u == 0x7F) return true;
    }
    return false;
}

std::string basic_string(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (u < 0x20 || u == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", u);
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string render(std::string_view s) { return toml_string_value(s); }
std::string render(const std::string& s) {
    return render(std::string_view(s));
}
std::string render(const std::filesystem::path& p) {
    return render(platform::utf8_from_path(p));
}
std::string render(bool b) {
    return b ? "true" : "false";
}
std::string render(std::uint16_t v) {
    return std::to_string(v);
}
std::string render(std::uint32_t v) {
    return std::to_string(v);
}
std::string render(std::uint64_t v) {
    return std::to_string(v);
}

std::string render(float f) {
    if (std::isnan(f)) return "nan";
    // TOML spells these as nan, inf and -inf, and finite_float_text handles only finite values.
    if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
    return finite_float_text(f);
}

template <Record R>
std::string render(const R& record);

// Elements of a list: none or one on the key's line, more one per line.
std::string render_list(const std::vector<std::string>& items) {
    if (items.empty()) return "[]";
    if (items.size() == 1) return "[" + items.front() + "]";
    std::string out = "[\n";
    for (const auto& item : items) out += "    " + item + ",\n";
    return out + "]";
}

template <class T>
std::string render(const std::vector<T>& list) {
    std::vector<std::string> items;
    items.reserve(list.size());
    for (const auto& element : list) items.push_back(render(element));
    return render_list(items);
}

// A record as an inline table, every key written (used for list entries).
template <Record R>
std::string render(const R& record) {
    std::string out;
    visit_fields(record, [&](std::string_view key, const auto& member, auto...) {
        if constexpr (requires { member.has_value(); }) {
            // Unset optionals are skipped, so an entry with none set renders as {}.
            if (!member) return;
            out += (out.empty() ? "" : ", ") + std::string(key) + " = " + render(*member);
        } else {
            out += (out.empty() ? "" : ", ") + std::string(key) + " = " + render(member);
        }
    });
    return out.empty() ? "{}" : "{ " + out + " }";
}

// One table with its own keys, then its sub-tables.
template <Record R>
void write_table(std::string& out, const std::string& name, const R& record) {
    std::string lines;
    std::vector<std::function<void()>> sub_tables;
    visit_fields(record, [&](std::string_view key, const auto& member, auto...) {
        using T = std::remove_cvref_t<decltype(member)>;
        if constexpr (Record<T>) {
            std::string sub_name = name.empty() ? std::string(key) : name + "." + std::string(key);
            // The closure holds member by reference, which holds because every closure runs later
            // in this same call.
            sub_tables.emplace_back(
                [&out, sub_name, &member] { write_table(out, sub_name, member); });
        } else if constexpr (requires { member.has_value(); }) {
            if (member) lines += std::string(key) + " = " + render(*member) + "\n";
        } else {
            lines += std::string(key) + " = " + render(member) + "\n";
        }
    });
    // A table holding only sub-tables gets no header of its own, and every later header is
    // preceded by one empty line.
    if (!lines.empty()) {
        if (!out.empty()) out += "\n";
        out += "[" + name + "]\n" + lines;
    }
    for (auto& write_sub_table : sub_tables) write_sub_table();
}

}  // namespace

std::string toml_string_value(std::string_view s) {
    // Example: C:\Temp has a backslash and no quote or control character, so it is written as
    // 'C:\Temp'. Text without a backslash, such as smtp, is written as "smtp".
    if (s.find('\\') != std::string_view::npos && !needs_basic_string(s))
        return "'" + std::string(s) + "'";
    return basic_string(s);
}

std::string render_config_toml(const Config& config) {
    std::string out;
    // The empty name makes top-level tables get undotted headers such as [security].
    write_table(out, "", config);
    return out;
}

}  // namespace tw
