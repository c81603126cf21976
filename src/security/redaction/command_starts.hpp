// Where a command starts, as the shells' grammar says: after a separator
// (";", "&&", "||", "|", "&", "(", "$(", "{", a backquote, a line break)
// or an opening quote (a command given to cmd /c, bash -c, schtasks /tr);
// after the keywords that precede a command in sh (if, then, else, elif,
// do, while, until, !, {, time) and in cmd (if [/i] [not] errorlevel N,
// if [not] exist PATH, if [not] A==B, for … do, call, start ["title"]
// [/b] [/wait]); after wrappers that run their arguments as a command
// (sudo, env, nohup, nice, ionice, stdbuf, setsid, timeout DURATION,
// chroot DIR, xargs, cmd /c, powershell -Command, java -jar, ssh HOST,
// docker exec CONTAINER, …), with their options, operands and the
// assignments before a program.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tw::redaction {


// Whether the word that begins at `begin` stands where a command's
// program stands.
bool begins_command(std::string_view text, std::size_t begin);

// Whether the command whose program word begins at `begin` is started by
// PowerShell's Start-Process (its arguments are in -ArgumentList).
bool run_by_start_process(std::string_view text, std::size_t begin);

// Whether a program so named runs a command of its own (psexec, ssh, …).
bool runs_a_command(std::string_view program);

// A command's words, from `begin` (where its text starts) to the
// separator or line break that ends it: each word's place in the text.
struct CommandWord {
    std::size_t begin;
    std::size_t end;
};
std::vector<CommandWord> command_words(std::string_view text, std::size_t begin,
                                       std::size_t limit = std::string_view::npos);

// The index in `words` of the command's program (past keywords, wrappers,
// options and assignments); words.size() when there is none.
std::size_t program_word(std::string_view text, const std::vector<CommandWord>& words);

// Whether the character separates commands (or opens a group of them).
bool separates_commands(char c);

}  // namespace tw::redaction
