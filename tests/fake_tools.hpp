// Fake operating-system tools for tests, put where the product looks for
// tools for the duration of a test (see support/tool_directory.hpp).
//
// Most are copies of one small program (tests/fakes/fake_tool.cpp) that
// acts as its behaviour file, written beside it, says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/environment.hpp"
#include "support/tool_directory.hpp"
#include "test_support.hpp"

namespace tw {

struct FakeToolCase;

// What a fake tool does when run, in this order: records its arguments,
// starts the grandchild, writes `out`, the arguments, the variables and
// its standard input, writes `err`, closes its output, waits, ends with
// `exit_code`. Fields are listed in that order too, for designated
// initializers.
struct FakeToolBehaviour {
    std::string out;  // bytes written to standard output
    std::string err;  // bytes written to standard error
    int exit_code = 0;
    // Each argument and a line feed, after `out`.
    bool echo_args = false;
    // "NAME=value" or "NAME unset" and a line feed, for each.
    std::vector<std::string> echo_env;
    // What standard input holds, up to its end.
    bool echo_stdin = false;
    // "console" or "no console" and a line feed: whether it was started
    // with a console of its own or its parent's.
    bool echo_console = false;
    // Standard output and error are closed before the wait.
    bool close_output = false;
    // Waits this long before ending.
    int hang_seconds = 0;
    // A child of its own is started, holding the same output and waiting
    // as long; its process id is written to this file.
    std::optional<std::filesystem::path> grandchild_pid_file;
    // Each run's arguments are appended here, one a line, with an empty
    // line after them (see `read_recorded_runs`).
    std::optional<std::filesystem::path> record;
    // The first case whose conditions hold answers instead of the fields
    // above (its own `record` and `cases` are not used).
    std::vector<FakeToolCase> cases;
};

struct FakeToolCase {
    // The arguments start with these.
    std::vector<std::string> leading_args;
    // ... and there are no more.
    bool no_more_args = false;
    // This run or a later one (the first run is 1).
    int from_run = 0;
    FakeToolBehaviour answer;
};

// The argument lists a fake recorded, oldest first.
std::vector<std::vector<std::string>> read_recorded_runs(const std::filesystem::path& record);

// `text` (UTF-8) as UTF-16LE bytes, the way some tools write.
std::string utf16le(std::string_view text);

class FakeTools {
public:
    FakeTools() = default;
    ~FakeTools();
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    // Installs the fake tool `name`; a second call replaces it (and starts
    // its run count anew).
    void add(const std::string& name, const FakeToolBehaviour& behaviour);
    // Installs `program` (an executable) as the tool `name`.
    void link(const std::string& name, const std::filesystem::path& program);
    // Takes a tool away again.
    void remove(const std::string& name);
    // No tool of that name can be found until it is added or removed again
    // (on Windows the system's own copy is kept aside meanwhile).
    void hide(const std::string& name);
    const std::filesystem::path& dir() const { return tools_.dir(); }
    std::filesystem::path tool_path(const std::string& name) const { return tools_.tool_path(name); }

private:
    ToolDirectory tools_;
    std::set<std::string> added_;
};

// The fake event-log tool (tests/fakes/wevtutil.cpp) installed as
// "wevtutil" in `tools`, replaying channel contents written here and
// recording every run's arguments.
class FakeEventLog {
public:
    explicit FakeEventLog(FakeTools& tools);

    // The channel's records, oldest first ("@NOW@" is replaced by the time
    // of the query).
    void set_records(const std::string& channel, const std::string& records_xml);
    // Records 1..count made from `record_template` with "{record_id}".
    void generate(const std::string& channel, std::uint64_t count, const std::string& record_template);
    // Printed as it is (as UTF-16) for every query of the channel.
    void set_raw_output(const std::string& channel, const std::string& text);
    // Every run for the channel ends with this exit code.
    void fail(const std::string& channel, int exit_code, const std::string& stderr_text = "");
    // The channel goes back to not existing.
    void remove(const std::string& channel);
    void with_byte_order_mark(bool on);

    // The argument lists of the runs so far, oldest first.
    std::vector<std::vector<std::string>> runs() const;
    void forget_runs();
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    std::filesystem::path file(const std::string& channel, const char* extension) const;

    TempDir dir_;
    // The fake reads its settings from the environment it inherits.
    ScopedEnvironmentVariable channels_dir_;
    ScopedEnvironmentVariable record_;
    ScopedEnvironmentVariable byte_order_mark_;
};

}  // namespace tw
