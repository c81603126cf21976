/*
 * Implements the `sc.exe` helpers that every system uses. `kStateNames` serves two purposes: it
 * maps an `ScmServiceState` value to its display text by using the value minus one as the index,
 * and it tells the output parser which words are state words. Start-type changes go through
 * `run_windows_tool`, and their result is returned. Start and stop requests are fired and
 * forgotten. `parse_service_state` scans `sc.exe queryex` text line by line for a "label : N
 * WORD" line.
 */
#include "platform/service/service_control.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <limits>

#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

// The tool name passed to `run_windows_tool` for every call in this file.
constexpr const char* kSc = "sc.exe";

struct StateName {
    std::string_view word;  // as sc.exe prints it
    std::string_view text;  // as the agent shows it
};

// The order must follow the enum values: entry i describes state value i+1, both for
// `service_state_text` and for the words the parser accepts.
constexpr std::array<StateName, 7> kStateNames{{
    {"STOPPED", "Stopped"},
    {"START_PENDING", "StartPending"},
    {"STOP_PENDING", "StopPending"},
    {"RUNNING", "Running"},
    {"CONTINUE_PENDING", "ContinuePending"},
    {"PAUSE_PENDING", "PausePending"},
    {"PAUSED", "Paused"},
}};

// Any `std::exception` from the runner is swallowed and the result is discarded, so start and stop
// requests never throw.
void run_sc_ignoring_outcome(const std::vector<std::string>& args) {
    try {
        (void)run_windows_tool(kSc, args);
    } catch (const std::exception&) {
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view service_state_text(ScmServiceState state) {
    // A value of 0 wraps to the largest `size_t` and falls to "Unknown", as does anything above 7;
    // for example, Running (4) gives index 3 and the text "Running".
    auto index = static_cast<std::size_t>(state) - 1;
    return index < kStateNames.size() ? kStateNames[index].text : std::string_view("Unknown");
}

ToolResult set_service_start_type(std::string_view name, std::string_view start) {
    // The `start=` token and its value go to `sc.exe` as two separate arguments.
    return run_windows_tool(kSc, {"config", std::string(name), "start=", std::string(start)});
}

void try_start_service(std::string_view name) { run_sc_ignoring_outcome({"start", std::string(name)}); }

void try_stop_service(std::string_view name) { run_sc_ignoring_outcome({"stop", std::string(name)}); }

std::optional<std::uint32_t> parse_service_state(std::string_view sc_output) {
    // Each line is split at its first colon into a trimmed label and value; a line without a colon
    // is skipped.
    for (const std::string& line : split(sc_output, '\n')) {
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view label = trim_ascii(std::string_view(line).substr(0, colon));
        std::string_view value = trim_ascii(std::string_view(line).substr(colon + 1));

        std::size_t i = 0;
        std::uint64_t number = 0;
        // Digits are accumulated with a cap at 2^32, so a long digit run cannot overflow the
        // 64-bit total; anything at or above that cap is clamped to 0xFFFFFFFF on return.
        while (i < value.size() && is_digit(value[i])) {
            number = std::min<std::uint64_t>(number * 10 + static_cast<std::uint64_t>(value[i] - '0'),
                                              std::uint64_t{1} << 32);
            ++i;
        }
        // The value needs at least one digit followed by a blank or tab: "4  RUNNING" passes,
        // while "4", "4x" and "RUNNING" skip the line.
        if (i == 0 || i == value.size() || !is_blank(value[i])) continue;
        while (i < value.size() && is_blank(value[i])) ++i;
        std::size_t word_end = i;
        // The word is the run of upper-case letters and underscores after the blanks, so "4
        // RUNNING (x)" yields "RUNNING".
        while (word_end < value.size() && ((value[word_end] >= 'A' && value[word_end] <= 'Z') || value[word_end] == '_'))
            ++word_end;
        std::string_view word = value.substr(i, word_end - i);
        if (word.empty()) continue;

        bool state_word = false;
        // A line counts when its word is a state word under any label, or when its label is
        // "STATE" with any word; "TYPE : 10  WIN32_OWN_PROCESS" is skipped.
        for (const StateName& name : kStateNames) state_word = state_word || word == name.word;
        if (!state_word && label != "STATE") continue;
        return number > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                 : static_cast<std::uint32_t>(number);
    }
    // No line had both a number and a qualifying word or label.
    return std::nullopt;
}

}  // namespace tw::platform
