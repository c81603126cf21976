// Secret redaction: rules that replace passwords, keys and tokens by
// "***" in texts before they are stored (event messages, command lines,
// event details, watched file contents), keeping enough context to show
// what was there. The twelve basic rules, and rules that follow
// principles, each in the file named after it: names (one principle for
// every syntax in which a name precedes its value), name-then-value
// arguments, command starts and the tool table, references (the values
// that are kept), SQL clauses, URL secrets, standard input, secret forms,
// credential files, Windows commands, and the ordinary lines kept. Every
// rule reads the value it hides whole, by the syntax it stands in, and
// leaves a value that is already "***" alone. Hiding a value can let
// another rule read what follows it differently (quotes pair up anew), so
// the rules run again until none hides anything more: redacting twice
// gives what redacting once gives. One switch turns all of them off.
#pragma once

#include <re2/set.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "security/redaction/rule.hpp"

namespace tw {

using redaction::RedactionRule;

class Redactor {
public:
    Redactor(std::vector<RedactionRule> added_rules, std::vector<RedactionRule> rules, bool enabled);

    // The text with every rule applied in order, the added rules first,
    // then the twelve; each replaces all of its non-overlapping matches in
    // the output of the rule before it. Such passes are repeated until one
    // changes nothing, at most kMaxPasses of them: the text is then as the
    // last pass left it. A copy of the text when redaction is off. Invalid
    // UTF-8 is repaired first (U+FFFD), so no byte can hide a secret from
    // the rules.
    std::string redact(std::string_view text) const;

    // `redact` of a text the caller gives up, done in place, so a text no
    // rule matches is neither copied nor written. False when nothing was
    // replaced (the text is then exactly as it was given); true when a
    // match was, even by the same characters.
    //
    // Only the rules that can match are run: one combined scan says which
    // rules match the text. After a rule changed the text, a rule still to
    // come may match where none did before, so the scan is repeated, unless
    // every such rule lacks one of its required patterns, which hiding a
    // value cannot add. A rule that matches nowhere replaces nothing, so the
    // result is that of every rule in order.
    //
    // After a pass that changed the text, one scan of the rules' gates says
    // whether another pass could change it: none is made when no gate
    // matches (a text whose values are all hidden already).
    bool redact_in_place(std::string& text) const;

    // `redact_in_place` running every rule over the whole text, pass after
    // pass until one changes nothing, without the combined scan and the
    // gates: the plain definition, against which the quicker form is
    // checked.
    bool redact_in_place_by_every_rule(std::string& text) const;

    // The most passes of the rules over one text. Two suffice for every
    // text known; the rest is a margin, not a loop without end.
    static constexpr std::size_t kMaxPasses = 4;

    // The twelve basic rules.
    const std::vector<RedactionRule>& rules() const { return rules_; }
    // The rules that follow principles (names, command starts and the tool
    // table, SQL clauses, URL secrets, standard input, …). They run before
    // the twelve, which could otherwise take the context a shape is known
    // by (rule 2 takes "(ConvertTo-SecureString" as the value of
    // "-Password"; rule 1 cuts a value at the ";" of "&amp;" or at an
    // escaped quote).
    const std::vector<RedactionRule>& added_rules() const { return added_rules_; }
    bool enabled() const { return enabled_; }

private:
    // The rules in the order they run, the added ones first.
    std::size_t rule_count() const { return added_rules_.size() + rules_.size(); }
    const RedactionRule& rule(std::size_t i) const {
        return i < added_rules_.size() ? added_rules_[i] : rules_[i - added_rules_.size()];
    }
    // The passes until the text is stable, each by the combined scan (after
    // the first, when a gate matches) or by every rule.
    bool redact_until_stable(std::string& text, bool by_scan) const;
    // One pass: whether it changed the text; `replaced` is set when a
    // match was replaced, perhaps by the same characters.
    bool pass_by_scan(std::string& text, bool& replaced) const;
    bool pass_by_every_rule(std::string& text, bool& replaced) const;
    // Whether some rule may still hide something in the text (false only
    // when a pass would change nothing).
    bool may_hide_more(const std::string& text) const;

    std::vector<RedactionRule> added_rules_;
    std::vector<RedactionRule> rules_;
    bool enabled_;
    // All patterns at once: the rules, numbered in the order they run, then
    // their required patterns. One scan of a text says which rules match it
    // and which required patterns occur in it.
    std::shared_ptr<const re2::RE2::Set> rule_set_;
    std::vector<std::size_t> required_owner_;  // rule of each required pattern, by its number past the rules
    std::vector<std::size_t> required_count_;  // required patterns of each rule
    // The rules' gates at once.
    std::shared_ptr<const re2::RE2::Set> gate_set_;
};

// The built-in rules with the `redact_secrets` switch. The patterns are
// fixed; one that fails to compile is an internal error.
Redactor builtin_redaction_rules(bool enabled);

}  // namespace tw
