// Small readers of single values from outside: business hours from the
// configuration, incident numbers from report file names, the start-up
// method argument, numbers in event-log fields and the hexadecimal
// reader; and the quoting of a service's command line, which must split
// back into the same arguments by the Windows rules.
//
// Input: a text, read by every reader whole; cut at NUL bytes it is also
// the argument list of a command line (at most 8 arguments).
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audit/eventlog/security_mapping.hpp"
#include "cli/startup_command.hpp"
#include "fuzz_support.hpp"
#include "incident/incident_manager.hpp"
#include "platform/service/windows_command_line.hpp"
#include "security/rules/business_hours.hpp"
#include "util/text.hpp"

namespace {

using namespace tw;

// How the C runtime of a Windows program splits its command line into
// arguments: blanks and tabs outside quotation marks separate; 2n
// backslashes before a quotation mark give n backslashes and the mark
// opens or closes a quoted part, 2n+1 give n backslashes and a literal
// mark; other backslashes stand for themselves; inside a quoted part a
// doubled mark gives one literal mark.
std::vector<std::string> split_windows_command_line(std::string_view line) {
    std::vector<std::string> arguments;
    std::size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i == line.size()) return arguments;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            if (line[i] == '\\') {
                std::size_t backslashes = 0;
                while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
                if (i < line.size() && line[i] == '"') {
                    argument.append(backslashes / 2, '\\');
                    if (backslashes % 2 == 1) {
                        argument += '"';
                        ++i;
                    }
                } else {
                    argument.append(backslashes, '\\');
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
}

void check_business_hours(std::string_view text) {
    if (const auto time = parse_hh_mm(text)) {
        fuzz::require(*time >= std::chrono::minutes(0) && *time < std::chrono::hours(24), "a time of day out of range");
        fuzz::require(parse_hh_mm(format_hh_mm(*time)) == time, "a time of day does not read back", format_hh_mm(*time));
    }
    if (const auto window = parse_business_hours(text)) {
        const std::string again = format_hh_mm(window->start) + "-" + format_hh_mm(window->end);
        const auto reread = parse_business_hours(again);
        fuzz::require(reread && reread->start == window->start && reread->end == window->end,
                      "business hours do not read back", again);
        fuzz::require(window->contains(window->start) && window->contains(window->end),
                      "business hours leave out their own bounds");
    }
}

void check_numbers(std::string_view text) {
    constexpr std::string_view kPrefix = "INC-2026-";
    if (const auto n = parse_incident_number(text, kPrefix))
        fuzz::require(parse_incident_number(fmt::format("{}{}.json", kPrefix, *n), kPrefix) == n,
                      "an incident number does not read back");
    if (const auto n = parse_event_u32(text)) {
        fuzz::require(parse_event_u32(std::to_string(*n)) == n, "an event number does not read back in decimal");
        fuzz::require(parse_event_u32(fmt::format("0x{:X}", *n)) == n, "an event number does not read back in hex");
    }
    if (const auto n = parse_unsigned_hex(text))
        fuzz::require(parse_unsigned_hex(fmt::format("{:x}", *n)) == n, "a hexadecimal number does not read back");
    (void)parse_startup_method(text);
}

void check_command_line(std::string_view text) {
    std::vector<std::string> arguments;
    for (std::string_view piece : fuzz::split_input(text, '\0', 8)) arguments.emplace_back(piece);
    // A Windows argument holds no NUL; the last piece keeps any further ones.
    if (arguments.back().find('\0') != std::string::npos) arguments.pop_back();
    if (arguments.empty()) return;
    for (const std::string& argument : arguments) {
        const std::string quoted = platform::quote_windows_argument(argument);
        fuzz::require(split_windows_command_line(quoted) == std::vector<std::string>{argument},
                      "a quoted argument splits otherwise", quoted);
    }
    const std::string line = platform::windows_command_line(arguments);
    fuzz::require(split_windows_command_line(line) == arguments, "a command line splits otherwise", line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    check_business_hours(text);
    check_numbers(text);
    check_command_line(text);
    return 0;
}
