// Secret redaction: fixed lists of regular-expression rules that replace
// passwords, keys and tokens in texts before they are stored (event
// messages, command lines, event details, watched file contents), keeping
// enough context to show what was there. Twelve rules cover the shapes of
// Unix tools and files; the Windows rules cover those of Windows servers
// (net user and net use, PowerShell, XML configuration, connection strings,
// camel-case names). One switch turns all of them off.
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
    // When set, a match whose capture group `name_group` (the name of the
    // value) this pattern matches whole is left as it is: names of values
    // that are public by nature, such as publicKeyToken.
    std::shared_ptr<const re2::RE2> keep;
    int name_group = 0;
};

class Redactor {
public:
    Redactor(std::vector<RedactionRule> windows_rules, std::vector<RedactionRule> rules, bool enabled);

    // The text with every rule applied in order, the Windows rules first,
    // then the twelve; each replaces all of its non-overlapping matches in
    // the output of the rule before it. A copy of the text when redaction
    // is off. Invalid UTF-8 is repaired first (U+FFFD), so no byte can hide
    // a secret from the rules.
    std::string redact(std::string_view text) const;

    // `redact` of a text the caller gives up, done in place, so a text no
    // rule matches is neither copied nor written. False when nothing was
    // replaced (the text is then exactly as it was given); true when a
    // match was, even by the same characters.
    bool redact_in_place(std::string& text) const;

    // The twelve rules.
    const std::vector<RedactionRule>& rules() const { return rules_; }
    // The rules for the secret shapes of Windows servers. They run before
    // the twelve, which could otherwise take the context a shape is known
    // by (rule 2 takes "(ConvertTo-SecureString" as the value of
    // "-Password"; rule 1 cuts a value at the ";" of "&amp;").
    const std::vector<RedactionRule>& windows_rules() const { return windows_rules_; }
    bool enabled() const { return enabled_; }

private:
    std::vector<RedactionRule> windows_rules_;
    std::vector<RedactionRule> rules_;
    bool enabled_;
    // All patterns at once: a text none of them matches is returned as it
    // is after one scan instead of one per rule.
    std::shared_ptr<const re2::RE2::Set> any_rule_;
};

// The built-in rules with the `redact_secrets` switch. The patterns are
// fixed; one that fails to compile is an internal error.
Redactor builtin_redaction_rules(bool enabled);

}  // namespace tw
