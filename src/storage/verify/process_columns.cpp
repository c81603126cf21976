#include "storage/verify/process_columns.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "core/event.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

using sql::ColumnType;

// A reader of the exact text `ProcessInfo::to_json` writes:
//     {"pid":N[,"ppid":N],"name":S[,"exe":S][,"command_line":S][,"cwd":S]
//      [,"parent_name":S][,"run_as":S]}
// Texts of that form are valid JSON that the record's reader accepts with
// the same values; anything else is left to that reader.
class CanonicalRecord {
public:
    explicit CanonicalRecord(std::string_view text) : text_(text) {}

    struct Fields {
        std::uint32_t pid;
        std::string_view name;  // string tokens, quotes included
        std::optional<std::string_view> command_line;
    };

    std::optional<Fields> read() {
        Fields f{};
        if (!literal("{\"pid\":") || !number(f.pid)) return std::nullopt;
        std::uint32_t ppid;
        if (literal(",\"ppid\":") && !number(ppid)) return std::nullopt;
        if (!literal(",\"name\":")) return std::nullopt;
        const auto name = string();
        if (!name) return std::nullopt;
        f.name = *name;
        for (std::string_view key : {",\"exe\":", ",\"command_line\":", ",\"cwd\":", ",\"parent_name\":",
                                     ",\"run_as\":"}) {
            if (!literal(key)) continue;
            const auto value = string();
            if (!value) return std::nullopt;
            if (key == ",\"command_line\":") f.command_line = *value;
        }
        if (!literal("}") || pos_ != text_.size() || !is_valid_utf8(text_)) return std::nullopt;
        return f;
    }

private:
    bool literal(std::string_view s) {
        if (!text_.substr(pos_).starts_with(s)) return false;
        pos_ += s.size();
        return true;
    }

    // Decimal digits without a leading zero, within 32 bits.
    bool number(std::uint32_t& value) {
        const char* begin = text_.data() + pos_;
        const auto [end, ec] = std::from_chars(begin, text_.data() + text_.size(), value);
        if (ec != std::errc() || (*begin == '0' && end - begin > 1)) return false;
        pos_ += static_cast<std::size_t>(end - begin);
        return true;
    }

    static bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

    // Whether the writer escapes the control character 0xXY with a letter
    // (\b, \t, \n, \f, \r) rather than as \u00XY.
    static bool has_short_escape(char x, char y) {
        return x == '0' && (y == '8' || y == '9' || y == 'a' || y == 'c' || y == 'd');
    }

    // A string token with only the escapes the writer uses, each in the
    // writer's own form.
    std::optional<std::string_view> string() {
        const std::size_t start = pos_;
        if (!literal("\"")) return std::nullopt;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return text_.substr(start, pos_ - start);
            }
            if (c < 0x20) return std::nullopt;
            if (c != '\\') {
                ++pos_;
                continue;
            }
            const std::string_view rest = text_.substr(pos_ + 1);
            if (rest.empty()) return std::nullopt;
            if (std::string_view("\"\\bfnrt").find(rest[0]) != std::string_view::npos) {
                pos_ += 2;
            } else if (rest.size() >= 5 && rest.starts_with("u00") && (rest[3] == '0' || rest[3] == '1') &&
                       is_hex(rest[4]) && !has_short_escape(rest[3], rest[4])) {
                pos_ += 6;
            } else {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Whether `text` is what a string token of the form read above holds,
// decoded on the fly. Such a token is what the writer gives for the text it
// holds, so a match means that encoding `text` gives the token back.
bool holds_token_text(std::string_view text, std::string_view token) {
    std::size_t at = 0;
    for (std::size_t i = 1; i + 1 < token.size(); ++i) {
        char c = token[i];
        if (c == '\\') {
            switch (token[++i]) {
                case '"': c = '"'; break;
                case '\\': c = '\\'; break;
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                default:  // u00XY, X being 0 or 1
                    c = static_cast<char>((token[i + 3] - '0') * 16 + hex_value(token[i + 4]));
                    i += 4;
            }
        }
        if (at == text.size() || text[at] != c) return false;
        ++at;
    }
    return at == text.size();
}

}  // namespace

bool ProcessColumnsCheck::text_token_matches(const sql::Statement& row, int col, std::string_view token) {
    if (row.column_type(col) != ColumnType::Text) return false;
    const std::string_view text = row.text_view(col);
    if (holds_token_text(text, token)) return true;
    encoded_.clear();
    append_json_string(encoded_, text);
    return encoded_ == token;
}

bool ProcessColumnsCheck::agree(const sql::Statement& row) {
    if (row.is_null(process_)) return row.is_null(pid_) && row.is_null(name_) && row.is_null(command_line_);
    if (row.column_type(process_) != ColumnType::Text) return false;
    const auto fields = CanonicalRecord(row.text_view(process_)).read();
    if (!fields) return agree_slowly(row);
    return row.column_type(pid_) == ColumnType::Integer && row.int64(pid_) == fields->pid &&
           text_token_matches(row, name_, fields->name) &&
           (fields->command_line ? text_token_matches(row, command_line_, *fields->command_line)
                                 : row.is_null(command_line_));
}

bool ProcessColumnsCheck::agree_slowly(const sql::Statement& row) {
    ProcessInfo process;
    try {
        process = ProcessInfo::from_json(row.text_view(process_));
    } catch (const std::exception&) {
        return false;
    }
    auto text_equals = [&](int col, const std::optional<std::string>& expected) {
        if (!expected) return row.is_null(col);
        return row.column_type(col) == ColumnType::Text && to_valid_utf8(row.text_view(col)) == *expected;
    };
    return row.column_type(pid_) == ColumnType::Integer && row.int64(pid_) == process.pid &&
           text_equals(name_, process.name) && text_equals(command_line_, process.command_line);
}

}  // namespace tw
