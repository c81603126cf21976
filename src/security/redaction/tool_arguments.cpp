/*
 * Finds passwords given on the command line to the tools of password_tools(). tool_rules builds
 * one pattern from every tool name, and its reading, read_tool, hands each matched name to
 * find_tool_passwords. That function checks through word_holding that the name begins a command,
 * collects the command's words with command_arguments (unpacking Start-Process's argument list),
 * and walks them against each matching tool's options, gathering the rest as positional words for
 * hide_positional. Quoted words and commands the tool runs are searched again through
 * find_nested_tools, to a depth of three. find_logon_password is shared with the Oracle logon rule
 * of the secret forms.
 */
#include "security/redaction/tool_arguments.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "security/redaction/command_starts.hpp"
#include "security/redaction/names.hpp"
#include "security/redaction/references.hpp"
#include "security/redaction/tool_table.hpp"
#include "util/text.hpp"

namespace tw::redaction {

namespace {

// Tools run on Windows, and names given with an extension, compare in any letter case; the others
// compare exactly.
bool equal_case(std::string_view a, std::string_view b, bool any_case) { return any_case ? ascii_iequals(a, b) : a == b; }

// A word shorter than the prefix never matches, so a bare "-" cannot match an option such as "-p".
bool starts_with_case(std::string_view word, std::string_view prefix, bool any_case) {
    return word.size() >= prefix.size() && equal_case(word.substr(0, prefix.size()), prefix, any_case);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

struct Word {
    std::size_t begin;
    std::size_t end;
};

void hide_word(std::string_view text, Word w, std::vector<HiddenRange>& hidden) {
    const std::string_view value = text.substr(w.begin, w.end - w.begin);
    // rar's -p- says "no password".
    if (value.empty() || value == "-" || is_kept_value(value) || is_stand_in(text, w.begin)) return;
    hidden.push_back({w.begin, w.end, true});
}

// user:secret (or user,secret): what follows the separator, a closing
// quote kept.
void hide_after(std::string_view text, Word w, char separator, std::vector<HiddenRange>& hidden) {
    // A quoted word keeps its closing quote: for "alice:pw" the range is just pw. The separator
    // search is bounded by the word's end, so a ":" in a later word is never taken. A word with no
    // separator, or nothing after it, hides nothing.
    const bool quoted = is_quote(text[w.begin]);
    const std::size_t at = text.substr(0, w.end).find(separator, w.begin);
    if (at == std::string_view::npos || at + 1 >= w.end) return;
    std::size_t end = w.end;
    if (quoted && text[end - 1] == text[w.begin] && end - 1 > at + 1) --end;
    hide_word(text, {at + 1, end}, hidden);
}

// NAME=VALUE, NAME a word of letters, digits, '_' and '-'.
bool is_key_value(std::string_view w) {
    // "KEY=v" is a pair; "=v" (k is 0) and "KEY" (no "=") are not.
    std::size_t k = 0;
    while (k < w.size() && (std::isalnum(static_cast<unsigned char>(w[k])) || w[k] == '_' || w[k] == '-')) ++k;
    return k > 0 && k < w.size() && w[k] == '=';
}

// The words inside one argument that holds a command's arguments
// (Start-Process's -ArgumentList): a quoted text split at blanks, or a
// list of elements split at commas (each perhaps quoted), without @( ).
std::vector<Word> words_inside(std::string_view text, Word w) {
    // For @('-U','sa','-P','pw') the @( ) is dropped and the commas give four elements. For '-U sa
    // -P pw' there is one element, so the quoted text is split at blanks. Anything else is
    // returned as the single word it is.
    std::vector<Word> out;
    std::size_t b = w.begin, e = w.end;
    if (e - b >= 3 && text.substr(b, 2) == "@(" && text[e - 1] == ')') {
        b += 2;
        --e;
    }
    // A list of elements: commas outside quotes.
    std::vector<Word> elements;
    std::size_t from = b;
    // Running to k == e flushes the last element, which has no comma after it.
    for (std::size_t k = b; k <= e; ++k) {
        if (k == e || text[k] == ',') {
            if (k > from) elements.push_back({from, k});
            from = k + 1;
        } else if (is_quote(text[k])) {
            // A quoted element is skipped to its closing quote (k lands there after ++k), so
            // commas inside quotes do not split. This only happens when that quote closes within
            // the argument.
            const std::size_t q = quoted_end(text, k);
            if (q != std::string_view::npos && q <= e) k = q - 1;
        }
    }
    // A single element falls through: it may be one quoted text to split at blanks.
    if (elements.size() > 1) return elements;
    // One quoted text: its words.
    if (e - b >= 2 && is_quote(text[b]) && text[e - 1] == text[b]) {
        std::size_t pos = b + 1;
        const std::size_t stop = e - 1;
        while (pos < stop) {
            while (pos < stop && is_blank(text[pos])) ++pos;
            if (pos >= stop) break;
            // The end is capped at the closing quote so the last inner word never takes it in.
            const std::size_t end = std::min(argument_end(text, pos), stop);
            if (end == pos) break;
            out.push_back({pos, end});
            pos = end;
        }
        return out;
    }
    return {w};
}

// The program name of the table at [name_begin, name_end) (an extension
// included), the word that holds it, and whether it begins a command.
std::size_t word_holding(std::string_view text, std::size_t name_begin, std::size_t name_end) {
    // Returns where the word holding the name begins, or npos when the name is only a tail of some
    // other word. A name followed by a quote starts its word at the matching quote earlier on the
    // same line; otherwise the start is found by walking back to a blank, a separator or a quote.
    std::size_t word_begin = name_begin;
    if (name_end < text.size() && is_quote(text[name_end])) {
        // Searching back from name_begin - 1 keeps the quote found strictly before the name; when
        // name_begin is 0, q < name_begin rejects any hit.
        const std::size_t q = text.rfind(text[name_end], name_begin == 0 ? 0 : name_begin - 1);
        const std::size_t line = text.rfind('\n', name_begin == 0 ? 0 : name_begin - 1);
        if (q != std::string_view::npos && (line == std::string_view::npos || q > line) && q < name_begin) word_begin = q;
    } else {
        while (word_begin > 0 && !is_blank(text[word_begin - 1]) && !separates_commands(text[word_begin - 1]) &&
               !is_quote(text[word_begin - 1]))
            --word_begin;
    }
    // "C:\Tools\sqlcmd.exe" passes because "\" precedes the name. "FOO=sqlcmd" returns npos
    // because "=" does.
    if (word_begin < name_begin) {
        // A folder before the name (C:\Tools\sqlcmd.exe, /usr/bin/ldapsearch),
        // or cmd's "@" that keeps a command from being echoed.
        const char before = text[name_begin - 1];
        const bool echo_off = before == '@' && word_begin == name_begin - 1;
        if (before != '/' && before != '\\' && !is_quote(before) && !echo_off) return std::string_view::npos;
    }
    return word_begin;
}

// The words of the command after the program's name, to the command's
// end; the arguments of Start-Process's -ArgumentList (or its first
// positional argument) in place of the list.
struct CommandArguments {
    std::vector<Word> words;  // the arguments as the tool reads them
    std::vector<Word> raw;    // the command's words as they stand
    std::size_t end = 0;      // where the command ends
};

// Reads the command's words from just after the program name up to `limit`, and never more than
// kReach characters. Reading stops at a line break, a shell operator, or a word that closes the
// command. `raw` keeps the words as written; `words` is the same list unless Start-Process runs
// the program.
CommandArguments command_arguments(std::string_view text, std::size_t pos, std::size_t limit, bool start_process) {
    CommandArguments out;
    std::vector<Word>& raw = out.raw;
    // Skips the quote that closes a quoted program path, as in "C:\bin\sqlcmd.exe" -P pw.
    if (pos < limit && is_quote(text[pos])) ++pos;
    limit = std::min(limit, pos + kReach);
    while (pos < limit) {
        while (pos < limit && is_blank(text[pos])) ++pos;
        if (pos >= limit || text[pos] == '\n' || text[pos] == '\r') break;
        std::size_t end = std::min(argument_end(text, pos), limit);
        if (end == pos) break;
        const std::string_view w = text.substr(pos, end - pos);
        if (is_shell_operator(w)) break;
        // A ";", or a ")" or backquote that closes the group the command
        // stands in, ends the command (and is no part of the word).
        const bool ends = w.size() > 1 && (w.back() == ';' || (w.back() == ')' && w.find('(') == std::string_view::npos) ||
                                           (w.back() == '`' && std::count(w.begin(), w.end(), '`') % 2 == 1));
        // The closing character is left out of the word, so it is never hidden with a value.
        if (ends) --end;
        raw.push_back({pos, end});
        pos = end;
        if (ends) break;
    }
    // With no words, the command ends where reading stopped.
    out.end = raw.empty() ? pos : raw.back().end;
    if (!start_process) {
        out.words = raw;
        return out;
    }
    std::vector<Word>& words = out.words;
    // Only the first word that is not an option, and only before any -ArgumentList, is read as the
    // positional argument list.
    bool positional_list = true;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const std::string_view w = text.substr(raw[i].begin, raw[i].end - raw[i].begin);
        // Both spellings of the argument-list option are matched in any case. The word after them
        // is expanded in place and skipped.
        const bool list_option = equal_case(w, "-ArgumentList", true) || equal_case(w, "-Args", true);
        if (list_option && i + 1 < raw.size()) {
            const std::vector<Word> inside = words_inside(text, raw[i + 1]);
            words.insert(words.end(), inside.begin(), inside.end());
            ++i;
        } else if (positional_list && w.front() != '-') {
            const std::vector<Word> inside = words_inside(text, raw[i]);
            words.insert(words.end(), inside.begin(), inside.end());
            positional_list = false;
        } else {
            words.push_back(raw[i]);
        }
        if (list_option) positional_list = false;
    }
    return out;
}

// A tool's name with one of the extensions its programs are run by.
bool names_tool(const Tool& tool, std::string_view stem, bool any_case) {
    for (std::string_view n : tool.names)
        if (equal_case(stem, n, tool.windows || any_case)) return true;
    return false;
}

// Handles the values a tool takes by position rather than after an option. The rule used is chosen
// by tool.positional.
void hide_positional(std::string_view text, const Tool& tool, const std::vector<Word>& words,
                     const std::vector<Word>& positional, std::vector<HiddenRange>& hidden) {
    auto word_text = [&](const Word& w) { return text.substr(w.begin, w.end - w.begin); };
    switch (tool.positional) {
        case Positional::None: break;
        // The words hold switches, then a file, a user and a password, or only a user and a
        // password when a switch holds "n". The password is hidden only when a switch holds "b".
        // With "-bB file alice pw", args is [file, alice, pw] and index 2 gives pw; with "-nb
        // alice pw", index 1 gives pw.
        case Positional::BatchUserPassword: {
            bool batch = false, no_file = false;
            std::vector<Word> args;
            for (std::size_t i = 0; i < positional.size(); ++i) {
                const std::string_view w = word_text(positional[i]);
                if (w.front() == '-') {
                    // -C and -r take a separate number, which must not be counted as a file, user
                    // or password.
                    if (w == "-C" || w == "-r") ++i;  // the cost or rounds
                    else {
                        batch = batch || w.find('b') != std::string_view::npos;
                        no_file = no_file || w.find('n') != std::string_view::npos;
                    }
                } else {
                    args.push_back(positional[i]);
                }
            }
            const std::size_t at = no_file ? 1 : 2;
            if (batch && at < args.size()) hide_word(text, args[at], hidden);
            break;
        }
        // The word after the first //host or \\host path is hidden unless it is an option; later
        // paths are not looked at.
        case Positional::AfterService:
            for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                const std::string_view w = word_text(words[i]);
                if (unquoted(w).substr(0, 2) == "//" || unquoted(w).substr(0, 2) == "\\\\") {
                    const std::string_view next = word_text(words[i + 1]);
                    if (next.front() != '-') hide_word(text, words[i + 1], hidden);
                    break;
                }
            }
            break;
        // A logon is looked for in the first positional word, in a word after "target", "catalog"
        // or "auxiliary", and in any word starting "userid=".
        case Positional::Logon:
            for (std::size_t i = 0; i < positional.size(); ++i) {
                const std::string_view before = i > 0 ? word_text(positional[i - 1]) : std::string_view();
                if (i == 0 || equal_case(before, "target", true) || equal_case(before, "catalog", true) ||
                    equal_case(before, "auxiliary", true) || starts_with_case(word_text(positional[i]), "userid=", true))
                    find_logon_password(text, positional[i].begin, positional[i].end, hidden);
            }
            break;
        // Hides the positional words at the indexes in tool.nth, counted from 0. When the tool's
        // pairs option is given, KEY=VALUE words are left out of the count. So is the option's
        // separate value, when the option stands as a word of its own. With nth {1} and args
        // [host, pw], pw is hidden.
        case Positional::Nth: {
            bool pairs = false;
            std::size_t option_value = std::string_view::npos;  // where the option's separate value begins
            for (std::size_t i = 0; i < words.size() && !tool.pairs_option.empty(); ++i) {
                const std::string_view option = word_text(words[i]);
                const std::size_t dashes = option.substr(0, 2) == "--" ? 2 : option.substr(0, 1) == "-" ? 1 : 0;
                // Any word that starts with one or two dashes and then the pairs option's name
                // counts, in exact case.
                if (dashes == 0 || option.substr(dashes, tool.pairs_option.size()) != tool.pairs_option) continue;
                pairs = true;
                if (option.size() == dashes + tool.pairs_option.size() && i + 1 < words.size())
                    option_value = words[i + 1].begin;
            }
            std::vector<Word> args;
            for (const Word& w : positional)
                if (w.begin != option_value && (!pairs || !is_key_value(word_text(w)))) args.push_back(w);
            for (int n : tool.nth)
                if (static_cast<std::size_t>(n) < args.size()) hide_word(text, args[static_cast<std::size_t>(n)], hidden);
            break;
        }
        // Only "set NAME VALUE" with a password name hides VALUE; words after it are ignored.
        case Positional::ConfigureSet:
            if (positional.size() >= 3 && word_text(positional[0]) == "set" &&
                is_password_name(word_text(positional[1])))
                hide_word(text, positional[2], hidden);
            break;
        // env:NAME and variable:NAME, with leading slashes removed, name the same variable as
        // NAME. A first word holding "=" is an assignment, not a name.
        case Positional::NameValue: {
            // NAME VALUE, NAME perhaps env:NAME (a PowerShell drive).
            if (positional.size() < 2) break;
            std::string_view name = unquoted(word_text(positional[0]));
            const std::size_t colon = name.find(':');
            if (colon != std::string_view::npos && (equal_case(name.substr(0, colon), "env", true) ||
                                                    equal_case(name.substr(0, colon), "variable", true))) {
                name = name.substr(colon + 1);
                while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.remove_prefix(1);
            }
            if (name.find('=') == std::string_view::npos && is_password_name(name))
                hide_word(text, positional[1], hidden);
            break;
        }
        // Hides the data of /d only when the /v value name is a password name. A later /v or /d
        // overrides an earlier one, and a switch in the last word has no value to read.
        case Positional::RegistryData: {
            bool secret_name = false;
            std::size_t data = words.size();
            for (std::size_t i = 0; i + 1 < words.size(); ++i) {
                const std::string_view w = word_text(words[i]);
                if (equal_case(w, "/v", true) || equal_case(w, "-v", true))
                    secret_name = is_password_name(unquoted(word_text(words[i + 1])));
                if (equal_case(w, "/d", true) || equal_case(w, "-d", true)) data = i + 1;
            }
            if (secret_name && data < words.size()) hide_word(text, words[data], hidden);
            break;
        }
    }
}

// For the program name at [name_begin, name_end) (an extension included):
// when it begins a command (read up to `limit` at the most), appends the
// ranges of the passwords given to
// it, and those of the commands its command holds. Returns where its
// command ends (the name's end when it begins none).
std::size_t find_tool_passwords(std::string_view text, std::size_t name_begin, std::size_t name_end,
                                std::size_t limit, std::vector<HiddenRange>& hidden, int depth);

// The tools named inside [begin, end), their commands read no further: a
// command given in quotes to
// another (schtasks /tr "…", cmd /c "…"), or run by a tool that runs
// commands (psexec \\srv01 … sqlcmd …).
void find_nested_tools(std::string_view text, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden,
                       int depth) {
    // The first tool row's pattern is compiled once and reused. Group 1 is the name and group 2
    // the optional extension.
    static const std::shared_ptr<const re2::RE2> regex = compile(tool_rules().front().pattern);
    re2::StringPiece groups[3];
    const re2::StringPiece input(text.data(), text.size());
    std::size_t pos = begin;
    // Matching stays within [begin, end), and nested commands are read no further than `end`.
    while (pos < end && regex->Match(input, pos, end, RE2::UNANCHORED, groups, 3)) {
        const std::size_t name = static_cast<std::size_t>(groups[1].data() - text.data());
        const std::size_t name_end =
            groups[2].data() != nullptr ? static_cast<std::size_t>(groups[2].data() - text.data()) + groups[2].size()
                                        : name + groups[1].size();
        // The search resumes after the nested command, or after the name when it begins none, so a
        // name is never matched twice.
        pos = std::max(name_end, find_tool_passwords(text, name, name_end, end, hidden, depth));
    }
}

// Recursive reader behind read_tool and find_nested_tools. `depth` counts the nesting levels
// already entered.
std::size_t find_tool_passwords(std::string_view text, std::size_t name_begin, std::size_t name_end,
                                std::size_t limit, std::vector<HiddenRange>& hidden, int depth) {
    // The program's name without its extension, and the tools that bear it.
    std::size_t stem_end = name_end;
    bool any_case = false;
    // Strips a final .exe, .bat, .cmd or .jar from the stem. Giving any one of them makes option
    // and name comparisons ignore case.
    for (std::string_view extension : {".exe", ".bat", ".cmd", ".jar"})
        if (name_end - name_begin > extension.size() &&
            equal_case(text.substr(name_end - extension.size(), extension.size()), extension, true)) {
            stem_end -= extension.size();
            any_case = true;
        }
    const std::string_view stem = text.substr(name_begin, stem_end - name_begin);

    const std::size_t word_begin = word_holding(text, name_begin, name_end);
    // A name that does not begin a command hides nothing. Returning its end lets the caller's
    // search go on right after it.
    if (word_begin == std::string_view::npos || !begins_command(text, word_begin)) return name_end;

    const CommandArguments command =
        command_arguments(text, name_end, limit, run_by_start_process(text, word_begin));
    const std::vector<Word>& words = command.words;
    auto word_text = [&](const Word& w) { return unquoted(text.substr(w.begin, w.end - w.begin)); };

    bool named = false;
    // Every tool bearing the name is tried in turn over the same words, so each of their option
    // sets applies.
    for (const Tool& tool : password_tools()) {
        if (!names_tool(tool, stem, any_case)) continue;
        named = true;
        const bool option_case = tool.windows || any_case;

        std::size_t subcommand_seen = 0;
        std::vector<Word> positional;
        for (std::size_t i = 0; i < words.size(); ++i) {
            const std::string_view w = word_text(words[i]);
            if (w.empty()) continue;
            // The subcommand words must appear in order, in any case. Words before the last of
            // them are skipped, and a tool whose subcommand is incomplete is skipped at the end.
            if (subcommand_seen < tool.subcommand.size()) {
                if (equal_case(w, tool.subcommand[subcommand_seen], true)) ++subcommand_seen;
                continue;
            }
            bool option = false;
            // The first option of the tool that matches a word decides how it is read.
            for (const Option& o : tool.options) {
                const char switch_char = o.name.front();
                const bool exact = equal_case(w, o.name, option_case);
                // Skips the option's separate value so it is not gathered as a positional word.
                if (o.form == Form::Value && exact) {
                    ++i;
                    option = true;
                    break;
                }
                if ((o.form == Form::Separate || o.form == Form::Both) && exact) {
                    // o.skip counts words between the option and its value. A value starting with
                    // "-" or the option's own switch character is another option and stays
                    // visible, but the words are skipped all the same.
                    const std::size_t at = i + 1 + static_cast<std::size_t>(o.skip);
                    if (at < words.size()) {
                        const std::string_view next = word_text(words[at]);
                        if (!next.empty() && next.front() != switch_char && next.front() != '-')
                            hide_word(text, words[at], hidden);
                    }
                    i += 1 + static_cast<std::size_t>(o.skip);
                    option = true;
                    break;
                }
                if ((o.form == Form::Glued || o.form == Form::Both) && w.size() > o.name.size() &&
                    starts_with_case(w, o.name, option_case)) {
                    // For -pSecret with the option -p, the range starts after "-p", moved on by
                    // one when the word is quoted. For --password=pw, the "=" is skipped as well.
                    // A quoted word keeps its closing quote.
                    std::size_t from = words[i].begin + o.name.size() + (is_quote(text[words[i].begin]) ? 1 : 0);
                    if (text[from] == '=') ++from;
                    std::size_t end = words[i].end;
                    if (is_quote(text[words[i].begin]) && end > from) --end;
                    hide_word(text, {from, end}, hidden);
                    option = true;
                    break;
                }
                // /p:pw hides pw; a colon with nothing after it is not matched.
                if (o.form == Form::Colon && w.size() > o.name.size() + 1 && starts_with_case(w, o.name, option_case) &&
                    w[o.name.size()] == ':') {
                    hide_word(text, {words[i].begin + o.name.size() + 1, words[i].end}, hidden);
                    option = true;
                    break;
                }
                // The user and secret come either in the next word or glued after "=". Only the
                // part after ":" (or "," for the comma form) is hidden.
                if (o.form == Form::UserSecret || o.form == Form::UserComma) {
                    const char separator = o.form == Form::UserSecret ? ':' : ',';
                    if (exact && i + 1 < words.size()) {
                        hide_after(text, words[i + 1], separator, hidden);
                        ++i;
                        option = true;
                        break;
                    }
                    if (w.size() > o.name.size() + 1 && starts_with_case(w, o.name, option_case) && w[o.name.size()] == '=') {
                        hide_after(text, {words[i].begin + o.name.size() + 1, words[i].end}, separator, hidden);
                        option = true;
                        break;
                    }
                }
            }
            if (option) continue;
            // For Windows tools, short switches such as /v or /f (three characters at most) are
            // not positional; longer words starting with "/", such as paths, are.
            if (w.front() != '-' && !(tool.windows && w.front() == '/' && w.size() <= 3)) positional.push_back(words[i]);
            else if (tool.positional == Positional::BatchUserPassword || tool.positional == Positional::RegistryData)
                positional.push_back(words[i]);  // these read their switches themselves
        }
        if (subcommand_seen < tool.subcommand.size()) continue;
        hide_positional(text, tool, words, positional, hidden);
    }
    // A name of the table in another letter case is another program (env
    // is no Dockerfile's ENV): the search goes on after it.
    if (!named) return name_end;
    // Commands the tool's command holds: in quotes, or run by the tool.
    if (depth < 3) {
        // Each raw word holding a quote is searched for tools, bounded by that word.
        for (const Word& w : command.raw)
            if (std::find_if(text.begin() + static_cast<std::ptrdiff_t>(w.begin), text.begin() + static_cast<std::ptrdiff_t>(w.end),
                             is_quote) != text.begin() + static_cast<std::ptrdiff_t>(w.end))
                find_nested_tools(text, w.begin, w.end, hidden, depth + 1);
        // For a tool that runs commands, program_word finds the program it runs. When that is not
        // the first word, the search runs from it to the command's end.
        if (runs_a_command(stem)) {
            const std::vector<CommandWord> own = command_words(text, word_begin, command.end);
            const std::size_t program = program_word(text, own);
            if (program > 0 && program < own.size())
                find_nested_tools(text, own[program].begin, command.end, hidden, depth + 1);
        }
    }
    return std::max(name_end, command.end);
}

// Builds the pattern alternation from every tool name, in table order. Only "." and "+" are
// escaped, so the names must hold no other pattern metacharacters.
std::string name_alternation() {
    std::string out;
    for (const Tool& tool : password_tools())
        for (std::string_view n : tool.names) {
            if (!out.empty()) out += '|';
            for (char c : n) {
                if (c == '.' || c == '+') out += '\\';
                out += c;
            }
        }
    return out;
}

// Reads with no limit but the text's end. It then sorts the whole hidden vector by start and keeps
// only the first range for each start, including ranges added before this call.
std::size_t read_tool(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::size_t name = m.begin(1);
    const std::size_t name_end = m.has(2) ? m.end(2) : m.end(1);
    const std::size_t end = find_tool_passwords(m.text, name, name_end, m.text.size(), hidden, 0);
    std::sort(hidden.begin(), hidden.end(), [](const HiddenRange& a, const HiddenRange& b) { return a.begin < b.begin; });
    // Ranges found twice (a nested command read again) are one.
    hidden.erase(std::unique(hidden.begin(), hidden.end(),
                             [](const HiddenRange& a, const HiddenRange& b) { return a.begin == b.begin; }),
                 hidden.end());
    return std::max(name_end, end);
}

}  // namespace

