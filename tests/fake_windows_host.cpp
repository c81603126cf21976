/*
 * Sets up a fake Windows host whose state is one JSON file in a temporary directory, which the
 * fake tools find through an environment variable set for the object's lifetime and restored
 * afterwards. Each setter reads the whole state, changes one part and writes it back, and each
 * query reads it afresh, so both see what the fake tools changed. Calls come from a JSON-lines log
 * in the same directory, one array per call.
 */
#include "fake_windows_host.hpp"

#include <cstdlib>
#include <fstream>

#include "util/text.hpp"

namespace tw {

namespace {

constexpr const char* kStateVariable = "TARNWICK_FAKE_WINDOWS";

// Each name is linked to the one fake-tools program by reset.
constexpr const char* kTools[] = {"sc.exe", "reg.exe", "net.exe"};

}  // namespace

FakeWindowsHost::FakeWindowsHost() {
    // The state file and tools are in place before the variable points at the directory.
    reset();
    // An outer value is kept so the destructor can put it back; with none, the variable is unset
    // again.
    if (const char* previous = std::getenv(kStateVariable)) previous_state_dir_ = previous;
    setenv(kStateVariable, state_dir_.path().c_str(), 1);
}

FakeWindowsHost::~FakeWindowsHost() {
    if (previous_state_dir_) setenv(kStateVariable, previous_state_dir_->c_str(), 1);
    else unsetenv(kStateVariable);
}

void FakeWindowsHost::reset() {
    write_state({{"elevated", false}, {"services", nlohmann::json::object()}, {"registry", nlohmann::json::object()}});
    clear_calls();
    // Removed before linking so a tool taken away by remove_tool is put back.
    for (const char* tool : kTools) {
        tools_.remove(tool);
        tools_.link(tool, TARNWICK_FAKE_WINDOWS_TOOLS);
    }
}

void FakeWindowsHost::set_elevated(bool elevated) {
    edit([&](nlohmann::json& s) { s["elevated"] = elevated; });
}

void FakeWindowsHost::set_language(const std::string& language) {
    edit([&](nlohmann::json& s) { s["language"] = language; });
}

void FakeWindowsHost::add_service(const std::string& name, int start_type, int state) {
    edit([&](nlohmann::json& s) { s["services"][name] = {{"start", start_type}, {"state", state}}; });
}

void FakeWindowsHost::set_stop_delay(const std::string& name, int queries) {
    edit([&](nlohmann::json& s) { s["services"][name]["stop_after_queries"] = queries; });
}

void FakeWindowsHost::set_run_value(const std::string& key, const std::string& data) {
    // Keys are stored lower-case, so "HKCU\Run" and "hkcu\run" reach the same entry in
    // set_run_value and run_value.
    edit([&](nlohmann::json& s) { s["registry"][ascii_lower(key)]["Tarnwick"] = data; });
}

void FakeWindowsHost::fail(const std::string& tool_verb, int exit_code, const std::string& out,
                           const std::string& err) {
    // Replaces any earlier fault for the same verb, a hang included.
    edit([&](nlohmann::json& s) { s["faults"][tool_verb] = {{"exit", exit_code}, {"stdout", out}, {"stderr", err}}; });
}

void FakeWindowsHost::hang(const std::string& tool_verb) {
    edit([&](nlohmann::json& s) { s["faults"][tool_verb] = {{"hang", true}}; });
}

void FakeWindowsHost::remove_tool(const std::string& name) { tools_.remove(name); }

nlohmann::json FakeWindowsHost::service(const std::string& name) const {
    nlohmann::json state = read_state();
    // An unknown service gives null.
    return state["services"].contains(name) ? state["services"][name] : nlohmann::json();
}

std::optional<std::string> FakeWindowsHost::run_value(const std::string& key) const {
    nlohmann::json state = read_state();
    // operator[] on the local copy inserts null for an unknown key; the is_object check turns that
    // into nullopt.
    const nlohmann::json& values = state["registry"][ascii_lower(key)];
    if (!values.is_object() || !values.contains("Tarnwick")) return std::nullopt;
    return values["Tarnwick"].get<std::string>();
}

std::vector<std::vector<std::string>> FakeWindowsHost::calls() const {
    std::vector<std::vector<std::string>> calls;
    std::ifstream log(state_dir_.path() / "calls.jsonl");
    // Each line must be a JSON array of strings; conversion throws on any other line.
    for (std::string line; std::getline(log, line);) calls.push_back(nlohmann::json::parse(line));
    return calls;
}

std::vector<std::string> FakeWindowsHost::calls_of(const std::string& tool) const {
    std::vector<std::string> lines;
    for (const auto& call : calls()) {
        if (call.front() != tool) continue;
        std::string line;
        // Drops the tool name and joins the rest with single blanks: ["sc.exe","stop","svc"] gives
        // "stop svc".
        for (std::size_t i = 1; i < call.size(); ++i) line += (i > 1 ? " " : "") + call[i];
        lines.push_back(line);
    }
    return lines;
}

void FakeWindowsHost::clear_calls() { std::filesystem::remove(state_dir_.path() / "calls.jsonl"); }

nlohmann::json FakeWindowsHost::read_state() const {
    return nlohmann::json::parse(read_file(state_dir_.path() / "state.json"));
}

void FakeWindowsHost::write_state(const nlohmann::json& state) {
    // dump(1) indents by one space, one value per line.
    write_file(state_dir_.path() / "state.json", state.dump(1));
}

}  // namespace tw
