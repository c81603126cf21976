#include "security/redaction/value_reading.hpp"

#include "security/redaction/references.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace tw::redaction {

namespace {

bool ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool one_of(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

bool white_at(std::string_view text, std::size_t pos) { return white_space_length(text, pos) > 0; }

// Length of the XML entity at `pos` (&amp; &#38; &#x26;), 0 when none.
std::size_t entity_length(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '&') return 0;
    std::size_t k = pos + 1;
    if (k < text.size() && text[k] == '#') ++k;
    const std::size_t start = k;
    while (k < text.size() && k - start < 8 && ascii_alnum(text[k])) ++k;
    if (k == start || k >= text.size() || text[k] != ';') return 0;
    return k + 1 - pos;
}

// After the ";" at `pos`: the next name=value pair of a connection
// string, or the end of the line or of the string it stands in (the
// quote `closing`, '\0' when none is open). Empty pairs (";;") before a
// pair are passed over; a run of ";" that only the end follows is the
// value's own.
bool pair_or_end_follows(std::string_view text, std::size_t pos, char closing) {
    bool more = false;
    while (pos < text.size() && (is_blank(text[pos]) || text[pos] == ';')) more = text[pos++] == ';' || more;
    if (pos >= text.size() || one_of(text[pos], "\r\n") || (closing != '\0' && text[pos] == closing)) return !more;
    if (!ascii_alnum(text[pos])) return false;
    while (pos < text.size() && (ascii_alnum(text[pos]) || one_of(text[pos], " _.-"))) ++pos;
    return pos < text.size() && text[pos] == '=';
}

// Whether the name at `name` begins its line: only indentation, a YAML
// list dash or cmd's "set" stand before it (and the quote of a quoted
// name).
bool begins_line(std::string_view text, std::size_t name) {
    std::size_t b = name;
    if (b > 0 && is_quote(text[b - 1])) --b;
    auto skip_blanks = [&] {
        while (b > 0 && is_blank(text[b - 1])) --b;
    };
    skip_blanks();
    if (b > 0 && text[b - 1] == '-' && (b - 1 == 0 || is_blank(text[b - 2]) || text[b - 2] == '\n')) {
        --b;
        skip_blanks();
    } else if (b >= 3 && ascii_iequals(text.substr(b - 3, 3), "set") && b < name &&
               (b == 3 || text[b - 4] == '\n' || is_blank(text[b - 4]))) {
        b -= 3;
        skip_blanks();
    }
    return b == 0 || text[b - 1] == '\n';
}

// The end of the &quot;…&quot; (or &apos;…&apos;) text at `pos`, a
// doubled entity standing for the quote inside; npos when not closed on
// its line.
std::size_t entity_quoted_end(std::string_view text, std::size_t pos) {
    const std::string_view quote = text.substr(pos, 6);
    const std::size_t stop = line_end(text, pos);
    std::size_t k = pos + quote.size();
    while (true) {
        const std::size_t p = text.find(quote, k);
        if (p == std::string_view::npos || p >= stop) return std::string_view::npos;
        if (text.substr(p + quote.size(), quote.size()) == quote) {
            k = p + 2 * quote.size();
            continue;
        }
        return p + quote.size();
    }
}

// The quote that opened a string still open at `pos` on its line ('\0'
// when none). A quote opens a string only after a character that is no
// letter or digit (the apostrophe of "Bob's" opens none); \ escapes a
// character inside double quotes.
char open_quote_before(std::string_view text, std::size_t pos) {
    // From the line's start, or as far back as a value's reading reaches.
    const std::size_t from = pos > kReach ? pos - kReach : 0;
    const std::size_t newline = text.substr(from, pos - from).rfind('\n');
    char open = '\0';
    for (std::size_t k = newline == std::string_view::npos ? from : from + newline + 1; k < pos; ++k) {
        const char c = text[k];
        if (open == '\0') {
            if (is_quote(c) && (k == 0 || !ascii_alnum(text[k - 1]))) open = c;
        } else if (open == '"' && c == '\\') {
            ++k;
        } else if (c == open) {
            open = '\0';
        }
    }
    return open;
}

}  // namespace