// Hides the password of user/password (with an optional @db) in [begin, end), after an optional
// "userid=". Option words and @file words are skipped. For scott/tiger@orcl, the user runs to the
// "/" at 5 and the secret from 6 to the "@" at 11, so tiger is hidden.
void find_logon_password(std::string_view text, std::size_t begin, std::size_t end, std::vector<HiddenRange>& hidden) {
    std::string_view w = text.substr(begin, end - begin);
    std::size_t at = begin;
    if (starts_with_case(w, "userid=", true)) {
        at += 7;
    } else if (w.empty() || w.front() == '-' || w.front() == '@') {
        return;
    }
    // A quoted logon ("sys/pw as sysdba", \"sys/pw\"); a user name begins
    // with a letter (a date such as 2024/03/05 is no logon).
    while (at < end && (text[at] == '"' || text[at] == '\'' || text[at] == '\\')) ++at;
    if (at >= end || !((text[at] >= 'A' && text[at] <= 'Z') || (text[at] >= 'a' && text[at] <= 'z'))) return;
    std::size_t slash = at;
    // An "@" before any "/" ends the user with no password (user@db). Any character outside the
    // name set means this is not a logon.
    while (slash < end && text[slash] != '/' && text[slash] != '@') {
        const char c = text[slash];
        const bool name_char = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '_' || c == '$' || c == '#' || c == '.';
        if (!name_char) return;
        ++slash;
    }
    if (slash == at || slash >= end || text[slash] != '/') return;
    const std::size_t secret = slash + 1;
    std::size_t stop = secret;
    // A password in double quotes runs to its closing quote, or to `end` when none closes within
    // the word, so it may hold blanks or "@".
    if (stop < end && text[stop] == '"') {
        const std::size_t q = quoted_end(text, stop);
        stop = q == std::string_view::npos || q > end ? end : q;
    } else {
        while (stop < end && text[stop] != '@' && !is_blank(text[stop])) ++stop;
    }
    if (stop == secret || is_stand_in(text, secret)) return;
    if (is_kept_value(text.substr(secret, stop - secret))) return;
    hidden.push_back({secret, stop, true});
}

// Returns a single row, and find_nested_tools compiles the first row's pattern, so this row must
// stay first with the name in group 1 and the extension in group 2. The pattern ignores case, and
// names_tool then rejects a name in another case for tools that compare exactly.
std::vector<RuleRow> tool_rules() {
    // The name as a whole file name: after the start, white space, a
    // quote, a path separator, a shell operator or cmd's "@"; before
    // white space, a quote or the line's end.
    const std::string names = name_alternation();
    return {
        {.pattern = R"re((?im)(?:^|[^A-Za-z0-9_.+-])()re" + names +
                    R"re()(\.exe|\.bat|\.cmd|\.jar)?(?:["']|[\t\x{0B}\x{0C}\p{Zs}]|$))re",
         .required = {"(?i)(?:" + names + ")"},
         .reading = read_tool},
    };
}

}  // namespace tw::redaction
