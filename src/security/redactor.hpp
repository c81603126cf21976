// Secret redaction: a fixed list of twelve regular-expression rules that
// replace passwords, keys and tokens in texts before they are stored
// (event messages, command lines, watched file contents), keeping enough
// context to show what was there. One switch turns all of them off.
#pragma once

#include <re2/re2.h>
#include <re2/set.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>


namespace tw {

struct RedactionRule {
    std::shared_ptr<const re2::RE2> regex;
    // RE2 rewrite text: \1 and \2 insert capture groups, the rest is literal.
    std::string replacement;
};

class Redactor {
public:
    Redactor(std::vector<RedactionRule> rules, bool enabled);

    // The text with every rule applied in order, each replacing all of its
    // non-overlapping matches in the output of the rule before it. A copy
    // of the text when redaction is off. Invalid UTF-8 is repaired first
    // (U+FFFD), so no byte can hide a secret from the rules.
    std::string redact(std::string_view text) const;

    const std::vector<RedactionRule>& rules() const { return rules_; }
    bool enabled() const { return enabled_; }

private:
    std::vector<RedactionRule> rules_;
    bool enabled_;
    // All patterns at once: a text none of them matches is returned as it
    // is after one scan instead of twelve.
    std::shared_ptr<const re2::RE2::Set> any_rule_;
};

// The twelve built-in rules with the `redact_secrets` switch. The patterns
// are fixed; one that fails to compile is an internal error.
Redactor builtin_redaction_rules(bool enabled);

}  // namespace tw