std::size_t white_space_length(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return 0;
    const auto b = static_cast<unsigned char>(text[pos]);
    if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 1;
    if (b < 0xC2) return 0;
    auto at = [&](std::size_t i) { return pos + i < text.size() ? static_cast<unsigned char>(text[pos + i]) : 0; };
    if (b == 0xC2) return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;                 // U+0085, U+00A0
    if (b == 0xE1) return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;                 // U+1680
    if (b == 0xE3) return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;                 // U+3000
    if (b != 0xE2) return 0;
    if (at(1) == 0x80) {
        const unsigned c = at(2);
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;  // U+2000-200A, 2028, 2029, 202F
    }
    return at(1) == 0x81 && at(2) == 0x9F ? 3 : 0;  // U+205F
}

std::size_t line_end(std::string_view text, std::size_t pos) {
    std::size_t e = text.find('\n', pos);
    if (e == std::string_view::npos) e = text.size();
    if (e > pos && text[e - 1] == '\r') --e;
    return e;
}

namespace {

// The end of the quoted text at `pos` read with `escape` ('\0': none) as
// the character that escapes the next one, and a doubled quote standing
// for one; npos when the quote is not closed on its line.
std::size_t quoted_end_escaped_by(std::string_view text, std::size_t pos, char escape) {
    const char q = text[pos];
    std::size_t k = pos + 1;
    while (k < text.size() && text[k] != '\n') {
        const char c = text[k];
        if (escape != '\0' && c == escape) {
            if (k + 1 >= text.size() || text[k + 1] == '\n') return std::string_view::npos;
            k += 2;
            continue;
        }
        if (c == q) {
            if (k + 1 < text.size() && text[k + 1] == q) {
                k += 2;
                continue;
            }
            return k + 1;
        }
        ++k;
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t quoted_end(std::string_view text, std::size_t pos) {
    if (text[pos] != '"') return quoted_end_escaped_by(text, pos, '\0');
    // A double-quoted text is read as each syntax that writes one reads it
    // (\ escapes in C, JSON and program arguments, ` in PowerShell, none
    // in cmd, SQL and CSV, where a doubled quote stands for one): the text
    // does not say which it is in, so the reading that runs furthest is
    // taken, and no part of a secret is left after an end that another
    // reading puts too early.
    std::size_t end = std::string_view::npos;
    for (const char escape : {'\\', '`', '\0'}) {
        const std::size_t e = quoted_end_escaped_by(text, pos, escape);
        if (e != std::string_view::npos && (end == std::string_view::npos || e > end)) end = e;
    }
    return end;
}

std::size_t argument_end(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    while (i < text.size() && !white_at(text, i)) {
        const char c = text[i];
        if ((c == '(' && i == pos) || (c == '$' && i + 1 < text.size() && text[i + 1] == '(')) {
            const std::size_t e = group_end(text, i);
            if (e != std::string_view::npos) {
                i = e;
                continue;
            }
        }
        if (is_quote(c)) {
            const std::size_t e = quoted_end(text, i);
            if (e != std::string_view::npos) {
                i = e;
                continue;
            }
            // A quote without a partner that only punctuation follows
            // closes a string the argument stands in.
            std::size_t j = i + 1;
            while (j < text.size() && j < i + 3 && one_of(text[j], ",;)}]>")) ++j;
            if (j >= text.size() || white_at(text, j)) return i;
        } else if (c == '<' && i > pos && i + 1 < text.size() && text[i + 1] == '/') {
            return i;
        }
        ++i;
    }
    return i;
}

std::size_t assigned_value_end(std::string_view text, std::size_t name, char key_quote, char separator,
                               std::size_t value) {
    const std::size_t n = text.size();
    if (value >= n) return value;
    const char c = text[value];

    // Quoted: to the closing quote, and on over what is glued to it.
    std::size_t quoted = std::string_view::npos;
    if (c == '&' && (text.substr(value, 6) == "&quot;" || text.substr(value, 6) == "&apos;"))
        quoted = entity_quoted_end(text, value);
    else if (is_quote(c)) {
        quoted = quoted_end(text, value);
        if (quoted == std::string_view::npos) return line_end(text, value);
    }
    if (quoted != std::string_view::npos) {
        std::size_t e = quoted;
        while (e < n && !white_at(text, e) && !one_of(text[e], ",;)}]>/<&@")) {
            if (is_quote(text[e])) {
                const std::size_t q = quoted_end(text, e);
                if (q == std::string_view::npos) break;
                e = q;
            } else {
                ++e;
            }
        }
        return e;
    }

    // A connection string: to ";", to the quote closing its string, or to
    // the end of the line.
    if (separator == '=' && key_quote == 0) {
        std::size_t b = name;
        while (b > 0 && is_blank(text[b - 1])) --b;
        const bool inside = b > 0 && (text[b - 1] == ';' || is_quote(text[b - 1]));
        // Only the quote that opened the string holding the connection
        // string closes it; any other quote is part of the value.
        const char closing = open_quote_before(text, name);
        std::size_t k = value;
        // ODBC's braces: {…} holds ";" and "}}" stands for "}".
        if (text[k] == '{') {
            std::size_t b = k + 1;
            while (b < n && text[b] != '\n' && !(text[b] == '}' && (b + 1 >= n || text[b + 1] != '}'))) b += text[b] == '}' ? 2 : 1;
            if (b < n && text[b] == '}') k = b + 1;
        }
        const std::size_t stop = std::min(n, value + kReach);
        while (k < stop && !one_of(text[k], "\r\n;") && (closing == '\0' || text[k] != closing)) {
            if (const std::size_t entity = entity_length(text, k)) {
                k += entity;
            } else if (text[k] == '\\' && k + 1 < n && text[k + 1] != '\n') {
                k += 2;
            } else {
                ++k;
            }
        }
        // A value that runs past a reading's reach is read as no connection
        // string's is, whole.
        const bool beyond_reach = k == stop && stop < n;
        if (!beyond_reach && k < n && text[k] == ';') {
            if (inside || pair_or_end_follows(text, k + 1, closing)) return k;
        } else if (!beyond_reach && inside) {
            return std::min(k, line_end(text, value));
        }
    }

    if (begins_line(text, name)) {
        std::size_t e = line_end(text, value);
        while (e > value && is_blank(text[e - 1])) --e;
        if (key_quote == '"' && e > value + 1 && text[e - 1] == ',') --e;
        return e;
    }
    if (key_quote != 0) {
        std::size_t e = value;
        while (e < n && !white_at(text, e) && !one_of(text[e], ",}]")) ++e;
        return e;
    }
    return argument_end(text, value);
}

bool is_stand_in(std::string_view text, std::size_t pos) {
    if (pos + 1 < text.size() && text[pos] == 'N' && text[pos + 1] == '\'') ++pos;
    if (pos < text.size() && is_quote(text[pos])) ++pos;
    if (text.substr(pos, 3) != "***") return false;
    return pos + 3 >= text.size() || !ascii_alnum(text[pos + 3]);
}

std::string_view unquoted(std::string_view w) {
    if (w.size() >= 2 && is_quote(w.front()) && w.back() == w.front()) return w.substr(1, w.size() - 2);
    return w;
}

bool is_shell_operator(std::string_view w) {
    static constexpr std::string_view kOperators[] = {"|",  "||", "|&", "&",  "&&", ";",  ";;", "(",   ")",
                                                      "<",  ">",  ">>", "&>", ">&", "1>", "2>", "2>>", "2>&1"};
    return std::find(std::begin(kOperators), std::end(kOperators), w) != std::end(kOperators);
}

}  // namespace tw::redaction
