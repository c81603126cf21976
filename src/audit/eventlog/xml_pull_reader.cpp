/*
 * Reads event-log XML as a stream of tokens. `next` looks at the byte at `pos_` and hands off to
 * `read_markup`, `read_tag` or `read_end_tag`; the name, attributes and raw text it records are
 * views into the input, valid while the input lives and until the next call. `open_` holds the
 * names of the open start tags so each end tag can be checked against them, and once `fail` has
 * run, every later call returns Error. Decoding waits until asked: `append_text` and
 * `decode_xml_attribute` both go through `append_decoded`, which resolves each '&' with
 * `append_reference`.
 */
#include "audit/eventlog/xml_pull_reader.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

#include "util/text.hpp"

namespace tw {

namespace {

// How far a reference may reach for its ';' before the '&' counts as text.
constexpr std::size_t kMaxReferenceLength = 64;

// Only the four XML white-space bytes; other Unicode spaces are ordinary name or text bytes.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Bytes that end a tag or attribute name.
bool ends_name(char c) {
    // Quotes and '<' also end a name, so a malformed tag such as "<a<b" stops at the second '<'
    // instead of running on.
    return is_blank(c) || c == '/' || c == '>' || c == '=' || c == '"' || c == '\'' || c == '<';
}

// The character of a character reference body ("#65", "#x+41"), or nothing
// when it names no character.
std::optional<char32_t> character_reference(std::string_view body) {
    // The caller passes a body that starts with '#'.
    body.remove_prefix(1);  // '#'
    const bool hex = !body.empty() && (body.front() == 'x' || body.front() == 'X');
    if (hex) body.remove_prefix(1);
    // "#x41" reads "41" as hex and gives 65, that is 'A'; "#65" gives the same through the decimal
    // path.
    const auto value = hex ? parse_unsigned_hex(body, 0xFFFFFFFFu) : parse_unsigned_decimal(body, 0xFFFFFFFFu);
    if (!value) return std::nullopt;
    // Values past U+10FFFF and surrogates such as "#xD800" name no character, so the caller writes
    // nothing and marks the text unresolved.
    if (*value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(*value);
}

std::optional<char> predefined_entity(std::string_view name) {
    if (name == "lt") return '<';
    if (name == "gt") return '>';
    if (name == "amp") return '&';
    if (name == "quot") return '"';
    if (name == "apos") return '\'';
    return std::nullopt;
}

// Handles the reference that starts at raw[i] == '&'. Returns the bytes it
// used (0 when the '&' starts no reference and is plain text); clears
// `resolved` when the reference could not be resolved.
std::size_t append_reference(std::string& out, std::string_view raw, std::size_t i, bool& resolved) {
    // The scan looks at most 64 bytes past the '&'. For "&amp;" at i = 0 it stops at end = 4, body
    // "amp", and returns 5.
    const std::size_t limit = std::min(raw.size(), i + 1 + kMaxReferenceLength);
    std::size_t end = i + 1;
    while (end < limit && raw[end] != ';' && raw[end] != '&' && raw[end] != '<' && raw[end] != '"' &&
           raw[end] != '\'' && !is_blank(raw[end]))
        ++end;
    // No ';' within reach, a stop at a delimiter, or an empty "&;" leaves the '&' as plain text.
    if (end >= limit || raw[end] != ';' || end == i + 1) return 0;
    const std::string_view body = raw.substr(i + 1, end - i - 1);
    if (body.front() == '#') {
        if (auto cp = character_reference(body)) append_utf8(out, *cp);
        else resolved = false;
    } else if (auto c = predefined_entity(body)) {
        out += *c;
    } else {
        // An unknown entity such as "&nbsp;" is copied whole, '&' and ';' included.
        out.append(raw.substr(i, end - i + 1));
        resolved = false;
    }
    // The count includes both the '&' and the ';'.
    return end - i + 1;
}

}  // namespace

std::string_view xml_local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    // Only the first colon splits: "a:b:c" gives "b:c".
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

namespace {

// What becomes of the literal line ends and white space of the input.
enum class Layout {
    Text,       // "\r\n" and a lone "\r" become "\n"
    Attribute,  // each tab, line feed and carriage return becomes a blank ("\r\n" one)
};

// Appends `raw` laid out as `layout` says, with references resolved when
// `resolve` is set. The characters that references name are kept as they
// are, white space included. False when a reference could not be resolved.
bool append_decoded(std::string& out, std::string_view raw, bool resolve, Layout layout) {
    // '\r' always interrupts the plain copy, '&' only when resolving, and '\n' and '\t' only in
    // attribute layout.
    const auto needs_handling = [&](char c) {
        if (c == '\r' || (resolve && c == '&')) return true;
        return layout == Layout::Attribute && (c == '\n' || c == '\t');
    };
    // Text turns a line end into '\n', an attribute into a blank.
    const char line_end = layout == Layout::Text ? '\n' : ' ';
    bool resolved = true;
    std::size_t i = 0;
    while (i < raw.size()) {
        // Copy the plain run up to the next byte that needs handling.
        std::size_t j = i;
        while (j < raw.size() && !needs_handling(raw[j])) ++j;
        out.append(raw.data() + i, j - i);
        if (j == raw.size()) break;
        if (raw[j] == '\r') {
            out += line_end;
            i = j + 1;
            // "\r\n" is consumed as one line end, so it yields a single '\n' or blank.
            if (i < raw.size() && raw[i] == '\n') ++i;
            continue;
        }
        // Only a '\n' or '\t' in attribute layout gets here, and it becomes one blank.
        if (raw[j] != '&') {
            out += ' ';
            i = j + 1;
            continue;
        }
        // An unresolved reference still writes its output; only `resolved` records the failure.
        const std::size_t used = append_reference(out, raw, j, resolved);
        if (used == 0) {
            // A '&' that starts no reference is copied and scanning resumes right after it.
            out += '&';
            i = j + 1;
        } else {
            i = j + used;
        }
    }
    // The output is complete either way; false only says some reference could not be resolved.
    return resolved;
}

}  // namespace

bool append_xml_text(std::string& out, std::string_view raw, bool resolve) {
    return append_decoded(out, raw, resolve, Layout::Text);
}

std::optional<std::string> decode_xml_attribute(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    // One unresolvable reference discards the whole value.
    if (!append_decoded(out, raw, true, Layout::Attribute)) return std::nullopt;
    return out;
}

std::optional<std::string> find_xml_attribute(const std::vector<XmlPullReader::Attribute>& attributes,
                                              std::string_view local) {
    // The prefix is ignored; the first name match decides, and if it cannot be decoded no later
    // attribute is tried.
    for (const auto& a : attributes)
        if (xml_local_name(a.name) == local) return decode_xml_attribute(a.raw_value);
    return std::nullopt;
}

XmlPullReader::XmlPullReader(std::string_view text) : in_(text) {
    // A UTF-8 byte-order mark is skipped so it is not handed out as text.
    if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

XmlPullReader::Token XmlPullReader::fail(std::string message) {
    failed_ = true;
    error_ = std::move(message);
    return Token::Error;
}

// CDATA keeps its references as written, but its line ends are still normalised.
void XmlPullReader::append_text(std::string& out) const { append_xml_text(out, raw_, !raw_is_cdata_); }

XmlPullReader::Token XmlPullReader::next() {
    // An earlier failure stays in force.
    if (failed_) return Token::Error;
    while (pos_ < in_.size()) {
        if (in_[pos_] != '<') {
            // Text runs to the next '<' or to the end of the input.
            const void* lt = std::memchr(in_.data() + pos_, '<', in_.size() - pos_);
            const std::size_t end = lt ? static_cast<std::size_t>(static_cast<const char*>(lt) - in_.data()) : in_.size();
            raw_ = in_.substr(pos_, end - pos_);
            raw_is_cdata_ = false;
            pos_ = end;
            return Token::Text;
        }
        // A '<' as the last byte ends the document.
        if (pos_ + 1 >= in_.size()) break;
        const char c = in_[pos_ + 1];
        if (c == '/') return read_end_tag();
        if (c == '?' || c == '!') {
            const Token t = read_markup();
            // Skipped markup produces no token; the loop goes on to the next one.
            if (t == Token::Text) continue;  // skipped a comment, declaration or instruction
            return t;
        }
        return read_tag();
    }
    // Reaching the end leaves `pos_` there, so later calls return End.
    pos_ = in_.size();
    return Token::End;
}

// Comments, processing instructions, the XML declaration and document type
// declarations are skipped (reported as Text to mean "go on"); CDATA is
// handed out.
XmlPullReader::Token XmlPullReader::read_markup() {
    const std::string_view rest = in_.substr(pos_);
    // Found: move past the terminator and report Text, meaning go on; not found: the input ends
    // inside the markup, which is End.
    auto skip_past = [&](std::string_view terminator, std::size_t from) {
        const std::size_t at = rest.find(terminator, from);
        if (at == std::string_view::npos) {
            pos_ = in_.size();
            return Token::End;
        }
        pos_ += at + terminator.size();
        return Token::Text;
    };
    // "<?" covers both processing instructions and the XML declaration.
    if (rest[1] == '?') return skip_past("?>", 2);
    if (rest.starts_with("<!--")) return skip_past("-->", 4);
    if (rest.starts_with("<![CDATA[")) {
        // For "<![CDATA[a]]>" the search finds at = 10, so the content is "a" and the reader moves
        // 13 bytes.
        const std::size_t at = rest.find("]]>", 9);
        if (at == std::string_view::npos) {
            pos_ = in_.size();
            return Token::End;
        }
        raw_ = rest.substr(9, at - 9);
        raw_is_cdata_ = true;
        pos_ += at + 3;
        return Token::CData;
    }
    if (rest.starts_with("<!DOCTYPE")) {
        // Up to the '>' outside quotes and outside the internal subset.
        char quote = 0;
        // Depth counts '[' of the internal subset, so a '>' inside it does not end the
        // declaration.
        int depth = 0;
        for (std::size_t i = 9; i < rest.size(); ++i) {
            const char c = rest[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                // A stray ']' never takes the depth below zero.
                if (depth > 0) --depth;
            } else if (c == '>' && depth == 0) {
                pos_ += i + 1;
                return Token::Text;
            }
        }
        pos_ = in_.size();
        return Token::End;
    }
    // A prefix of one of the above cut off by the end of the input.
    for (std::string_view whole : {std::string_view("<!--"), std::string_view("<![CDATA["),
                                   std::string_view("<!DOCTYPE")})
        if (rest.size() < whole.size() && whole.starts_with(rest)) {
            // Input that ends in "<!-" is the start of a comment cut short, so End, not an error.
            pos_ = in_.size();
            return Token::End;
        }
    // Any other "<!" form, such as "<!ELEMENT" outside a DOCTYPE, is malformed.
    return fail(fmt::format("unknown markup declaration at byte {}", pos_));
}

XmlPullReader::Token XmlPullReader::read_tag() {
    const std::size_t start = pos_;
    std::size_t i = pos_ + 1;
    while (i < in_.size() && !ends_name(in_[i])) ++i;
    // No name after '<': the end of the input is End, anything else, as in "< a>", is an error.
    if (i == pos_ + 1) {
        if (i >= in_.size()) return pos_ = in_.size(), Token::End;
        return fail(fmt::format("invalid start tag at byte {}", start));
    }
    // The attributes of the previous tag are dropped before this tag's are read.
    name_ = in_.substr(pos_ + 1, i - pos_ - 1);
    attributes_.clear();
    for (;;) {
        while (i < in_.size() && is_blank(in_[i])) ++i;
        if (i >= in_.size()) return pos_ = in_.size(), Token::End;
        if (in_[i] == '>') {
            pos_ = i + 1;
            // Only start tags go on the stack; an empty-element tag has no end tag to match.
            open_.push_back(name_);
            return Token::StartTag;
        }
        if (in_[i] == '/') {
            if (i + 1 >= in_.size()) return pos_ = in_.size(), Token::End;
            // A '/' inside a tag must be directly followed by '>'.
            if (in_[i + 1] != '>') return fail(fmt::format("malformed tag <{}> at byte {}", name_, start));
            pos_ = i + 2;
            return Token::EmptyTag;
        }
        const std::size_t name_start = i;
        while (i < in_.size() && !ends_name(in_[i])) ++i;
        if (i == name_start) return fail(fmt::format("malformed attribute in <{}> at byte {}", name_, start));
        const std::string_view attribute = in_.substr(name_start, i - name_start);
        while (i < in_.size() && is_blank(in_[i])) ++i;
        if (i >= in_.size()) return pos_ = in_.size(), Token::End;
        // Every attribute needs '=' and a quoted value; a bare name is an error.
        if (in_[i] != '=') return fail(fmt::format("attribute {} in <{}> has no value", attribute, name_));
        ++i;
        while (i < in_.size() && is_blank(in_[i])) ++i;
        if (i >= in_.size()) return pos_ = in_.size(), Token::End;
        const char quote = in_[i];
        if (quote != '"' && quote != '\'')
            return fail(fmt::format("attribute {} in <{}> has an unquoted value", attribute, name_));
        const std::size_t value_start = i + 1;
        // The value runs to the next byte equal to its own quote, so the other quote kind may
        // appear inside it.
        const void* close = std::memchr(in_.data() + value_start, quote, in_.size() - value_start);
        if (!close) return pos_ = in_.size(), Token::End;
        const std::size_t value_end = static_cast<std::size_t>(static_cast<const char*>(close) - in_.data());
        attributes_.push_back({attribute, in_.substr(value_start, value_end - value_start)});
        // Blanks between attributes are skipped but not required, so `a="1"b="2"` is read as two
        // attributes.
        i = value_end + 1;
    }
}

XmlPullReader::Token XmlPullReader::read_end_tag() {
    const std::size_t start = pos_;
    // Skips the "</" before the name.
    std::size_t i = pos_ + 2;
    while (i < in_.size() && !ends_name(in_[i])) ++i;
    const std::string_view name = in_.substr(pos_ + 2, i - pos_ - 2);
    while (i < in_.size() && is_blank(in_[i])) ++i;
    if (i >= in_.size()) return pos_ = in_.size(), Token::End;
    // "</>" and "</a b>" are malformed.
    if (in_[i] != '>' || name.empty()) return fail(fmt::format("malformed closing tag at byte {}", start));
    if (open_.empty()) return fail(fmt::format("closing tag </{}> at byte {} without an open element", name, start));
    // Names are compared as written, prefix included, so </e:x> does not close <x>.
    if (open_.back() != name)
        return fail(fmt::format("closing tag </{}> at byte {} does not match <{}>", name, start, open_.back()));
    open_.pop_back();
    // The closed element's name stays available through name().
    name_ = name;
    pos_ = i + 1;
    return Token::EndTag;
}

}  // namespace tw
