// A stand-in for any operating-system tool, installed by the tests under
// the tool's name (tests/fake_tools.hpp writes its behaviour file).
//
// It reads "<its own path>.behaviour" and counts its runs in
// "<its own path>.runs" (one byte a run). The behaviour file is a list of
// entries, each a word and a number on one line; an entry that carries
// text has that many bytes on the following line(s) and a line feed after
// them:
//   owner N + id       only a process whose TARNWICK_FAKE_TOOLS_OWNER is
//                      this id is answered; any other is told the tool is
//                      missing (exit 9009) and nothing is recorded
//   record N + path    append the arguments, one a line, and an empty line
//   case               the entries after it, up to the next "case", are
//                      an answer used instead of the default (the entries
//                      before the first "case") when its conditions hold;
//                      the first such case wins
//   args N + N values  condition: the arguments start with these (each
//                      value is "N\n" + bytes + "\n")
//   no-more-args 1     condition: ... and there are no more
//   from-run N         condition: this is run N or later (the first is 1)
//   out N + bytes      written to standard output
//   echo-args 0        then each argument and a line feed
//   echo-env N + name  then "name=value" and a line feed, or "name unset"
//   echo-stdin 0       then what standard input holds, to its end
//   echo-console 0     then "console" or "no console" and a line feed
//   err N + bytes      written to standard error
//   close-output 0     standard output and error are closed afterwards
//   grandchild N + path  a child process of its own is started first; it
//                      holds the same output and waits for the hang time;
//                      its process id is written to the file
//   hang N             wait N seconds before ending
//   exit N             the exit code (0 when absent)
// On Windows the arguments and the environment are read as UTF-16 and
// written as UTF-8.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stand_in_tool.hpp"

using namespace tw::stand_in;

namespace {

struct Answer {
    std::vector<std::string> leading_args;
    bool no_more_args = false;
    long from_run = 0;
    std::string out;
    bool echo_args = false;
    std::vector<std::string> echo_env;
    bool echo_stdin = false;
    bool echo_console = false;
    std::string err;
    bool close_output = false;
    std::optional<std::string> grandchild_pid_file;
    long hang_seconds = 0;
    int exit_code = 0;
};

struct Behaviour {
    std::optional<std::string> owner;
    std::optional<std::string> record;
    Answer fallback;
    std::vector<Answer> cases;
};

std::string read_all(std::FILE* file) {
    std::string text;
    char buffer[8192];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("no behaviour file " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class Reader {
public:
    explicit Reader(std::string text) : text_(std::move(text)) {}
    bool done() const { return at_ >= text_.size(); }
    std::string word() { return until(' '); }
    long number() { return std::stol(until('\n')); }
    std::string bytes() {
        const auto n = static_cast<std::size_t>(number());
        if (at_ + n + 1 > text_.size()) throw std::runtime_error("behaviour file cut short");
        std::string value = text_.substr(at_, n);
        at_ += n + 1;
        return value;
    }

private:
    std::string until(char end) {
        const std::size_t stop = text_.find(end, at_);
        if (stop == std::string::npos) throw std::runtime_error("behaviour file cut short");
        std::string value = text_.substr(at_, stop - at_);
        at_ = stop + 1;
        return value;
    }

    std::string text_;
    std::size_t at_ = 0;
};

Behaviour parse(const std::string& text) {
    Behaviour behaviour;
    Answer* answer = &behaviour.fallback;
    for (Reader reader(text); !reader.done();) {
        const std::string word = reader.word();
        if (word == "owner") {
            behaviour.owner = reader.bytes();
        } else if (word == "record") {
            behaviour.record = reader.bytes();
        } else if (word == "case") {
            reader.number();
            answer = &behaviour.cases.emplace_back();
        } else if (word == "args") {
            for (long n = reader.number(); n > 0; --n) answer->leading_args.push_back(reader.bytes());
        } else if (word == "no-more-args") {
            answer->no_more_args = reader.number() != 0;
        } else if (word == "from-run") {
            answer->from_run = reader.number();
        } else if (word == "out") {
            answer->out = reader.bytes();
        } else if (word == "echo-args") {
            answer->echo_args = reader.number() != 0;
        } else if (word == "echo-env") {
            answer->echo_env.push_back(reader.bytes());
        } else if (word == "echo-stdin") {
            answer->echo_stdin = reader.number() != 0;
        } else if (word == "echo-console") {
            answer->echo_console = reader.number() != 0;
        } else if (word == "err") {
            answer->err = reader.bytes();
        } else if (word == "close-output") {
            answer->close_output = reader.number() != 0;
        } else if (word == "grandchild") {
            answer->grandchild_pid_file = reader.bytes();
        } else if (word == "hang") {
            answer->hang_seconds = reader.number();
        } else if (word == "exit") {
            answer->exit_code = static_cast<int>(reader.number());
        } else {
            throw std::runtime_error("unknown behaviour entry " + word);
        }
    }
    return behaviour;
}

bool holds(const Answer& answer, const std::vector<std::string>& args, long run) {
    if (run < answer.from_run || args.size() < answer.leading_args.size()) return false;
    if (answer.no_more_args && args.size() != answer.leading_args.size()) return false;
    for (std::size_t i = 0; i < answer.leading_args.size(); ++i)
        if (args[i] != answer.leading_args[i]) return false;
    return true;
}

// Counts this run; returns its number.
long count_run(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::app) << '.';
    return static_cast<long>(read_file(path).size());
}

void write(std::FILE* stream, const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), stream); }

int act(const Answer& answer, const std::vector<std::string>& args) {
    if (answer.grandchild_pid_file) {
        const long pid = start_grandchild(answer.hang_seconds);
        std::ofstream(*answer.grandchild_pid_file, std::ios::binary) << pid;
    }
    write(stdout, answer.out);
    if (answer.echo_args)
        for (const std::string& a : args) write(stdout, a + "\n");
    for (const std::string& name : answer.echo_env) {
        const std::optional<std::string> value = environment_value(name);
        write(stdout, value ? name + "=" + *value + "\n" : name + " unset\n");
    }
    if (answer.echo_stdin) write(stdout, read_all(stdin));
    if (answer.echo_console) write(stdout, has_console() ? "console\n" : "no console\n");
    write(stderr, answer.err);
    std::fflush(nullptr);
    if (answer.close_output) close_output();
    if (answer.hang_seconds > 0) sleep_seconds(answer.hang_seconds);
    return answer.exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    binary_standard_streams();
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() == 2 && args[0] == kGrandchildArgument) {
        sleep_seconds(std::stol(args[1]));
        return 0;
    }
    try {
        const std::string self = own_path();
        const Behaviour behaviour = parse(read_file(self + ".behaviour"));
        if (behaviour.owner && environment_value("TARNWICK_FAKE_TOOLS_OWNER") != behaviour.owner) {
            std::fprintf(stderr, "fake tool: put here for another test process\n");
            return 9009;
        }
        if (behaviour.record) {
            std::ofstream log(*behaviour.record, std::ios::binary | std::ios::app);
            for (const std::string& a : args) log << a << '\n';
            log << '\n';
        }
        const long run = count_run(self + ".runs");
        for (const Answer& answer : behaviour.cases)
            if (holds(answer, args, run)) return act(answer, args);
        return act(behaviour.fallback, args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fake tool: %s\n", e.what());
        return 125;
    }
}
