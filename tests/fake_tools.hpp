// Fake operating-system tools for tests: a directory of small shell
// scripts put in front of PATH for the duration of a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace tw {

class FakeTools {
public:
    FakeTools();
    ~FakeTools();
    // Installs an executable script named `name` with the given body
    // (a /bin/sh script; "$@" are the arguments).
    void add(const std::string& name, const std::string& script_body);
    // Installs `target` (an executable) under the name `name`.
    void link(const std::string& name, const std::filesystem::path& target);
    // Takes a tool away again.
    void remove(const std::string& name);
    const std::filesystem::path& dir() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string old_path_;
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
    void install();

    FakeTools& tools_;
    TempDir dir_;
    bool bom_ = false;
};

}  // namespace tw
