/*
 * Builds the PowerShell command that lists services as JSON, and turns its output into
 * `ServiceInfo` records. The output is converted with `to_valid_utf8` and parsed as one JSON
 * value. Each array element, or the value itself when it is not an array, goes through
 * `parse_service_list_json`, which drops anything without a string Name. `state_of` maps Status
 * from either its name or its enumeration number.
 */
#include "platform/service_list.hpp"

#include <exception>
#include <nlohmann/json.hpp>

#include "util/log.hpp"
#include "util/text.hpp"

namespace tw::platform {

namespace {

// The numbers of the service controller's status enumeration that a
// Windows PowerShell writes in place of the names.
constexpr std::int64_t kStatusStopped = 1;
// Only these two numbers are recognised; every other status number maps to Unknown.
constexpr std::int64_t kStatusRunning = 4;

// Only exact "Running" or "Stopped", or the numbers 4 or 1, give a known state; other names, other
// numbers and other JSON types give Unknown, and Failed is never produced here.
ServiceState state_of(const nlohmann::json& status) {
    if (status.is_string()) {
        const auto& text = status.get_ref<const std::string&>();
        if (text == "Running") return ServiceState::Running;
        if (text == "Stopped") return ServiceState::Stopped;
    } else if (status.is_number_integer()) {
        std::int64_t n = status.get<std::int64_t>();
        if (n == kStatusRunning) return ServiceState::Running;
        if (n == kStatusStopped) return ServiceState::Stopped;
    }
    return ServiceState::Unknown;
}

}  // namespace

std::vector<std::string> service_list_arguments() {
    // The command writes UTF-8 bytes straight to the standard output stream;
    // `parse_service_list_output` accepts either an array or a single object.
    return {"-NoProfile", "-NonInteractive", "-Command",
            "$out = [Console]::OpenStandardOutput(); "
            "Get-Service | Select-Object Name,Status,DisplayName | ConvertTo-Json -Compress | "
            "ForEach-Object { $bytes = [Text.Encoding]::UTF8.GetBytes($_); $out.Write($bytes, 0, $bytes.Length) }"};
}

void log_service_list_unavailable(const std::string& reason) {
    log::emit(log::Level::Debug, kServiceListLogTarget,
              "powershell Get-Service unavailable; service collector returning empty list", {{"reason", reason}});
}

std::optional<ServiceInfo> parse_service_list_json(const nlohmann::json& element) {
    if (!element.is_object()) return std::nullopt;
    auto name = element.find("Name");
    if (name == element.end() || !name->is_string()) return std::nullopt;
    ServiceInfo info;
    info.name = name->get<std::string>();
    auto display = element.find("DisplayName");
    // A DisplayName that is missing or not a string (for example null) leaves `display_name`
    // empty; an empty string is kept as present.
    if (display != element.end() && display->is_string())
        info.display_name = display->get<std::string>();
    auto status = element.find("Status");
    // A missing Status leaves the state at Unknown.
    if (status != element.end()) info.state = state_of(*status);
    return info;
}

std::vector<ServiceInfo> parse_service_list_output(std::string_view output) {
    nlohmann::json value;
    try {
        // Output that is not one JSON value, including empty output, throws here and yields an
        // empty list with a warning.
        value = nlohmann::json::parse(to_valid_utf8(output));
    } catch (const std::exception& e) {
        log::emit(log::Level::Warn, kServiceListLogTarget, "failed to parse Get-Service JSON output",
                  {{"error", e.what()}});
        return {};
    }
    std::vector<ServiceInfo> services;
    auto take = [&](const nlohmann::json& element) {
        if (auto info = parse_service_list_json(element)) services.push_back(std::move(*info));
    };
    // Elements that fail `parse_service_list_json` are skipped; they do not discard the rest of
    // the list.
    if (value.is_array()) {
        for (const auto& element : value) take(element);
    } else {
        take(value);
    }
    return services;
}

}  // namespace tw::platform
