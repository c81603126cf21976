#include "security/redaction/standard_input.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "security/redaction/command_starts.hpp"
#include "security/redaction/names.hpp"
#include "security/redaction/windows_commands.hpp"
#include "util/text.hpp"

namespace tw::redaction {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A program's name without its folder and ".exe".
std::string_view program_name(std::string_view word) {
    word = unquoted(word);
    const std::size_t slash = word.find_last_of("/\\");
    if (slash != std::string_view::npos) word = word.substr(slash + 1);
    if (word.size() > 4 && ascii_iequals(word.substr(word.size() - 4), ".exe")) word.remove_suffix(4);
    return word;
}

// How a command reads what it is fed.
enum class Reads { Nothing, Password, UserPassword };

// What the command that begins at `pos` reads on standard input.
Reads reading_of_command(std::string_view text, std::size_t pos) {
    const std::vector<CommandWord> words = command_words(text, pos);
    const std::size_t program = program_word(text, words);
    if (program >= words.size()) return Reads::Nothing;
    auto word = [&](std::size_t i) { return text.substr(words[i].begin, words[i].end - words[i].begin); };
    const std::string_view name = program_name(word(program));
    if (ascii_iequals(name, "chpasswd") || ascii_iequals(name, "chgpasswd")) return Reads::UserPassword;
    if (name == "passwd" || name == "kinit" || ascii_iequals(name, "ConvertTo-SecureString")) return Reads::Password;
    // sudo -S before the program reads the password itself.
    for (std::size_t i = 0; i < program; ++i)
        if (program_name(word(i)) == "sudo")
            for (std::size_t j = i + 1; j < program; ++j)
                if (word(j) == "-S" || word(j) == "--stdin") return Reads::Password;
    for (std::size_t i = program + 1; i < words.size(); ++i) {
        const std::string_view w = word(i);
        if ((name == "smbpasswd" && w == "-s") || (name == "htpasswd" && w == "-i") || w == "--with-token")
            return Reads::Password;
        if (w.size() > 1 && w[0] == '-') {
            const std::string_view option = w.substr(w.find_first_not_of('-'));
            const std::size_t eq = option.find('=');
            const std::string_view option_name = option.substr(0, eq);
            // --password-stdin, and a password option given "stdin".
            const bool password_option = has_password_word(option_name) || option_name.substr(0, 4) == "pass";
            if (password_option && names_a_password_flag(option_name)) return Reads::Password;
            const std::string_view value =
                eq != std::string_view::npos ? option.substr(eq + 1) : (i + 1 < words.size() ? word(i + 1) : "");
            if (password_option && value == "stdin") return Reads::Password;
        }
    }
    return Reads::Nothing;
}

// Hides a fed word: whole, or what follows the first ":" for user:password.
void hide_fed(const Match& m, CommandWord w, Reads reads, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    std::size_t begin = w.begin;
    std::size_t end = w.end;
    if (reads == Reads::UserPassword) {
        const bool quoted = text[begin] == '"' || text[begin] == '\'';
        const std::size_t colon = text.find(':', begin);
        if (colon != std::string::npos && colon + 1 < end) {
            begin = colon + 1;
            if (quoted && text[end - 1] == text[w.begin] && end - 1 > begin) --end;
        }
    }
    hide_value(m, begin, end, hidden);
}

// The command after the "|" at or after `pos` (blanks before it), and
// where it begins; npos when no single "|" follows.
std::size_t piped_command(std::string_view text, std::size_t pos) {
    while (pos < text.size() && is_blank(text[pos])) ++pos;
    if (pos >= text.size() || text[pos] != '|' || (pos + 1 < text.size() && text[pos + 1] == '|')) return std::string_view::npos;
    return pos + 1;
}

// The first "|" outside quotes in [begin, end), or `end` (\" escapes a
// double quote).
std::size_t unquoted_pipe(std::string_view text, std::size_t begin, std::size_t end) {
    char quote = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (quote == '"' && c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '|') {
            return i;
        }
    }
    return end;
}

