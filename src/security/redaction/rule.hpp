// One redaction rule: a regular expression (RE2, linear in the text) that
// finds where a secret stands, and a reading that says which part of each
// match to hide, by the syntax the value stands in. Rules are written as
// rows (`RuleRow`, with designated initialisers) in the file of the
// principle they follow, and built once into `RedactionRule`s.
#pragma once

#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "security/redaction/value_reading.hpp"

namespace tw::redaction {

struct RedactionRule;

// A match of a rule in a text, with its capture groups.
struct Match {
    const std::string& text;
    const RedactionRule& rule;
    const std::vector<re2::StringPiece>& groups;

    bool has(int g) const { return groups[static_cast<std::size_t>(g)].data() != nullptr; }
    std::size_t begin(int g) const {
        return static_cast<std::size_t>(groups[static_cast<std::size_t>(g)].data() - text.data());
    }
    std::size_t end(int g) const { return begin(g) + groups[static_cast<std::size_t>(g)].size(); }
    std::string_view view(int g) const { return {groups[static_cast<std::size_t>(g)].data(), groups[static_cast<std::size_t>(g)].size()}; }
};

// Reads a match: appends the ranges to hide, in the order of the text and
// none before the match's start, and returns where the match's text ends
// as read (the next search starts there; at least the start of the match
// plus one when nothing is hidden).
using ValueReader = std::size_t (*)(const Match& match, std::vector<HiddenRange>& hidden);

// Whether the name at [begin, end) of the text names a secret; a match
// whose name fails the test is left as it is.
using NameTest = bool (*)(std::string_view text, std::size_t begin, std::size_t end);

struct RedactionRule {
    std::shared_ptr<const re2::RE2> regex;
    // How a match is hidden; none: the whole match is replaced by
    // `replacement`, an RE2 rewrite text (\1 inserts group 1).
    ValueReader reading = nullptr;
    std::string replacement;
    // The groups `read_groups` hides; the name and value groups of the
    // readings that take them.
    std::vector<int> hidden_groups;
    int name_group = 0;
    int value_group = 0;
    // A quoted value becomes *** without its quotes (the basic rules);
    // otherwise a value that begins and ends with a quote keeps them.
    bool hides_quotes = false;
    // When set, the name group must pass it.
    NameTest secret_name = nullptr;
    // A match where this regular expression matches too (anchored at the
    // name when `defer_at_name`, else at the match's start, within the
    // line) is left to the rule it belongs to, which hides the same value
    // in its own way.
    std::shared_ptr<const re2::RE2> defer;
    bool defer_at_name = false;
    // When set, the lines indented past the column of the name group that
    // follow the match (a YAML block value) become one line of ***.
    bool hides_indented_block = false;
    // Patterns that every match of the rule contains an occurrence of,
    // none of which hiding a value can add (no "*", a quote only next to
    // a letter, "=" or ":"): a text in which one does not occur holds no
    // match.
    std::vector<std::string> required;
    // The rule's replacements are the text around its matches and ***
    // (with a hidden value's quotes): false for the rules that write a
    // marker of their own or copy text elsewhere.
    bool hides_by_stars = true;
    // A match that holds a part another rule hid ("***") before the end of
    // its value is left as that rule left it.
    bool leaves_partly_hidden = false;
    // A pattern that matches wherever the rule may still hide something;
    // empty: the rule's own pattern.
    std::string gate;
};

// A rule as its principle's file writes it.
struct RuleRow {
    std::string pattern;
    std::string gate = {};
    std::vector<std::string> required = {};
    ValueReader reading = nullptr;
    std::string replacement = {};
    std::vector<int> hidden_groups = {};
    int name_group = 0;
    int value_group = 0;
    bool hides_quotes = false;
    NameTest secret_name = nullptr;
    // One of the twelve basic rules (numbered from 0) that this rule
    // leaves the matches of, at the name for assignments.
    int defer_to = -1;
    bool defer_at_name = false;
    bool hides_indented_block = false;
    bool leaves_partly_hidden = false;
    // False for a rule that writes a marker of its own.
    bool hides_by_stars = true;
};

// Builds a row; `basic` are the basic rules built before, which a
// row may leave its matches to.
RedactionRule build_rule(RuleRow row, const std::vector<RedactionRule>& basic);

std::shared_ptr<const re2::RE2> compile(const std::string& pattern);

// An internal error: a fixed pattern did not compile.
[[noreturn]] void static_regex_failed(const std::string& detail);

// Pieces of patterns. White space is Unicode's White_Space (RE2's \s is
// ASCII only); a blank is white space within a line.
namespace patterns {
inline const std::string ws = R"re([\t-\r\x{85}\p{Z}])re";
inline const std::string word = R"re([^\t-\r\x{85}\p{Z}])re";
inline const std::string blank = R"re([\t\x{0B}\x{0C}\p{Zs}])re";
// A value's first character when it may be anything but white space, a
// quote or "*".
inline const std::string not_blank = R"re([^\t-\r\x{85}\p{Z}"'*])re";
}  // namespace patterns

// Where a value begins that is not the stand-in *** a rule put there: a
// character of `first` (a class of the value's first characters, without
// the quotes and "*"), "*" or "**" that no third follows, "***" before a
// letter or digit, or a quote and then one of these. A pattern up to a
// value followed by this matches wherever the rule still hides a value.
std::string not_stand_in(const std::string& first);

// A quoted value that is not the stand-in: quote `q`, items (each matched
// by `item`, by `plain_item` when it begins with no "*"), quote `q`.
std::string quoted_not_stand_in(const std::string& q, const std::string& item, const std::string& plain_item);

// A pattern written in two parts, up to the value and the value: the row's
// pattern and its gate (the first part and a value that is not the
// stand-in, beginning with a character of `first`).
struct PatternAndGate {
    std::string pattern;
    std::string gate;
};
PatternAndGate with_value(const std::string& head, const std::string& first, const std::string& value);

// Readings shared by the families.
// The groups of `hidden_groups` as the pattern matched them.
std::size_t read_groups(const Match& m, std::vector<HiddenRange>& hidden);
// The command-line argument that begins at the value group, unless it
// holds no secret.
std::size_t read_argument(const Match& m, std::vector<HiddenRange>& hidden);

// Appends [begin, end) to `hidden` unless it is empty, the stand-in
// already, or a value that holds no secret (a reference); quotes kept by
// the rule's way of hiding.
void hide_value(const Match& m, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden);

}  // namespace tw::redaction
