#include "config/toml_prescan.hpp"

#include <fmt/format.h>

#include <map>

#include "util/text.hpp"

namespace tw {
namespace {

bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_ascii(char c) {
    return static_cast<unsigned char>(c) < 0x80;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// A character as error messages show it: printable ASCII in quotes, any
// other byte as its code.
std::string shown_character(char c) {
    return c > ' ' && c < '\x7f' ? fmt::format("'{}'", c) : fmt::format("U+{:04X}", static_cast<unsigned char>(c));
}

// A text that names a path unambiguously (map key for arrays of tables).
std::string path_key(const KeyPath& path) {
    std::string out;
    for (const auto& part : path) {
        if (const auto* key = std::get_if<std::string>(&part)) {
            out += fmt::format("k{}:{}", key->size(), *key);
        } else {
            out += fmt::format("i{};", std::get<std::size_t>(part));
        }
    }
    return out;
}

// Thrown to end the pass: at a refusal, or where TOML itself is broken.
struct Stop {};

class Scanner {
public:
    Scanner(std::string_view text, const std::function<bool(const KeyPath&)>& is_secret)
        : t_(text), is_secret_(is_secret) {}

    TomlPrescan run() {
        try {
            statements();
        } catch (const Stop&) {
        }
        if (secret_) result_.secret_values.push_back({secret_->start, t_.size()});
        return std::move(result_);
    }

private:
    struct Container {
        bool array;
        std::size_t depth;  // the length of the container's own path
        std::size_t next_index = 0;
    };
    struct OpenSecret {
        std::size_t start;
        std::size_t containers;  // containers open when the value began
    };

    bool at_end() const { return i_ >= t_.size(); }
    char peek(std::size_t ahead = 0) const { return i_ + ahead < t_.size() ? t_[i_ + ahead] : '\0'; }
    bool looking_at(std::string_view s) const { return t_.substr(i_, s.size()) == s; }

    [[noreturn]] void refuse(std::size_t offset, std::string message) {
        result_.fault = TomlPrescan::Fault{offset, std::move(message)};
        throw Stop{};
    }

    // Something TOML itself rejects: the library reports it.
    [[noreturn]] void broken() { throw Stop{}; }

    // The library asks of a non-ASCII character where another one belongs
    // whether it is white space: refused here, the rest is its to report.
    [[noreturn]] void unexpected() {
        if (!at_end() && !is_ascii(peek())) refuse_character(i_);
        broken();
    }

    void expect(char c) {
        if (peek() != c) unexpected();
        ++i_;
    }

    std::uint32_t code_point_at(std::size_t offset) const {
        return static_cast<std::uint32_t>(utf8_char_at(t_, offset).first);
    }

    [[noreturn]] void refuse_character(std::size_t offset) {
        refuse(offset, fmt::format("unexpected character U+{:04X}: outside strings and comments only ASCII "
                                   "characters may be written",
                                   code_point_at(offset)));
    }

    void check_depth(std::size_t offset) {
        if (path_.size() > kMaxTomlNesting)
            refuse(offset, fmt::format("keys, tables and arrays may be nested at most {} levels deep", kMaxTomlNesting));
    }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++i_;
    }

    void skip_comment() {
        while (!at_end() && peek() != '\n') ++i_;
    }

    // Blanks, line breaks and comments (between statements and inside
    // arrays; the library refuses line breaks where TOML forbids them).
    void skip_space() {
        for (;;) {
            while (!at_end() && (is_blank(peek()) || peek() == '\n' || peek() == '\r')) ++i_;
            if (peek() != '#') return;
            skip_comment();
        }
    }

    // What may follow a statement: blanks, a comment, the line's end.
    void end_of_statement() {
        skip_blanks();
        if (peek() == '#') skip_comment();
        if (peek() == '\r') ++i_;
        if (at_end() || peek() == '\n') return;
        unexpected();
    }

    // `path_` is the path of what is being read: the current table's path
    // (its first `table_depth_` parts), then the parts of keys and array
    // positions below it.
    void statements() {
        for (;;) {
            skip_space();
            if (at_end()) return;
            path_.resize(table_depth_);
            if (peek() == '[') {
                header();
            } else {
                key();
                key_value();
                containers();
            }
            end_of_statement();
        }
    }

    // The position of the last element when `path_` names an array of
    // tables.
    std::optional<std::size_t> last_table_of_array() const {
        if (arrays_of_tables_.empty()) return std::nullopt;
        const auto found = arrays_of_tables_.find(path_key(path_));
        if (found == arrays_of_tables_.end()) return std::nullopt;
        return found->second - 1;
    }

    // [a.b] and [[a.b]]; a key part that names an array of tables stands
    // for its last element.
    void header() {
        const std::size_t start = i_++;
        const bool array = peek() == '[';
        if (array) ++i_;
        path_.clear();
        table_depth_ = 0;
        header_key_start(array);
        key();
        expect(']');
        if (array) expect(']');
        KeyPath raw = std::move(path_);
        path_.clear();
        for (std::size_t k = 0; k < raw.size(); ++k) {
            path_.push_back(std::move(raw[k]));
            if (k + 1 == raw.size() && array) {
                std::size_t& count = arrays_of_tables_[path_key(path_)];
                path_.push_back(count++);
            } else if (const auto last = last_table_of_array()) {
                path_.push_back(*last);
            }
            check_depth(start);
        }
        table_depth_ = path_.size();
    }

    // The library takes what follows a header's brackets and blanks as the
    // start of a key without asking (what it then does with another
    // character is undefined): anything else that it does not report
    // itself is refused here.
    void header_key_start(bool array) {
        skip_blanks();
        const char c = peek();
        if (at_end() || c == ']' || (c == '[' && !array) || is_bare_key_char(c) || c == '"' || c == '\'') return;
        if (!is_ascii(c)) refuse_character(i_);
        refuse(i_, "expected a key in the table header, saw " + shown_character(c));
    }

    // A dotted key, its parts appended to `path_`.
    void key() {
        for (;;) {
            skip_blanks();
            const std::size_t start = i_;
            if (!at_end() && is_bare_key_char(peek())) {
                while (!at_end() && is_bare_key_char(peek())) ++i_;
                path_.emplace_back(std::string(t_.substr(start, i_ - start)));
            } else if (peek() == '"' || peek() == '\'') {
                // A multi-line string is never a key, but the library reads
                // one here to its end before it refuses it, and asks of
                // characters after a backslash in it whether they are white
                // space.
                if (looking_at("\"\"\"") || looking_at("\'\'\'")) refuse(i_, "a multi-line string cannot be a key");
                path_.emplace_back(peek() == '"' ? basic_key() : literal_key());
            } else {
                unexpected();
            }
            check_depth(start);
            skip_blanks();
            if (peek() != '.') return;
            ++i_;
        }
    }

    std::string literal_key() {
        const std::size_t start = ++i_;
        while (!at_end() && peek() != '\'' && peek() != '\n') ++i_;
        if (peek() != '\'') broken();
        return std::string(t_.substr(start, i_++ - start));
    }

    std::string basic_key() {
        ++i_;
        std::string out;
        for (;;) {
            if (at_end() || peek() == '\n') broken();
            const char c = t_[i_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            const char e = peek();
            ++i_;
            switch (e) {
                case 'b': out += '\b'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'f': out += '\f'; break;
                case 'r': out += '\r'; break;
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case 'u':
                case 'U': {
                    const std::size_t digits = e == 'u' ? 4 : 8;
                    char32_t cp = 0;
                    for (std::size_t k = 0; k < digits; ++k, ++i_) {
                        const char h = peek();
                        int v;
                        if (h >= '0' && h <= '9') v = h - '0';
                        else if (h >= 'a' && h <= 'f') v = h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F') v = h - 'A' + 10;
                        else broken();
                        cp = cp * 16 + static_cast<char32_t>(v);
                    }
                    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) broken();
                    append_utf8(out, cp);
                    break;
                }
                default: broken();
            }
        }
    }

    // "= value" after a key.
    void key_value() {
        skip_blanks();
        expect('=');
        skip_blanks();
        value();
    }

    // Starts the value at `path_`: a scalar is read whole, an array or an
    // inline table is opened for `containers` to read.
    void value() {
        check_depth(i_);
        if (!secret_ && is_secret_(path_)) secret_ = OpenSecret{i_, open_.size()};
        const char c = peek();
        if (c == '"' || c == '\'') {
            string();
        } else if (c == '[' || c == '{') {
            ++i_;
            open_.push_back(Container{c == '[', path_.size()});
            return;
        } else {
            bare_scalar();
        }
        value_done();
    }

    // Numbers, booleans, dates and times: up to what ends a value.
    void bare_scalar() {
        const std::size_t start = i_;
        if (is_digit(peek()) || peek() == '+' || peek() == '-') {
            refuse_in_read_ahead(start);
            refuse_date_and_t_without_time(start);
        }
        while (!at_end()) {
            const char c = peek();
            if (c == ',' || c == ']' || c == '}' || c == '#' || c == '\n' || c == '\r') break;
            if (!is_ascii(c)) refuse_character(i_);
            if (c == '"' || c == '\'' || c == '=' || c == '[' || c == '{') broken();
            ++i_;
        }
        if (i_ == start) broken();  // no value at all
        while (i_ > start && is_blank(t_[i_ - 1])) --i_;
    }

    // What ends the library's read-ahead of a number, date or time: ASCII
    // white space, ',', ']', '}' or '#'.
    static bool ends_read_ahead(char c) {
        return is_blank(c) || (c >= '\n' && c <= '\r') || c == ',' || c == ']' || c == '}' || c == '#';
    }

    // The most characters the library reads ahead at the start of a value.
    static constexpr std::size_t kReadAheadLimit = 127;

    // Whether the library takes the characters between two offsets (a
    // stretch it read ahead, ASCII only) for the date of a date and time
    // whose date and time a blank may part: at most the read-ahead limit,
    // and, '_' left out, ten characters with '-' fifth and eighth, a digit
    // first, and nothing else it marks as the sign of another kind of value
    // ('+', '.', ':', 't', 'z', an 'e' before any '-', a 'b', 'o' or 'x'
    // after a leading '0').
    bool read_as_date(std::size_t begin, std::size_t end) const {
        if (end - begin > kReadAheadLimit) return false;
        std::string chars;
        for (std::size_t k = begin; k < end; ++k)
            if (t_[k] != '_') chars += t_[k];
        if (chars.size() != 10 || !is_digit(chars[0]) || chars[4] != '-' || chars[7] != '-') return false;
        bool minus = false;
        for (std::size_t k = 1; k < chars.size(); ++k) {
            const char c = chars[k];
            const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (c == '-') minus = true;
            else if (c == '+' || c == '.' || c == ':' || lower == 't' || lower == 'z') return false;
            else if ((lower == 'b' || lower == 'o' || lower == 'x') && k == 1 && chars[0] == '0') return false;
            else if (lower == 'e' && !minus) return false;
        }
        return true;
    }

    // Before the library parses a value that begins with a digit or a sign,
    // it reads ahead to the value's end: every character up to what ends
    // the read-ahead (a quote, a bracket or '=' does not), and when it takes
    // that much for a date and a blank follows, on past the blank, and
    // after a digit there on to the next end. It asks of each character
    // whether it is white space, so every non-ASCII character in that
    // stretch is refused, also where the value is already broken
    // ("1\"é\"", "-[é"). Past the digit it assumes without checking that
    // the value goes on, and it can step back over no more than the
    // read-ahead limit: a date, blank and digit directly followed by what
    // ends a value ("1979-05-27 0#"), and a date so long (in '_') that the
    // library would read past the limit, are refused here (what the library
    // then does is undefined).
    void refuse_in_read_ahead(std::size_t start) {
        const std::size_t k = read_ahead_end(start);
        if (k >= t_.size() || t_[k] != ' ' || !read_as_date(start, k)) return;
        const bool time = k + 1 < t_.size() && is_digit(t_[k + 1]);
        if (time && k + 2 < t_.size() && ends_read_ahead(t_[k + 2]))
            refuse(k + 2, "expected a time after the date and blank (as in 1979-05-27 07:32:00), saw " +
                              shown_character(t_[k + 2]));
        // The blank, a digit and the character after it.
        const std::size_t past = time ? (k + 2 < t_.size() ? 3 : 2) : 1;
        if (k - start + past > kReadAheadLimit)
            refuse(start, fmt::format("a date of {} characters is too long to read before a blank", k - start));
        if (time) read_ahead_end(k + 2);
    }

    // A date directly followed by 'T' or 't' is read as a date and time:
    // the library goes on to read a time there without asking whether one
    // begins, and what it then does with anything but a digit is undefined
    // ("1979-05-27T:"). Only what it reads as a date counts: four digits,
    // '-', two digits, '-', two digits. (A non-ASCII character after the
    // 'T' is in the stretch read ahead, and refused before this.)
    void refuse_date_and_t_without_time(std::size_t start) {
        static constexpr std::string_view date = "0000-00-00";
        if (t_.size() - start < date.size() + 2) return;
        for (std::size_t k = 0; k < date.size(); ++k)
            if (date[k] == '-' ? t_[start + k] != '-' : !is_digit(t_[start + k])) return;
        const char separator = t_[start + date.size()];
        const char next = t_[start + date.size() + 1];
        if ((separator != 'T' && separator != 't') || is_digit(next)) return;
        refuse(start + date.size() + 1,
               fmt::format("expected a time after the date and {} (as in 1979-05-27T07:32:00), saw {}",
                           shown_character(separator), shown_character(next)));
    }

    // The end of the library's read-ahead from an offset; a non-ASCII
    // character before it is refused.
    std::size_t read_ahead_end(std::size_t k) {
        for (; k < t_.size() && !ends_read_ahead(t_[k]); ++k)
            if (!is_ascii(t_[k])) refuse_character(k);
        return k;
    }

    // A value ended at i_ with `open_` containers still open.
    void value_done() {
        if (secret_ && secret_->containers == open_.size()) {
            result_.secret_values.push_back({secret_->start, i_});
            secret_.reset();
        }
    }

    // Reads the open arrays and inline tables to their ends.
    void containers() {
        while (!open_.empty()) {
            skip_space();
            if (at_end()) broken();
            Container& top = open_.back();
            const char c = peek();
            if (c == (top.array ? ']' : '}')) {
                ++i_;
                open_.pop_back();
                value_done();
                continue;
            }
            if (c == ',') {
                ++i_;
                continue;
            }
            // The library starts reading a value here without asking
            // whether one begins (what it then does with a '}' is
            // undefined): refused here.
            if (top.array && c == '}') refuse(i_, "expected a value or ']' in the array, saw '}'");
            path_.resize(top.depth);
            if (top.array) {
                path_.emplace_back(top.next_index++);
                value();
            } else {
                key();
                key_value();
            }
        }
    }

    void string() {
        if (looking_at("\"\"\"")) return multi_line_basic();
        if (looking_at("'''")) return multi_line_literal();
        const char quote = peek();
        ++i_;
        while (!at_end() && peek() != '\n') {
            const char c = t_[i_++];
            if (c == quote) return;
            if (quote == '"' && c == '\\' && !at_end() && peek() != '\n') ++i_;
        }
        broken();
    }

    // The closing delimiter with up to two quotes of content before it.
    void close_multi_line(char quote) {
        i_ += 3;
        for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++i_;
    }

    void multi_line_literal() {
        i_ += 3;
        const auto end = t_.find("'''", i_);
        if (end == std::string_view::npos) broken();
        i_ = end;
        close_multi_line('\'');
    }

    void multi_line_basic() {
        i_ += 3;
        bool after_line_ending_backslash = false;
        while (!at_end()) {
            if (looking_at("\"\"\"")) return close_multi_line('"');
            const char c = peek();
            if (c == '\\') {
                ++i_;
                after_line_ending_backslash = false;
                const char e = peek();
                if (at_end()) broken();
                if (!is_ascii(e))
                    refuse(i_, fmt::format("invalid escape sequence: a backslash followed by U+{:04X}", code_point_at(i_)));
                if (is_blank(e) || e == '\n' || e == '\r') {
                    after_line_ending_backslash = true;
                    continue;
                }
                ++i_;
                continue;
            }
            // The library asks of the first other character whether it is
            // white space.
            if (after_line_ending_backslash && !is_blank(c) && c != '\n' && c != '\r') {
                if (!is_ascii(c)) {
                    const std::uint32_t cp = code_point_at(i_);
                    refuse(i_, fmt::format("character U+{:04X} may not follow a line-ending backslash directly; "
                                           "write it as {}",
                                           cp, cp > 0xFFFF ? fmt::format("\\U{:08X}", cp) : fmt::format("\\u{:04X}", cp)));
                }
                after_line_ending_backslash = false;
            }
            ++i_;
        }
        broken();
    }

    std::string_view t_;
    const std::function<bool(const KeyPath&)>& is_secret_;
    std::size_t i_ = 0;
    KeyPath path_;
    std::size_t table_depth_ = 0;
    std::map<std::string, std::size_t> arrays_of_tables_;
    std::vector<Container> open_;
    std::optional<OpenSecret> secret_;
    TomlPrescan result_;
};

}  // namespace

TomlPrescan prescan_toml(std::string_view text, const std::function<bool(const KeyPath&)>& is_secret) {
    return Scanner(text, is_secret).run();
}

}  // namespace tw
