/*
 * Implements the startup command over three registrations: a value named after the service under
 * the user's Run key, the same under the machine's Run key, and the service's start type.
 * startup_status checks them in a fixed order and reports the first it finds. startup_enable uses
 * that status to return early when the wanted kind is already set, registers the new kind, and
 * only then calls remove_previous_registration. startup_disable removes both Run values and
 * demotes an automatic service. cmd_startup turns each result into the printed lines.
 */
#include "cli/startup_command.hpp"

#include <fmt/format.h>

#include <exception>
#include <vector>

#include "cli/service_config.hpp"
#include "platform/canonical_path.hpp"
#include "platform/path_text.hpp"
#include "platform/service/service_control.hpp"
#include "platform/service/service_entry.hpp"
#include "platform/tools/elevation.hpp"
#include "platform/tools/registry_tool.hpp"
#include "platform/tools/windows_tools.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace tw {

namespace {

using platform::kServiceName;

// These texts are printed and also tested: startup_enable looks for "Service" or "Registry" inside
// the status label to decide whether a request is already met, so renaming a label changes that
// decision.
constexpr std::string_view kLabelUserRun = "Windows Registry (HKCU Run)";
constexpr std::string_view kLabelMachineRun = "Windows Registry (HKLM Run)";
constexpr std::string_view kLabelService = "Windows Service (AutoStart)";
constexpr std::string_view kLabelNone = "None";
constexpr std::string_view kLabelDisabled = "Disabled";

// cmd_startup recognises an already-met enable request by this prefix of the message.
constexpr std::string_view kAlreadyEnabled = "Already enabled";
// cmd_startup tests the details for the literal prefix "Already disabled", which this text must
// keep.
constexpr std::string_view kAlreadyDisabled =
    "Already disabled: Tarnwick is not configured to start automatically on startup.";

struct EnableResult {
    std::string label;
    std::string message;
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The Run value's line of `reg.exe query` (name, type and data), or the
// whole output when no line names it.
std::string run_value_details(std::string_view output) {
    // Each line is trimmed of ASCII whitespace before the test, so an indented value line still
    // matches; the first matching line wins.
    for (const std::string& line : split(output, '\n')) {
        std::string_view trimmed = trim_ascii(line);
        if (trimmed.starts_with(kServiceName)) return std::string(trimmed);
    }
    return std::string(trim_ascii(output));
}

std::string service_state_text() {
    // Any exception from opening the manager, opening the service or querying its state yields
    // "Unknown", so the status report does not fail on service access.
    try {
        platform::ServiceManager manager = platform::ServiceManager::open(platform::kScManagerConnect);
        platform::ServiceHandle service = manager.open_service(kServiceName, platform::kServiceQueryStatus);
        return std::string(platform::service_state_text(service.query_state()));
    } catch (const std::exception&) {
        return "Unknown";
    }
}

// startup_status calls this only for a service that is not automatic, so any value other than
// demand or disabled becomes "Non-Automatic".
std::string_view start_type_text(std::uint32_t start_type) {
    if (start_type == platform::kStartTypeDemand) return "Manual (DemandStart)";
    if (start_type == platform::kStartTypeDisabled) return "Disabled";
    return "Non-Automatic";
}

// Deletes the Run value under `key` when it is there; true when it went.
bool remove_run_value(std::string_view key) {
    // The query runs first and && short-circuits: a missing value returns false without a delete,
    // and true needs both a found value and a successful delete.
    std::string key_text(key);
    return platform::query_registry_value(key_text, std::string(kServiceName)) &&
           platform::delete_registry_value(key_text, std::string(kServiceName));
}

// Takes an automatically started service off automatic start: set to
// manual and stopped, or removed when the start type cannot be changed.
// Returns the action done; nothing when the service is not automatic.
std::optional<std::string> demote_automatic_service(std::ostream& out, const Sleeper& sleep) {
    // A missing service yields an empty optional, which also differs from automatic, so nothing is
    // returned.
    if (platform::query_service_start_type(kServiceName) != platform::kStartTypeAutomatic) return std::nullopt;
    // Elevation is checked before any service change, so the service stays as it was; Run values
    // that startup_disable removed earlier stay removed.
    if (!platform::is_elevated())
        throw MultiLineError(fmt::format(
            "Windows Service '{0}' is currently set to start automatically on system boot.\n"
            "Disabling the Windows Service requires Administrator privileges.\n"
            "Please open PowerShell or Command Prompt as Administrator and run:\n"
            "tarnwick startup disable\n"
            "or run: sc.exe config {0} start= demand",
            kServiceName));

    // A failing sc.exe result and a thrown exception both become text here, so either one leads to
    // the same fallback: removing the service.
    std::string config_failure;
    try {
        platform::ToolResult result = platform::set_service_start_type(kServiceName, "demand");
        if (!platform::tool_succeeded(result)) config_failure = platform::tool_failure_text("sc.exe", result);
    } catch (const std::exception& e) {
        config_failure = error_chain(e);
    }
    // The stop is tried whether or not the start type changed, and its outcome is not checked.
    platform::try_stop_service(kServiceName);
    if (config_failure.empty())
        return fmt::format("Configured Windows Service '{}' start type to Manual (DemandStart) and stopped service",
                           kServiceName);

    // Reporting "already disabled" here would hide a service that still
    // starts at every boot.
    with_context(fmt::format("Windows Service '{}' still starts automatically on system boot: setting it to "
                             "manual start failed ({}), and removing it failed",
                             kServiceName, config_failure),
                 [&] { uninstall_service(out, sleep); });
    // Reached only when uninstall_service returned. If it threw, with_context adds the text naming
    // both failures to its error.
    return fmt::format("Uninstalled Windows Service '{}'", kServiceName);
}

// The configuration path to register: canonical when the file resolves,
// otherwise as given.
std::string registered_config_path(const std::filesystem::path& config_path) {
    try {
        return platform::canonical_file_path(platform::utf8_from_path(config_path));
    } catch (const std::exception&) {
        return platform::utf8_from_path(config_path);
    }
}

EnableResult enable_service(const ConfigChoice& config, bool elevated, bool switching, std::ostream& out,
                            std::ostream& notes) {
    std::optional<std::uint32_t> start_type = platform::query_service_start_type(kServiceName);
    // When switching from the Run key, an automatic service is set to
    // automatic again and started rather than installed a second time.
    bool existing = start_type && (*start_type != platform::kStartTypeAutomatic || (switching && elevated));
    // Worked cases: with no service, one is installed. A manual or disabled service counts as
    // existing and is set to auto. An automatic service, while switching from a Run key on an
    // elevated prompt, is existing too. An automatic service on a prompt that is not elevated goes
    // to install_service.
    if (!existing) {
        // The file `service install` would take, written when missing.
        const std::filesystem::path service_config = prepare_service_config(config, notes);
        install_service(service_config, out, notes);
        // The path shown is the prepared file resolved again, so it can differ from the path the
        // user chose.
        return {std::string(kLabelService),
                fmt::format("Registered and started LocalSystem service '{}' (config: {})", kServiceName,
                            registered_config_path(service_config))};
    }
    if (!elevated)
        throw MultiLineError(fmt::format(
            "Configuring Windows Service '{}' for automatic startup requires Administrator privileges.\n"
            "Please run this command from an elevated Administrator prompt.",
            kServiceName));
    // with_context wraps a failure to run sc.exe at all; a run that reports failure is checked
    // below.
    platform::ToolResult result = with_context("running sc.exe config start= auto", [] {
        return platform::set_service_start_type(kServiceName, "auto");
    });
    if (!platform::tool_succeeded(result))
        throw Error("failed to set service to auto: " + platform::tool_failure_text("sc.exe", result));
    platform::try_start_service(kServiceName);
    return {std::string(kLabelService),
            fmt::format("Configured existing service '{}' to start automatically on system boot and started service",
                        kServiceName)};
}

EnableResult enable_run_key(const std::string& executable, const std::string& config) {
    // Example: executable C:\T\tw.exe and config C:\T\tw.toml give "C:\T\tw.exe" --config
    // "C:\T\tw.toml" run, with each path in double quotes so that spaces survive.
    std::string data = fmt::format("\"{}\" --config \"{}\" run", executable, config);
    platform::ToolResult result =
        platform::add_registry_string(std::string(kUserRunKey), std::string(kServiceName), data);
    if (!platform::tool_succeeded(result))
        throw Error("failed to register in Windows Run key: " + platform::tool_failure_text("reg.exe", result));
    return {std::string(kLabelUserRun), fmt::format("Added to {} -> {}", kUserRunKey, data)};
}

// After a switch: removes what the disable steps would have removed,
// except the registration just made. Failures change nothing.
void remove_previous_registration(StartupMethod now_registered, std::ostream& out, const Sleeper& sleep) {
    // After a switch to the service, the user's Run value is the old method and goes. After a
    // switch to a Run value, the user value is the one just written and stays. The machine value
    // is removed either way.
    if (now_registered == StartupMethod::Service) (void)remove_run_value(kUserRunKey);
    (void)remove_run_value(kMachineRunKey);
    if (now_registered == StartupMethod::Service) return;
    // Demotion errors, a missing elevation among them, are swallowed so a switch to the Run key
    // still succeeds; the service can then remain automatic.
    try {
        (void)demote_automatic_service(out, sleep);
    } catch (const std::exception&) {
    }
}

EnableResult startup_enable(const std::string& method_text, const ConfigChoice& config_choice, std::ostream& out,
                            const Sleeper& sleep, std::ostream& notes) {
    std::optional<StartupMethod> method = parse_startup_method(method_text);
    if (!method)
        throw Error(fmt::format("invalid startup method '{}' (choose auto, registry, service, or desktop)",
                                method_text));
    std::string executable = with_context("getting current executable path", current_executable);
    std::string config = registered_config_path(config_choice.path);
    StartupStatus status = startup_status();
    bool elevated = platform::is_elevated();

    // Example: HKCU Run is set and the method is service; the label lacks "Service", so the code
    // goes on to switch. Auto and desktop count as met by any enabled method.
    if (status.enabled) {
        bool same_kind = *method == StartupMethod::Auto || *method == StartupMethod::Desktop ||
                         (*method == StartupMethod::Service && contains(status.method, "Service")) ||
                         (*method == StartupMethod::Registry && contains(status.method, "Registry"));
        if (same_kind) return {status.method, fmt::format("{} ({})", kAlreadyEnabled, status.details)};
    }
    // Auto is resolved only after the check above; desktop stays as it is and takes the Run key
    // branch.
    if (*method == StartupMethod::Auto) method = elevated ? StartupMethod::Service : StartupMethod::Registry;

    EnableResult result = *method == StartupMethod::Service
                              ? enable_service(config_choice, elevated, status.enabled, out, notes)
                              : enable_run_key(executable, config);
    // Runs only after the enable step returned, so an enable that throws leaves the old
    // registration in place.
    if (status.enabled) remove_previous_registration(*method, out, sleep);
    return result;
}

}  // namespace

std::optional<StartupMethod> parse_startup_method(std::string_view text) {
    std::string lower = ascii_lower(text);
    if (lower == "auto") return StartupMethod::Auto;
    if (lower == "registry" || lower == "reg") return StartupMethod::Registry;
    if (lower == "service" || lower == "svc") return StartupMethod::Service;
    if (lower == "desktop") return StartupMethod::Desktop;
    return std::nullopt;
}

StartupStatus startup_status() {
    const std::string value_name(kServiceName);
    // The user's Run value is checked first, then the machine's, then the service, so only the
    // first one found is reported even when several are set.
    if (auto output = platform::query_registry_value(std::string(kUserRunKey), value_name))
        return {std::string(kLabelUserRun), run_value_details(*output), true};
    if (auto output = platform::query_registry_value(std::string(kMachineRunKey), value_name))
        return {std::string(kLabelMachineRun), run_value_details(*output), true};

    std::optional<std::uint32_t> start_type = platform::query_service_start_type(kServiceName);
    // An empty optional compares unequal to automatic, so a missing service falls through to the
    // not-configured result.
    if (start_type == platform::kStartTypeAutomatic)
        return {std::string(kLabelService),
                fmt::format("Service '{}' configured to start automatically on system boot (State: {})", kServiceName,
                            service_state_text()),
                true};
    std::string note;
    // Example: a demand-start service adds " (Windows Service '...' exists but startup type is
    // Manual (DemandStart))".
    if (start_type)
        note = fmt::format(" (Windows Service '{}' exists but startup type is {})", kServiceName,
                           start_type_text(*start_type));
    return {std::string(kLabelNone), "Not configured to start automatically on startup." + note, false};
}

StartupStatus startup_disable(std::ostream& out, const Sleeper& sleep) {
    // The steps run in order and none is undone: if demotion throws, Run values already removed
    // stay removed.
    std::vector<std::string> actions;
    if (remove_run_value(kUserRunKey)) actions.push_back("Removed Tarnwick from user login startup (HKCU Run)");
    if (remove_run_value(kMachineRunKey)) actions.push_back("Removed Tarnwick from system login startup (HKLM Run)");
    if (std::optional<std::string> action = demote_automatic_service(out, sleep)) actions.push_back(*action);

    if (actions.empty()) return {std::string(kLabelDisabled), std::string(kAlreadyDisabled), false};
    std::string details;
    // Joins the actions with "; " and puts no separator before the first, so two actions give "A;
    // B".
    for (const std::string& action : actions) details += (details.empty() ? "" : "; ") + action;
    return {std::string(kLabelDisabled), details, false};
}

void cmd_startup(const ConfigChoice& config, const cli::StartupAction& action, std::ostream& out,
                 const Sleeper& sleep, std::ostream& notes) {
    if (const auto* enable = std::get_if<cli::Enable>(&action)) {
        EnableResult result = startup_enable(enable->method, config, out, sleep, notes);
        // Of the enable messages, only the already-enabled one starts with this prefix; the others
        // begin with "Registered", "Configured" or "Added".
        if (result.message.starts_with(kAlreadyEnabled))
            out << fmt::format("Startup is already enabled ({})\n", result.label);
        else
            out << fmt::format("Startup enabled successfully ({})\n", result.label);
        out << fmt::format("Details: {}\n", escape_for_display(result.message));
    } else if (std::holds_alternative<cli::Disable>(action)) {
        StartupStatus status = startup_disable(out, sleep);
        // The details start this way only when no action was taken, because every action text
        // begins with "Removed", "Configured" or "Uninstalled".
        out << (status.details.starts_with("Already disabled") ? "Startup is already disabled\n"
                                                               : "Startup disabled successfully\n");
        out << fmt::format("Details: {}\n", escape_for_display(status.details));
    } else {
        StartupStatus status = startup_status();
        out << fmt::format("Startup Status: {}\n", status.enabled ? "ENABLED" : "DISABLED");
        out << fmt::format("Method:         {}\n", escape_for_display(status.method));
        out << fmt::format("Details:        {}\n", escape_for_display(status.details));
    }
}

}  // namespace tw
