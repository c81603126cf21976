// One imaginary Windows host for tests of the service and start-up
// commands: the fake `sc.exe`, `reg.exe` and `net.exe` (tests/fakes/
// windows_tools.cpp) on PATH, sharing one state (elevation, services, Run
// values, injected faults) that a test sets up and reads back, and the
// list of every call they received.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "fake_tools.hpp"
#include "test_support.hpp"

namespace tw {

class FakeWindowsHost {
public:
    FakeWindowsHost();
    ~FakeWindowsHost();
    FakeWindowsHost(const FakeWindowsHost&) = delete;
    FakeWindowsHost& operator=(const FakeWindowsHost&) = delete;

    // Back to a host without services, Run values or faults, not elevated,
    // with every tool in place and no calls recorded.
    void reset();

    void set_elevated(bool elevated);
    // "en" (the default) or "de".
    void set_language(const std::string& language);
    // A service with a start type (2 automatic, 3 demand, 4 disabled) and
    // a state number (1 stopped, 4 running, ...).
    void add_service(const std::string& name, int start_type, int state);
    // After a stop, the service reports STOP_PENDING to this many queries.
    void set_stop_delay(const std::string& name, int queries);
    void set_run_value(const std::string& key, const std::string& data);
    // The tool verb ("sc.exe create") answers with this output and exit code.
    void fail(const std::string& tool_verb, int exit_code, const std::string& out, const std::string& err = "");
    // The tool verb never answers.
    void hang(const std::string& tool_verb);
    void remove_tool(const std::string& name);

    // The service's record (start, state, bin_path, ...), null when absent.
    nlohmann::json service(const std::string& name) const;
    std::optional<std::string> run_value(const std::string& key) const;
    // Every call so far, each as the tool name followed by its arguments.
    std::vector<std::vector<std::string>> calls() const;
    // The calls of one tool, each as its arguments joined by blanks.
    std::vector<std::string> calls_of(const std::string& tool) const;
    void clear_calls();

private:
    nlohmann::json read_state() const;
    void write_state(const nlohmann::json& state);
    template <class F>
    void edit(F&& change) {
        nlohmann::json state = read_state();
        change(state);
        write_state(state);
    }

    FakeTools tools_;
    TempDir state_dir_;
    std::optional<std::string> previous_state_dir_;
};

}  // namespace tw
