// A small forgiving pull reader for the XML that the event-log tool
// prints. It hands out start tags, empty-element tags, end tags and
// character data one at a time, as views into the input, and decodes text
// and attribute values only when asked.
//
// It is deliberately lenient where event records need it: a reference to
// an undeclared entity is kept as written, a character reference may carry
// a '+' and one that names no character is dropped, a '&' that starts no
// reference is plain text, and input that simply ends (inside a tag, a
// comment or a record) is the end of the document, not an error. It
// reports as errors only what breaks the structure: a closing tag that
// does not name the open element, a closing tag with nothing open, and
// malformed tags. Nothing recurses, entity declarations are never
// expanded, and every step moves forward through the input, so hostile
// text costs time and memory in proportion to its length.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class XmlPullReader {
public:
    enum class Token {
        StartTag,  // <name attr='v'>
        EmptyTag,  // <name attr='v'/>
        EndTag,    // </name>
        Text,      // character data between tags
        CData,     // the content of <![CDATA[...]]>
        End,       // the input is used up (or ends inside something)
        Error,     // malformed; error() tells why, and every later call returns Error again
    };

    struct Attribute {
        std::string_view name;       // as written, prefix included
        std::string_view raw_value;  // between the quotes, undecoded
    };

    explicit XmlPullReader(std::string_view text);

    Token next();

    // The tag's name as written (StartTag, EmptyTag, EndTag).
    std::string_view name() const { return name_; }
    // The tag's attributes in document order (StartTag, EmptyTag).
    const std::vector<Attribute>& attributes() const { return attributes_; }
    // The raw span of a Text or CData token.
    std::string_view raw() const { return raw_; }
    // Why the input is malformed (Error).
    const std::string& error() const { return error_; }
    // Byte offset where the reader stands.
    std::size_t offset() const { return pos_; }

    // Appends the character data of the current Text or CData token:
    // line ends become "\n", and in Text the references are resolved.
    void append_text(std::string& out) const;

private:
    Token fail(std::string message);
    Token read_markup();
    Token read_tag();
    Token read_end_tag();

    std::string_view in_;
    std::size_t pos_ = 0;
    std::string_view name_;
    std::string_view raw_;
    bool raw_is_cdata_ = false;
    std::vector<Attribute> attributes_;
    std::vector<std::string_view> open_;  // names of the open elements
    std::string error_;
    bool failed_ = false;
};

// The part of a name after its namespace prefix and colon (the whole name
// when it has none).
std::string_view xml_local_name(std::string_view name);

// Appends text with XML line-end handling ("\r\n" and a lone "\r" become
// "\n") and, when `resolve` is set, references resolved: the five
// predefined entities and character references give their character, a
// character reference that names no character gives nothing, another
// entity is kept as written. Returns false when a reference could not be
// resolved (it is still handled as described).
bool append_xml_text(std::string& out, std::string_view raw, bool resolve);

// An attribute value with references resolved and each tab, carriage
// return and line feed written as such turned into one blank ("\r\n"
// counts as one); the characters that references name, "&#9;", "&#10;"
// and "&#13;" included, are kept. Nothing when it holds a reference that
// cannot be resolved.
std::optional<std::string> decode_xml_attribute(std::string_view raw);

// The decoded value of the first attribute whose local name is `local`;
// nothing when there is none or it cannot be decoded.
std::optional<std::string> find_xml_attribute(const std::vector<XmlPullReader::Attribute>& attributes,
                                              std::string_view local);

}  // namespace tw
