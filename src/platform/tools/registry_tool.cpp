/*
 * Runs reg.exe through run_windows_tool to query, delete and add values, and reads a service's
 * start type out of the query's text output. Query and delete turn every exception into nullopt or
 * false. Add lets failures through with "running reg.exe add" as context. query_service_start_type
 * chains service_registry_key, query_registry_value and parse_service_start_type.
 */
#include "platform/tools/registry_tool.hpp"

#include <charconv>
#include <exception>
#include <vector>

#include "platform/tools/windows_tools.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

constexpr const char* kReg = "reg.exe";

// Accepts only text that from_chars consumes entirely, so "3 " or "" fail. It takes no "0x" prefix
// itself, which is why the caller strips it.
std::optional<std::uint32_t> parse_number(std::string_view text, int base) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> query_registry_value(const std::string& key, const std::string& name) {
    try {
        ToolResult result = run_windows_tool(kReg, {"query", key, "/v", name});
        // A run that ends with failure falls through to nullopt, just like one that throws.
        if (tool_succeeded(result)) return result.out;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool delete_registry_value(const std::string& key, const std::string& name) {
    try {
        return tool_succeeded(run_windows_tool(kReg, {"delete", key, "/v", name, "/f"}));
    } catch (const std::exception&) {
        return false;
    }
}

ToolResult add_registry_string(const std::string& key, const std::string& name, const std::string& data) {
    // Returns the ToolResult even when reg.exe reports failure; only failing to run it throws, so
    // the caller must check how it ended.
    return with_context("running reg.exe add", [&] {
        return run_windows_tool(kReg, {"add", key, "/v", name, "/t", "REG_SZ", "/d", data, "/f"});
    });
}

std::string service_registry_key(std::string_view service_name) {
    return "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + std::string(service_name);
}

std::optional<std::uint32_t> query_service_start_type(std::string_view service_name) {
    std::optional<std::string> output = query_registry_value(service_registry_key(service_name), "Start");
    if (!output) return std::nullopt;
    return parse_service_start_type(*output);
}

std::optional<std::uint32_t> parse_service_start_type(std::string_view reg_output) {
    // Example: the line "    Start    REG_DWORD    0x3" trims and splits into {"Start",
    // "REG_DWORD", "0x3"}; stripping "0x" leaves "3", which reads as hexadecimal 3.
    for (const std::string& raw : split(reg_output, '\n')) {
        std::string_view line = trim_ascii(raw);
        if (!line.starts_with("Start")) continue;
        std::vector<std::string_view> parts = blank_separated_words(line);
        // The first line beginning with "Start" settles the answer: if it has too few parts, the
        // search ends with nullopt rather than trying later lines.
        if (parts.size() < 3) return std::nullopt;
        std::string_view data = parts[2];
        std::string_view digits = data;
        while (digits.starts_with("0x")) digits.remove_prefix(2);
        if (auto hex = parse_number(digits, 16)) return hex;
        return parse_number(data, 10);
    }
    return std::nullopt;
}

}  // namespace tw::platform
