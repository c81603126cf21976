#include "cli/service_install.hpp"

#include <fmt/format.h>

#include <exception>
#include <thread>

#include "platform/canonical_path.hpp"
#include "platform/executable_trust.hpp"
#include "platform/path_text.hpp"
#include "platform/process_facts.hpp"
#include "platform/service/service_control.hpp"
#include "platform/service/service_entry.hpp"
#include "platform/service/windows_command_line.hpp"
#include "util/display_text.hpp"
#include "util/error.hpp"

namespace tw {

namespace {

using platform::kServiceName;
using platform::ScmServiceState;

constexpr int kMaxStopSleeps = 30;

const platform::ServiceFailureActions kFailureActions{
    {std::chrono::milliseconds(10'000), std::chrono::milliseconds(10'000), std::chrono::milliseconds(10'000)},
    std::chrono::seconds(86'400)};

}  // namespace

void sleep_seconds(std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }

std::string current_executable() {
    std::optional<std::string> path = platform::current_executable_path();
    if (!path) throw Error("the running executable's path cannot be read");
    return *path;
}

std::string service_command_line(const std::string& executable, const std::string& config_path) {
    return platform::windows_command_line({executable, "--config", config_path, "service-run"});
}

void install_service(const std::filesystem::path& config_path, std::ostream& out, std::ostream& err) {
    std::string config = with_context(
        fmt::format("config file {} must exist before installing the service", platform::utf8_from_path(config_path)),
        [&] { return platform::canonical_file_path(platform::utf8_from_path(config_path)); });
    platform::ServiceManager manager = with_context(kOpenServiceManagerContext, [] {
        return platform::ServiceManager::open(platform::kScManagerCreateService | platform::kScManagerConnect);
    });
    std::string executable = current_executable();
    if (std::optional<std::string> reason = platform::replaceable_executable_reason(executable))
        throw Error(fmt::format(
            "refusing to install the service: {}; the service runs as LocalSystem, so only SYSTEM, Administrators "
            "(and their members) and TrustedInstaller may be able to change its program or move a folder above "
            "it (install tarnwick in a folder under C:\\Program Files)",
            *reason));

    platform::ServiceHandle service =
        with_context("creating the service (already installed? try `service uninstall` first)", [&] {
            platform::ServiceDefinition definition{std::string(kServiceName), std::string(kServiceDisplayName),
                                                   service_command_line(executable, config)};
            return manager.create_service(definition, platform::kServiceStart | platform::kServiceChangeConfig);
        });
    service.set_description(kServiceDescription);
    service.set_failure_actions(kFailureActions);
    if (!service.set_failure_actions_flag(true))
        err << "note: this system's service manager cannot restart a service that stops with an error code; it "
               "restarts the service after crashes only\n";
    with_context("starting the service", [&] { service.start(); });

    out << fmt::format("Installed and started service '{}' (config: {}).\n", kServiceName, escape_for_display(config));
}

void uninstall_service(std::ostream& out, const Sleeper& sleep) {
    platform::ServiceManager manager = with_context(
        kOpenServiceManagerContext, [] { return platform::ServiceManager::open(platform::kScManagerConnect); });
    platform::ServiceHandle service = with_context("the service is not installed", [&] {
        return manager.open_service(kServiceName, platform::kAccessDelete | platform::kServiceStop |
                                                      platform::kServiceQueryStatus);
    });

    if (service.query_state() != ScmServiceState::Stopped) {
        try {
            service.stop();
        } catch (const std::exception&) {
            // The polls below tell whether it stops all the same.
        }
        for (int sleeps = 0; sleeps < kMaxStopSleeps; ++sleeps) {
            if (service.query_state() == ScmServiceState::Stopped) break;
            sleep(std::chrono::seconds(1));
        }
    }
    service.remove();

    out << fmt::format("Service '{}' stopped and removed. Data in the storage directory was left in place.\n",
                       kServiceName);
}

}  // namespace tw
