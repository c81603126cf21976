#include "security/redaction/rule.hpp"

#include "core/process_exit.hpp"
#include "security/redaction/references.hpp"

namespace tw::redaction {

namespace {

RE2::Options rule_options() {
    RE2::Options options;
    // RE2 does not log errors itself; the error text goes into the abort message instead.
    options.set_log_errors(false);
    return options;
}

}  // namespace

[[noreturn]] void static_regex_failed(const std::string& detail) {
    abort_with_message("internal error: static redaction regex: " + detail);
}

std::shared_ptr<const re2::RE2> compile(const std::string& pattern) {
    auto regex = std::make_shared<const RE2>(pattern, rule_options());
    if (!regex->ok()) static_regex_failed(regex->error());
    return regex;
}

std::string not_stand_in(const std::string& first) {
    const std::string stars = R"re(\*(?:[^*]|\z)|\*\*(?:[^*]|\z)|\*\*\*[A-Za-z0-9])re";
    return "(?:" + (first.empty() ? std::string() : first + "|") + stars + R"re(|["'](?:[^*]|\z|)re" + stars + "))";
}

std::string quoted_not_stand_in(const std::string& q, const std::string& item, const std::string& plain_item) {
    // A quoted value that is exactly "***" matches neither branch, so it is not gated again.
    return q + R"re((?:\*{0,2}(?:(?:)re" + plain_item + ")(?:" + item + R"re()*)?|\*\*\*[A-Za-z0-9](?:)re" + item +
           ")*)" + q;
}

PatternAndGate with_value(const std::string& head, const std::string& first, const std::string& value) {
    return {head + value, head + not_stand_in(first)};
}

RedactionRule build_rule(RuleRow row, const std::vector<RedactionRule>& basic) {
    RedactionRule rule;
    rule.regex = compile(row.pattern);
    rule.gate = std::move(row.gate);
    rule.required = std::move(row.required);
    rule.reading = row.reading;
    rule.replacement = std::move(row.replacement);
    rule.hidden_groups = std::move(row.hidden_groups);
    rule.name_group = row.name_group;
    rule.value_group = row.value_group;
    rule.hides_quotes = row.hides_quotes;
    rule.secret_name = row.secret_name;
    // The basic rules must already be built. at() throws if defer_to is past their end.
    if (row.defer_to >= 0) rule.defer = basic.at(static_cast<std::size_t>(row.defer_to)).regex;
    rule.defer_at_name = row.defer_at_name;
    rule.hides_indented_block = row.hides_indented_block;
    rule.leaves_partly_hidden = row.leaves_partly_hidden;
    // A block's one line of *** (with indentation copied from another line)
    // is more than a value hidden in place.
    rule.hides_by_stars = row.hides_by_stars && !row.hides_indented_block;
    return rule;
}

void hide_value(const Match& m, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden) {
    if (end <= begin || is_stand_in(m.text, begin)) return;
    if (is_kept_value(std::string_view(m.text).substr(begin, end - begin))) return;
    // The flag passed is the inverse of hides_quotes.
    hidden.push_back({begin, end, !m.rule.hides_quotes});
}

std::size_t read_groups(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::size_t start = m.begin(0);
    for (int g : m.rule.hidden_groups) {
        if (!m.has(g)) continue;
        // A group is skipped when "***" occurs anywhere from the match's start to the group's end.
        if (m.rule.leaves_partly_hidden && m.text.substr(start, m.end(g) - start).find("***") != std::string::npos)
            continue;
        hide_value(m, m.begin(g), m.end(g), hidden);
    }
    return m.end(0);
}

std::size_t read_argument(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::size_t value = m.begin(m.rule.value_group);
    const std::size_t end = argument_end(m.text, value);
    hide_value(m, value, end, hidden);
    // The max keeps the next search from starting before the match's end when the argument stops
    // earlier.
    return std::max(m.end(0), end);
}

}  // namespace tw::redaction