// echo, printf or Write-Output at a command's start: their arguments, when
// piped into a command that reads a password.
std::size_t read_fed_arguments(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t feeder = m.begin(1);
    if (!begins_command(text, feeder)) return m.end(0);
    const std::string_view name = m.view(1);
    // The arguments, to the "|".
    std::vector<CommandWord> arguments;
    std::size_t pos = m.end(1);
    while (pos - m.end(1) < kReach) {
        while (pos < text.size() && is_blank(text[pos])) ++pos;
        if (pos >= text.size() || separates_commands(text[pos])) break;
        const std::size_t end = argument_end(text, pos);
        if (end == pos) break;
        // A "|" outside quotes ends the last argument: the pipe needs no
        // blank before it.
        const std::size_t pipe = unquoted_pipe(text, pos, end);
        if (pipe != pos) arguments.push_back({pos, pipe});
        pos = pipe;
        if (pipe != end) break;
    }
    const std::size_t next = piped_command(text, pos);
    if (next == std::string::npos) return m.end(0);
    const Reads reads = reading_of_command(text, next);
    if (reads == Reads::Nothing) return m.end(0);
    // echo's options; printf's format, which is the value when it
    // converts nothing.
    std::size_t first = 0;
    if (ascii_iequals(name, "echo"))
        while (first < arguments.size() && text[arguments[first].begin] == '-' &&
               arguments[first].end - arguments[first].begin <= 3)
            ++first;
    if (name == "printf" && !arguments.empty() &&
        std::string_view(text).substr(arguments[0].begin, arguments[0].end - arguments[0].begin).find('%') !=
            std::string_view::npos)
        first = 1;
    for (std::size_t i = first; i < arguments.size(); ++i) hide_fed(m, arguments[i], reads, hidden);
    return std::max(m.end(0), pos);
}

// A PowerShell literal piped into a command that reads a password.
std::size_t read_piped_literal(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::size_t next = piped_command(m.text, m.end(1));
    if (next == std::string::npos) return m.end(0);
    const Reads reads = reading_of_command(m.text, next);
    if (reads != Reads::Nothing) hide_fed(m, {m.begin(1), m.end(1)}, reads, hidden);
    return m.end(0);
}

// A here-string given to a command that reads a password: the command is
// the one the "<<<" stands in.
std::size_t read_here_string(const Match& m, std::vector<HiddenRange>& hidden) {
    const std::string& text = m.text;
    const std::size_t value = m.end(0);
    const std::size_t end = argument_end(text, value);
    std::size_t start = m.begin(0);
    while (start > 0 && !separates_commands(text[start - 1])) {
        // A command takes one here-string; another before it is no part of
        // this one's command.
        if (m.begin(0) - start == kReach || (start >= 3 && text.substr(start - 3, 3) == "<<<"))
            return std::max(m.end(0), end);
        --start;
    }
    const Reads reads = reading_of_command(text, start);
    if (reads != Reads::Nothing) hide_fed(m, {value, end}, reads, hidden);
    return std::max(m.end(0), end);
}

}  // namespace

std::vector<RuleRow> standard_input_rules() {
    using namespace patterns;
    const std::string literal = "(" + std::string(kPowerShellQuoted) + ")" + blank + "*\\|";
    return {
        // echo VALUE | COMMAND, printf FORMAT VALUE | COMMAND.
        {.pattern = "(?i)(?:^|[^A-Za-z0-9_.-])(echo|printf|write-output)" + blank + "+[^\\n]*?\\|",
         .required = {"(?i)echo|printf|write-output", "\\|"},
         .reading = read_fed_arguments},
        // 'VALUE' | COMMAND (PowerShell).
        {.pattern = literal, .required = {"\\|"}, .reading = read_piped_literal},
        // COMMAND <<< VALUE.
        {.pattern = "<<<" + blank + "*", .required = {"<<<"}, .reading = read_here_string},
    };
}

}  // namespace tw::redaction
