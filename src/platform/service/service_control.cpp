#include "platform/service/service_control.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <limits>

#include "platform/tools/elevation.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

constexpr const char* kSc = "sc.exe";

struct StateName {
    std::string_view word;  // as sc.exe prints it
    std::string_view text;  // as the agent shows it
};

constexpr std::array<StateName, 7> kStateNames{{
    {"STOPPED", "Stopped"},
    {"START_PENDING", "StartPending"},
    {"STOP_PENDING", "StopPending"},
    {"RUNNING", "Running"},
    {"CONTINUE_PENDING", "ContinuePending"},
    {"PAUSE_PENDING", "PausePending"},
    {"PAUSED", "Paused"},
}};

// Runs sc.exe; its failure is an error with what it printed.
std::string run_sc(const std::vector<std::string>& args) {
    ToolResult result = run_windows_tool(kSc, args);
    if (!tool_succeeded(result)) throw Error(tool_failure_text(kSc, result));
    return result.out;
}

void run_sc_ignoring_outcome(const std::vector<std::string>& args) {
    try {
        (void)run_windows_tool(kSc, args);
    } catch (const std::exception&) {
    }
}

// Rights that Windows grants only to administrators.
void require_administrator_rights(std::uint32_t access, std::uint32_t administrator_rights) {
    if ((access & administrator_rights) != 0 && !is_elevated()) throw Error(std::string(kAccessDeniedError));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view service_state_text(ScmServiceState state) {
    auto index = static_cast<std::size_t>(state) - 1;
    return index < kStateNames.size() ? kStateNames[index].text : std::string_view("Unknown");
}

ServiceManager ServiceManager::open(std::uint32_t access) {
    require_administrator_rights(access, ~kScManagerConnect);
    return ServiceManager();
}

ServiceHandle ServiceManager::create_service(const ServiceDefinition& definition, std::uint32_t) const {
    run_sc({"create", definition.name, "type=", "own", "start=", "auto", "error=", "normal", "binPath=",
            definition.command_line, "DisplayName=", definition.display_name, "obj=", "LocalSystem"});
    return ServiceHandle(definition.name);
}

ServiceHandle ServiceManager::open_service(std::string_view name, std::uint32_t access) const {
    require_administrator_rights(access, kServiceChangeConfig | kServiceStart | kServiceStop | kAccessDelete);
    run_sc({"queryex", std::string(name)});
    return ServiceHandle(std::string(name));
}

void ServiceHandle::set_description(std::string_view text) const {
    run_sc({"description", name_, std::string(text)});
}

void ServiceHandle::set_failure_actions(const ServiceFailureActions& actions) const {
    std::string list;
    for (std::chrono::milliseconds delay : actions.restart_delays) {
        if (!list.empty()) list += '/';
        list += fmt::format("restart/{}", delay.count());
    }
    run_sc({"failure", name_, "reset=", std::to_string(actions.reset_period.count()), "actions=", list});
}

void ServiceHandle::set_failure_actions_flag(bool on) const {
    run_sc({"failureflag", name_, on ? "1" : "0"});
}

void ServiceHandle::start() const { run_sc({"start", name_}); }

ScmServiceState ServiceHandle::query_state() const {
    std::optional<std::uint32_t> state = parse_service_state(run_sc({"queryex", name_}));
    if (!state) throw Error("sc.exe reported no service state");
    if (*state < 1 || *state > kStateNames.size())
        throw Error(fmt::format("the service is in an undefined state ({})", *state));
    return static_cast<ScmServiceState>(*state);
}

void ServiceHandle::stop() const { run_sc({"stop", name_}); }

void ServiceHandle::remove() const { run_sc({"delete", name_}); }

ToolResult set_service_start_type(std::string_view name, std::string_view start) {
    return run_windows_tool(kSc, {"config", std::string(name), "start=", std::string(start)});
}

void try_start_service(std::string_view name) { run_sc_ignoring_outcome({"start", std::string(name)}); }

void try_stop_service(std::string_view name) { run_sc_ignoring_outcome({"stop", std::string(name)}); }

std::optional<std::uint32_t> parse_service_state(std::string_view sc_output) {
    for (const std::string& line : split(sc_output, '\n')) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view label = trim_ascii(std::string_view(line).substr(0, colon));
        std::string_view value = trim_ascii(std::string_view(line).substr(colon + 1));

        std::size_t i = 0;
        std::uint64_t number = 0;
        while (i < value.size() && is_digit(value[i])) {
            number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(value[i] - '0'),
                                              std::uint64_t{1} << 32);
            ++i;
        }
        if (i == 0 || i == value.size() || !is_blank(value[i])) continue;
        while (i < value.size() && is_blank(value[i])) ++i;
        std::size_t word_end = i;
        while (word_end < value.size() && ((value[word_end] >= 'A' && value[word_end] <= 'Z') || value[word_end] == '_'))
            ++word_end;
        std::string_view word = value.substr(i, word_end - i);
        if (word.empty()) continue;

        bool state_word = false;
        for (const StateName& name : kStateNames) state_word = state_word || word == name.word;
        if (!state_word && label != "STATE") continue;
        return number > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(number);
    }
    return std::nullopt;
}

}  // namespace tw::platform
