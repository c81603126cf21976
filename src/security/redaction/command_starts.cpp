#include "security/redaction/command_starts.hpp"

#include "security/redaction/value_reading.hpp"
#include "util/text.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

namespace tw::redaction {

namespace {

// A program that runs its arguments (or some of them) as a command.
struct Wrapper {
    std::string_view name;
    // A word that must follow the name (docker exec).
    std::string_view subcommand = {};
    // Options whose value is the next word.
    std::vector<std::string_view> valued = {};
    // Words that an option and value must precede for the program to
    // follow (cmd /c, bash -c); none: the program follows the options.
    std::vector<std::string_view> command_options = {};
    // Operands before the program (timeout's duration, chroot's folder).
    int operands = 0;
    // Options after which no program follows (powershell -File).
    std::vector<std::string_view> ending = {};
    // Options begin with "/" too (Windows programs); otherwise a word
    // beginning with "/" is an operand (chroot /srv/jail).
    bool slash_options = false;
    // A word that begins so names the computers the command runs on
    // (psexec \\srv01).
    std::string_view computers = {};
};

// The wrappers, with the options their documentation gives a value.
const Wrapper kWrappers[] = {
    {.name = "sudo", .valued = {"-u", "-g", "-C", "-D", "-h", "-p", "-r", "-t", "-U", "-T"}},
    {.name = "doas", .valued = {"-u", "-C"}},
    {.name = "pkexec", .valued = {"--user"}},
    {.name = "runuser", .valued = {"-u", "-g", "-G", "-w"}},
    {.name = "env", .valued = {"-u", "-C", "-S", "--unset", "--chdir", "--split-string"}},
    {.name = "nohup"},
    {.name = "nice", .valued = {"-n", "--adjustment"}},
    {.name = "ionice", .valued = {"-c", "-n", "-p", "-P", "-u", "--class", "--classdata"}},
    {.name = "stdbuf", .valued = {"-i", "-o", "-e", "--input", "--output", "--error"}},
    {.name = "setsid"},
    {.name = "timeout", .valued = {"-s", "-k", "--signal", "--kill-after"}, .operands = 1},
    {.name = "chroot", .valued = {"--userspec", "--groups"}, .operands = 1},
    {.name = "xargs",
     .valued = {"-a", "-d", "-E", "-I", "-L", "-n", "-P", "-s", "--arg-file", "--delimiter", "--max-args",
                "--max-procs", "--max-chars", "--max-lines", "--replace", "--eof"}},
    {.name = "time", .valued = {"-f", "-o", "--format", "--output"}},
    {.name = "exec", .valued = {"-a"}},
    {.name = "command"},
    {.name = "builtin"},
    {.name = "watch", .valued = {"-n", "--interval", "-q", "--equexit"}},
    {.name = "strace", .valued = {"-o", "-p", "-e", "-s", "-u", "-E", "-P", "-I", "-b", "-X", "-a", "-O", "-S"}},
    {.name = "ltrace", .valued = {"-o", "-p", "-e", "-s", "-u", "-a", "-n", "-l"}},
    {.name = "flock", .valued = {"-w", "-E", "--timeout", "--conflict-exit-code"}, .operands = 1},
    {.name = "taskset", .operands = 1},
    {.name = "chrt", .operands = 1},
    {.name = "numactl", .valued = {"-N", "-m", "-C", "-i", "-p", "--cpunodebind", "--membind", "--physcpubind",
                                   "--interleave", "--preferred"}},
    {.name = "unbuffer"},
    {.name = "systemd-run",
     .valued = {"-p", "--property", "-u", "--unit", "-E", "--setenv", "-M", "--machine", "-H", "--host", "--uid",
                "--gid", "--nice", "--working-directory", "--slice", "--description"}},
    {.name = "ssh", .valued = {"-b", "-c", "-D", "-E", "-e", "-F", "-I", "-i", "-J", "-L", "-l", "-m", "-O", "-o", "-p",
                               "-Q", "-R", "-S", "-W", "-w", "-B"},
     .operands = 1},
    {.name = "docker", .subcommand = "exec", .valued = {"-e", "--env", "-u", "--user", "-w", "--workdir", "--env-file",
                                                        "--detach-keys"},
     .operands = 1},
    {.name = "podman", .subcommand = "exec", .valued = {"-e", "--env", "-u", "--user", "-w", "--workdir", "--env-file",
                                                        "--detach-keys"},
     .operands = 1},
    {.name = "nerdctl", .subcommand = "exec", .valued = {"-e", "--env", "-u", "--user", "-w", "--workdir", "--env-file"},
     .operands = 1},
    {.name = "kubectl", .subcommand = "exec", .valued = {"-c", "--container", "-n", "--namespace", "--context",
                                                         "--kubeconfig", "-f", "--filename"},
     .operands = 1},
    {.name = "oc", .subcommand = "exec", .valued = {"-c", "--container", "-n", "--namespace", "--context",
                                                    "--kubeconfig"},
     .operands = 1},
    {.name = "wsl", .valued = {"-d", "--distribution", "-u", "--user", "--cd"}},
    // Remote execution: psexec [\\computer] [options] command; winrs
    // -r:host command.
    {.name = "psexec", .valued = {"-u", "-p", "-w", "-n", "-a", "-r"}, .computers = "\\\\"},
    {.name = "psexec64", .valued = {"-u", "-p", "-w", "-n", "-a", "-r"}, .computers = "\\\\"},
    {.name = "paexec", .valued = {"-u", "-p", "-w", "-n", "-a", "-r"}, .computers = "\\\\"},
    {.name = "winrs"},
    {.name = "runas", .slash_options = true},
    {.name = "cmd", .command_options = {"/c", "/k"}, .slash_options = true},
    {.name = "cmd.exe", .command_options = {"/c", "/k"}, .slash_options = true},
    {.name = "powershell",
     .valued = {"-ExecutionPolicy", "-ep", "-WindowStyle", "-ConfigurationName", "-OutputFormat", "-InputFormat",
                "-Version", "-PSConsoleFile", "-WorkingDirectory", "-wd"},
     .command_options = {"-Command", "-c"},
     .ending = {"-File", "-f", "-EncodedCommand", "-e", "-ec"}},
    {.name = "powershell.exe",
     .valued = {"-ExecutionPolicy", "-ep", "-WindowStyle", "-ConfigurationName", "-OutputFormat", "-InputFormat",
                "-Version", "-PSConsoleFile", "-WorkingDirectory", "-wd"},
     .command_options = {"-Command", "-c"},
     .ending = {"-File", "-f", "-EncodedCommand", "-e", "-ec"}},
    {.name = "pwsh",
     .valued = {"-ExecutionPolicy", "-ep", "-WindowStyle", "-ConfigurationName", "-OutputFormat", "-InputFormat",
                "-WorkingDirectory", "-wd"},
     .command_options = {"-Command", "-c"},
     .ending = {"-File", "-f", "-EncodedCommand", "-e", "-ec"}},
    {.name = "pwsh.exe",
     .valued = {"-ExecutionPolicy", "-ep", "-WindowStyle", "-ConfigurationName", "-OutputFormat", "-InputFormat",
                "-WorkingDirectory", "-wd"},
     .command_options = {"-Command", "-c"},
     .ending = {"-File", "-f", "-EncodedCommand", "-e", "-ec"}},
    {.name = "bash", .valued = {"-o", "+o", "-O", "+O"}, .command_options = {"-c"}},
    {.name = "sh", .valued = {"-o", "+o"}, .command_options = {"-c"}},
    {.name = "dash", .valued = {"-o", "+o"}, .command_options = {"-c"}},
    {.name = "zsh", .valued = {"-o", "+o"}, .command_options = {"-c"}},
    {.name = "ksh", .valued = {"-o", "+o"}, .command_options = {"-c"}},
    {.name = "java", .valued = {"-cp", "-classpath", "--class-path", "-p", "--module-path"}, .command_options = {"-jar"}},
    {.name = "java.exe", .valued = {"-cp", "-classpath", "--class-path", "-p", "--module-path"},
     .command_options = {"-jar"}},
    {.name = "javaw", .valued = {"-cp", "-classpath", "--class-path"}, .command_options = {"-jar"}},
    {.name = "javaw.exe", .valued = {"-cp", "-classpath", "--class-path"}, .command_options = {"-jar"}},
};

// Words after which a command follows at once: sh's keywords and cmd's
// call.
constexpr std::string_view kKeywords[] = {"then", "else", "elif", "do", "while", "until", "!", "call"};

// cmd's comparisons in an if.
constexpr std::string_view kComparisons[] = {"==", "equ", "neq", "lss", "leq", "gtr", "geq"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

bool in(std::string_view word, std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
        if (ascii_iequals(word, w)) return true;
    return false;
}

bool in(std::string_view word, const std::vector<std::string_view>& words) {
    for (std::string_view w : words)
        if (ascii_iequals(word, w)) return true;
    return false;
}

template <std::size_t N>
bool in(std::string_view word, const std::string_view (&words)[N]) {
    for (std::string_view w : words)
        if (ascii_iequals(word, w)) return true;
    return false;
}

// NAME=value before a program (sh) or given to env.
bool is_assignment(std::string_view w) {
    std::size_t k = 0;
    while (k < w.size() && (std::isalnum(static_cast<unsigned char>(w[k])) || w[k] == '_')) ++k;
    return k > 0 && k < w.size() && w[k] == '=' && !(w[0] >= '0' && w[0] <= '9');
}

// A redirection: <, >, >>, 2>, 2>&1, &>, and the same glued to a file.
bool is_redirection(std::string_view w) {
    std::size_t k = 0;
    while (k < w.size() && w[k] >= '0' && w[k] <= '9') ++k;
    if (k < w.size() && w[k] == '&') ++k;
    return k < w.size() && (w[k] == '<' || w[k] == '>');
}

// A redirection operator without its file, which the next word is.
bool is_bare_redirection(std::string_view w) {
    if (!is_redirection(w)) return false;
    const std::size_t last = w.find_last_not_of("<>");
    return last == std::string_view::npos || w.substr(0, last + 1).find_first_not_of("0123456789&") == std::string_view::npos;
}

const Wrapper* find_wrapper(std::string_view word, std::string_view next) {
    // A path to the program names it too: /usr/bin/sudo, C:\...\cmd.exe.
    const std::size_t slash = word.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? word : word.substr(slash + 1);
    for (const Wrapper& w : kWrappers)
        if (ascii_iequals(name, w.name) && (w.subcommand.empty() || ascii_iequals(next, w.subcommand))) return &w;
    return nullptr;
}

bool is_option(std::string_view w, bool slash) {
    return w.size() > 1 && (w[0] == '-' || w[0] == '+' || (slash && w[0] == '/'));
}

// The words of the command text that ends at `begin`, back to where that
// text starts (a separator, an opening quote or the line's start); false
// when there are too many of them to be a program's prefix.
bool words_before(std::string_view text, std::size_t begin, std::vector<std::string_view>& words) {
    constexpr std::size_t kMostWords = 24;
    std::size_t k = begin;
    while (true) {
        while (k > 0 && is_blank(text[k - 1])) --k;
        if (k == 0 || separates_commands(text[k - 1])) break;
        if (is_quote(text[k - 1]) && k == begin) break;  // the quote opens the command's text
        if (words.size() == kMostWords || begin - k > kReach) return false;
        const std::size_t end = k;
        bool opened = false;
        while (k > 0 && !is_blank(text[k - 1]) && !separates_commands(text[k - 1])) {
            const char c = text[k - 1];
            if (is_quote(c)) {
                // A quoted part, read back to its opening quote on the line;
                // a quote without one opens the text the command stands in.
                std::size_t q = k - 1;
                bool found = false;
                while (q > 0 && text[q - 1] != '\n' && begin - q < kReach) {
                    if (text[q - 1] == c) {
                        found = true;
                        break;
                    }
                    --q;
                }
                if (!found) {
                    opened = true;
                    break;
                }
                k = q - 1;
                continue;
            }
            --k;
        }
        if (k < end) words.push_back(text.substr(k, end - k));
        if (opened) break;
    }
    std::reverse(words.begin(), words.end());
    return true;
}

// The program of the command whose prefix is `words`: the index of the
// first word that no keyword, wrapper, option or assignment accounts
// for; words.size() when the prefix ends expecting a program; npos when
// no program can follow (cmd without /c, a for without its do).
std::size_t program_index(const std::vector<std::string_view>& words) {
    const std::size_t n = words.size();
    std::size_t i = 0;
    while (i < n) {
        const std::string_view w = words[i];
        if (w == "--") {
            ++i;
        } else if (is_assignment(w) || is_redirection(w)) {
            i += is_bare_redirection(w) ? 2 : 1;
        } else if (in(w, kKeywords)) {
            ++i;
        } else if (ascii_iequals(w, "if")) {
            // cmd: if [/i] [not] errorlevel N | exist PATH | defined NAME |
            // A==B | A op B; sh: if COMMAND.
            std::size_t j = i + 1;
            if (j < n && ascii_iequals(words[j], "/i")) ++j;
            if (j < n && ascii_iequals(words[j], "not")) ++j;
            if (j < n && in(words[j], {"errorlevel", "exist", "defined", "cmdextversion"})) {
                i = j + 2;
            } else if (j < n && words[j].find("==") != std::string_view::npos) {
                i = j + 1;
            } else if (j + 1 < n && in(words[j + 1], kComparisons)) {
                i = j + 3;
            } else {
                i = j;
            }
        } else if (ascii_iequals(w, "for")) {
            // A loop's list, up to its do.
            std::size_t j = i + 1;
            while (j < n && !ascii_iequals(words[j], "do")) ++j;
            if (j == n) return std::string_view::npos;
            i = j + 1;
        } else if (ascii_iequals(w, "start")) {
            // cmd's start ["title"] [/b] [/wait] [/d PATH] …
            std::size_t j = i + 1;
            if (j < n && words[j].front() == '"') ++j;
            while (j < n && words[j].front() == '/') {
                if (in(words[j], {"/d", "/node", "/affinity"})) ++j;
                ++j;
            }
            i = j;
        } else if (in(w, {"Start-Process", "saps"})) {
            // PowerShell: Start-Process [-FilePath] PROGRAM …
            std::size_t j = i + 1;
            while (j < n && is_option(words[j], false) && !in(words[j], {"-FilePath", "-Path"})) {
                if (in(words[j], {"-Credential", "-WorkingDirectory", "-Verb", "-WindowStyle"})) ++j;
                ++j;
            }
            if (j < n && in(words[j], {"-FilePath", "-Path"})) ++j;
            i = j;
        } else if (const Wrapper* wrapper = find_wrapper(w, i + 1 < n ? words[i + 1] : std::string_view())) {
            std::size_t j = i + 1 + (wrapper->subcommand.empty() ? 0 : 1);
            bool command_given = wrapper->command_options.empty();
            int operands = 0;
            while (j < n) {
                const std::string_view o = words[j];
                if (!command_given && in(o, wrapper->command_options)) {
                    command_given = true;
                    ++j;
                    break;
                }
                if (in(o, wrapper->ending)) return std::string_view::npos;
                if (is_option(o, wrapper->slash_options)) {
                    j += in(o, wrapper->valued) ? 2 : 1;
                    // A number after an option is its value (psexec -i 1).
                    if (j < n && !words[j].empty() &&
                        words[j].find_first_not_of("0123456789") == std::string_view::npos)
                        ++j;
                } else if (!wrapper->computers.empty() && o.substr(0, wrapper->computers.size()) == wrapper->computers) {
                    ++j;
                } else if (is_assignment(o)) {
                    ++j;
                } else if (operands < wrapper->operands) {
                    ++operands;
                    ++j;
                } else {
                    break;
                }
            }
            if (!command_given) return std::string_view::npos;
            i = j;
        } else {
            return i;
        }
    }
    return n;
}

}  // namespace

bool separates_commands(char c) { return c != '\0' && std::strchr("\n\r;&|(){}`", c) != nullptr; }

bool runs_a_command(std::string_view program) { return find_wrapper(program, {}) != nullptr; }

std::vector<CommandWord> command_words(std::string_view text, std::size_t begin, std::size_t limit) {
    std::vector<CommandWord> words;
    std::size_t pos = begin;
    limit = std::min({limit, text.size(), begin + kReach});
    while (pos < limit) {
        while (pos < limit && is_blank(text[pos])) ++pos;
        if (pos >= limit || separates_commands(text[pos])) break;
        const std::size_t end = std::min(argument_end(text, pos), limit);
        if (end == pos) break;
        std::size_t word_end = end;
        while (word_end > pos && separates_commands(text[word_end - 1]) && text[word_end - 1] != ')') --word_end;
        if (word_end > pos) words.push_back({pos, word_end});
        if (word_end < end) break;
        pos = end;
    }
    return words;
}

std::size_t program_word(std::string_view text, const std::vector<CommandWord>& words) {
    std::vector<std::string_view> views;
    for (const CommandWord& w : words) views.push_back(text.substr(w.begin, w.end - w.begin));
    const std::size_t index = program_index(views);
    return index == std::string_view::npos ? words.size() : index;
}

bool run_by_start_process(std::string_view text, std::size_t begin) {
    std::vector<std::string_view> words;
    if (!words_before(text, begin, words)) return false;
    for (std::string_view w : words)
        if (in(w, {"Start-Process", "saps"})) return true;
    return false;
}

bool begins_command(std::string_view text, std::size_t begin) {
    std::vector<std::string_view> words;
    if (!words_before(text, begin, words)) return false;
    return program_index(words) == words.size();
}

}  // namespace tw::redaction
