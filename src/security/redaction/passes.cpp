#include "security/redaction/redactor.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "security/redaction/rule.hpp"
#include "util/text.hpp"

namespace tw {

using namespace redaction;

namespace {

// A hidden value: ***, inside the quotes it began with when it keeps
// them.
void append_hidden(std::string& out, std::string_view value, bool keep_quotes) {
    if (keep_quotes && !value.empty() && (value.front() == '"' || value.front() == '\'')) {
        out += value.front();
        out += "***";
        out += value.front();
        return;
    }
    out += "***";
}

bool blank_line(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// The lines from `pos` on that are blank or indented past `column`: the
// end of the last indented one (before its line break), and its first
// line's indentation. No end when no line is indented past the column.
std::optional<std::size_t> indented_block_end(std::string_view text, std::size_t pos, std::size_t column,
                                              std::string_view& indentation) {
    std::optional<std::size_t> end;
    while (pos < text.size()) {
        const std::size_t line_end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = text.substr(pos, line_end - pos);
        if (!blank_line(line)) {
            const std::size_t indent = std::min(line.find_first_not_of(" \t"), line.size());
            if (indent <= column) break;
            if (!end) indentation = line.substr(0, indent);
            end = pos + (line.back() == '\r' ? line.size() - 1 : line.size());
        }
        pos = line_end + 1;
    }
    return end;
}

struct Applied {
    bool replaced = false;  // a match was replaced, perhaps by the same characters
    bool changed = false;   // the text is not what it was
};

std::size_t offset(const std::string& text, const re2::StringPiece& piece) {
    return static_cast<std::size_t>(piece.data() - text.data());
}

// Replaces every non-overlapping match of the rule, left to right, except
// the matches whose name the rule keeps and those it leaves to another.
Applied apply_rule(std::string& text, const RedactionRule& rule) {
    Applied applied;
    const int groups = 1 + rule.regex->NumberOfCapturingGroups();
    std::vector<re2::StringPiece> match(static_cast<std::size_t>(groups));
    const re2::StringPiece input(text);
    std::string out;
    std::vector<HiddenRange> hidden;
    std::size_t pos = 0;     // where the next search starts
    std::size_t copied = 0;  // what of the text `out` already stands for
    while (pos <= text.size() && rule.regex->Match(input, pos, text.size(), RE2::UNANCHORED, match.data(), groups)) {
        const std::size_t start = offset(text, match[0]);
        std::size_t end = start + match[0].size();
        const re2::StringPiece name = match[static_cast<std::size_t>(rule.name_group)];
        if (end == start) {
            // No pattern matches the empty text; step over one byte if one did.
            pos = end + 1;
            continue;
        }
        // A name that holds no secret: the search goes on after it.
        if (rule.secret_name && name.data() != nullptr &&
            !rule.secret_name(text, offset(text, name), offset(text, name) + name.size())) {
            pos = std::max(offset(text, name) + name.size(), start + 1);
            continue;
        }
        // A value that another rule hides in its own way is left to it:
        // where that rule matches within the line (it reads no value past
        // the line's end; a quote closed only on a later line, which this
        // very rule may hide, does not count).
        if (rule.defer) {
            const std::size_t at = rule.defer_at_name ? offset(text, name) : start;
            // (Within as much of the line as a value's reading reaches: a
            // value found at all is found there.)
            const std::size_t window = std::min(text.size() - at, kReach);
            const std::size_t newline = std::string_view(text).substr(at, window).find('\n');
            const std::size_t line_stop = newline == std::string_view::npos ? at + window : at + newline;
            if (rule.defer->Match(input, at, line_stop, RE2::ANCHOR_START, nullptr, 0)) {
                pos = rule.defer_at_name ? offset(text, name) + name.size() : end;
                continue;
            }
        }
        // A block key hides the lines indented past it; without such lines
        // there is nothing to hide.
        std::string_view indentation;
        std::optional<std::size_t> block_end;
        if (rule.hides_indented_block) {
            const std::size_t newline = text.rfind('\n', start);
            const std::size_t line_start = newline == std::string::npos ? 0 : newline + 1;
            const auto column = offset(text, name) - line_start;
            block_end = indented_block_end(text, end, column, indentation);
            if (!block_end || is_stand_in(text, end + indentation.size())) {
                pos = end;
                continue;
            }
        }
        hidden.clear();
        if (!block_end && rule.reading != nullptr) {
            end = rule.reading(Match{text, rule, match}, hidden);
            if (hidden.empty()) {
                pos = std::max(end, start + 1);
                continue;
            }
            std::sort(hidden.begin(), hidden.end(),
                      [](const HiddenRange& a, const HiddenRange& b) { return a.begin < b.begin; });
        }
        out.append(text, copied, start - copied);
        const std::size_t rendered = out.size();
        if (block_end) {
            out.append(text, start, end - start);
            out.append(indentation);
            out += "***";
            end = *block_end;
        } else if (rule.reading != nullptr) {
            std::size_t from = start;
            for (const HiddenRange& h : hidden) {
                if (h.begin < from) continue;  // overlaps one already hidden
                out.append(text, from, h.begin - from);
                append_hidden(out, std::string_view(text).substr(h.begin, h.end - h.begin), h.keep_quotes);
                from = h.end;
            }
            end = std::max(end, from);
            out.append(text, from, end - from);
        } else {
            rule.regex->Rewrite(&out, rule.replacement, match.data(), groups);
        }
        applied.replaced = true;
        if (out.compare(rendered, std::string::npos, text, start, end - start) != 0) applied.changed = true;
        copied = end;
        pos = end;
    }
    if (applied.changed) {
        out.append(text, copied, std::string::npos);
        text = std::move(out);
    }
    return applied;
}

}  // namespace

namespace {

// The combined scan holds every rule at once; its automaton gets room
// enough that ordinary texts never exhaust it (when one does, every rule
// is run).
RE2::Options set_options() {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    return options;
}

std::shared_ptr<const RE2::Set> compile_set(const std::vector<std::string>& patterns) {
    auto set = std::make_shared<RE2::Set>(set_options(), RE2::UNANCHORED);
    for (const std::string& pattern : patterns) {
        std::string error;
        if (set->Add(pattern, &error) < 0) static_regex_failed(error);
    }
    if (!set->Compile()) static_regex_failed("compiling a combined scan");
    return set;
}

}  // namespace

Redactor::Redactor(std::vector<RedactionRule> added_rules, std::vector<RedactionRule> rules, bool enabled)
    : added_rules_(std::move(added_rules)), rules_(std::move(rules)), enabled_(enabled) {
    std::vector<std::string> patterns;
    std::vector<std::string> gates;
    for (std::size_t i = 0; i < rule_count(); ++i) {
        patterns.push_back(rule(i).regex->pattern());
        gates.push_back(rule(i).gate.empty() ? rule(i).regex->pattern() : rule(i).gate);
    }
    required_count_.assign(rule_count(), 0);
    for (std::size_t i = 0; i < rule_count(); ++i)
        for (const std::string& pattern : rule(i).required) {
            patterns.push_back(pattern);
            required_owner_.push_back(i);
            ++required_count_[i];
        }
    rule_set_ = compile_set(patterns);
    gate_set_ = compile_set(gates);
}

std::string Redactor::redact(std::string_view text) const {
    std::string out(text);
    redact_in_place(out);
    return out;
}

namespace {

// Repairs invalid UTF-8 (a replacement of its own).
bool repair_utf8(std::string& text) {
    if (is_valid_utf8(text)) return false;
    text = to_valid_utf8(text);
    return true;
}

}  // namespace

bool Redactor::redact_in_place_by_every_rule(std::string& text) const { return redact_until_stable(text, false); }

bool Redactor::redact_in_place(std::string& text) const { return redact_until_stable(text, true); }

bool Redactor::redact_until_stable(std::string& text, bool by_scan) const {
    if (!enabled_) return false;
    bool replaced = repair_utf8(text);
    // A pass that changed nothing leaves the text as the next would; the
    // gates say so before the pass is made.
    for (std::size_t pass = 0; pass < kMaxPasses; ++pass) {
        if (by_scan && pass > 0 && !may_hide_more(text)) break;
        if (!(by_scan ? pass_by_scan(text, replaced) : pass_by_every_rule(text, replaced))) break;
    }
    return replaced;
}

bool Redactor::may_hide_more(const std::string& text) const {
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    // Without a list of matches, the scan stops at the first one.
    return gate_set_->Match(text, nullptr, &info) || info.kind != RE2::Set::kNoError;
}

bool Redactor::pass_by_every_rule(std::string& text, bool& replaced) const {
    bool changed = false;
    for (std::size_t i = 0; i < rule_count(); ++i) {
        const Applied applied = apply_rule(text, rule(i));
        replaced = applied.replaced || replaced;
        changed = applied.changed || changed;
    }
    return changed;
}

bool Redactor::pass_by_scan(std::string& text, bool& replaced) const {
    const std::size_t count = rule_count();

    // From the last scan of the text, for each rule from `from` on: whether
    // it matches, and whether one of its required patterns is missing. A
    // scan that ran out of room says every rule matches.
    std::vector<int> found;
    std::vector<char> matching(count, 0);
    std::vector<char> lacking(count, 0);
    std::vector<std::size_t> occurring(count, 0);
    auto scan = [&](std::size_t from) {
        RE2::Set::ErrorInfo info{RE2::Set::kNoError};
        const bool scanned = rule_set_->Match(text, &found, &info) || info.kind == RE2::Set::kNoError;
        std::fill(occurring.begin(), occurring.end(), 0);
        if (scanned)
            for (int id : found)
                if (static_cast<std::size_t>(id) >= count) ++occurring[required_owner_[static_cast<std::size_t>(id) - count]];
        for (std::size_t i = from; i < count; ++i) {
            matching[i] = !scanned;
            lacking[i] = scanned && occurring[i] < required_count_[i];
        }
        if (scanned)
            for (int id : found)
                if (static_cast<std::size_t>(id) >= from && static_cast<std::size_t>(id) < count)
                    matching[static_cast<std::size_t>(id)] = 1;
    };

    // A rule that matches nowhere replaces nothing. After a rule changed the
    // text, a later rule may match where none did before: the text is
    // scanned again unless each later rule that did not match lacks a
    // required pattern, and the change only hid values (it cannot add one).
    scan(0);
    bool changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!matching[i]) continue;
        const Applied applied = apply_rule(text, rule(i));
        replaced = applied.replaced || replaced;
        if (!applied.changed) continue;
        changed = true;
        const bool only_hid = rule(i).hides_by_stars;
        for (std::size_t j = i + 1; j < count; ++j)
            if (!matching[j] && !(only_hid && lacking[j])) {
                scan(i + 1);
                break;
            }
    }
    return changed;
}

}  // namespace tw
